// Where a run writes and how: the output's name, the checks on a place
// before any page is touched, previews drawn to temporary files, and the
// save of the document, which puts nothing in place unless all of it was
// written. The command and the browser viewer save through here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "pdf/document/pdf_document.h"

namespace vorn::app {

class Session;

// The output name that means standard output.
inline constexpr const char* kStandardOutput = "-";

// The output name used when none is given: NAME.pdf becomes NAME-cropped.pdf.
std::string derivedOutputPath(const std::string& input);

// The file a run that writes names as its output: the input with
// --in-place, else the output given, else derivedOutputPath.
std::string outputName(const std::string& input, const std::optional<std::string>& output, bool inPlace);

// The preview file of a page (from 0): %d in the pattern is its number from 1.
std::string previewPath(const std::string& pattern, int page);

// Where a file named `given` is to be written: the file a link points to
// (a link to nothing is refused, as cp refuses it), which must be a
// regular file or none yet, in a folder we may write and replace it in.
// Fills `why` when it cannot be. Checked before any page is touched; the
// write itself is checked again.
bool writablePlace(const std::string& given, std::string& place, std::string& why);

// The same place in the file system: the same file, or the same path once
// links and dots are resolved (for files not made yet).
bool samePlace(const std::string& a, const std::string& b);

// A file written under a temporary name beside its place, and renamed
// there once everything else has been written.
struct PendingFile {
    std::string temporary;
    std::string path;
};

// Draws the preview of each (page, place) to a temporary file beside its
// place. On failure says why, removes what it made and gives the status:
// a page that cannot be read is the input's cause (kDamaged, kBeyondLimits).
ExitStatus drawPreviews(Session& session, const std::vector<std::pair<int, std::string>>& previews,
                        std::vector<PendingFile>& drawn);

// Renames the drawn previews into place; on failure says why and removes
// those not yet in place.
ExitStatus placePreviews(Session& session, const std::vector<PendingFile>& drawn, std::vector<std::string>& placed);

void removeTemporaries(const std::vector<PendingFile>& files);

// Saves the session's document to target (a place writablePlace gave): an
// incremental update, or a full rewrite of a repaired input, which is
// said. On failure says why: kDamaged when the input is the cause,
// kCannotWrite otherwise; nothing is left behind.
// A target of kStandardOutput writes the PDF to standard output (saved to a
// temporary file first, then copied).
ExitStatus saveDocument(Session& session, const std::string& target, vorn::pdf::SaveMethod& method);
// How a save was made, as the reports name it: "incremental update" or
// "full rewrite".
const char* saveMethodName(vorn::pdf::SaveMethod method);

}  // namespace vorn::app
