// What the vorn command does to the crop boxes besides picking items on
// each page: the boxes made alike across the selected pages after the
// picks (--uniform, --same-size, through the viewer's alignment), the boxes
// of an earlier revision of the file given back (--restore), and the list
// of the file's revisions (--revisions).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "app/options.h"
#include "viewer/aligned_boxes.h"

namespace vorn::pdf {
class PdfDocument;
}

namespace vorn::app {

class Messages;
class Report;

// Whether the run changes crop boxes, and so writes a file: it picks
// items, aligns boxes or restores them.
bool changesBoxes(const Options& options);

// The options that exclude each other or the picks; says what is wrong
// and gives kUsage.
ExitStatus checkBoxOptions(const Options& options, Messages& messages);

// The alignment the options ask for.
viewer::Alignment alignmentOf(const Options& options);

// The revision --restore names, opened; it is said and a status given
// when the file has no such revision, or it cannot be opened.
ExitStatus openRestoredRevision(pdf::PdfDocument& document, const std::string& input, int number, Messages& messages,
                                std::unique_ptr<pdf::PdfDocument>& revision);

// Gives the page the crop box it shows in the revision (clipped to its
// media box there; its media box, where it had no crop box). False, with
// why, when the page is not in the revision or its boxes cannot be read
// there or set here; `status` is then the one to end with.
bool restorePage(pdf::PdfDocument& document, pdf::PdfDocument& revision, int page, std::string& problem,
                 ExitStatus& status);

// Lists the file's revisions in the report: for each, its length in
// bytes, its page count and how many of the selected pages show another
// crop box than in the revision before it.
ExitStatus listRevisions(pdf::PdfDocument& document, const std::vector<int>& pages, Messages& messages,
                         Report& report);

}  // namespace vorn::app
