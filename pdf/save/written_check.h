// The check of a file a save has written, before it is put in place: read
// back as a reader reads it, it must be what was meant.
#pragma once

#include <string>
#include <vector>

#include "pdf/save/file_update.h"
#include "pdf/save/page_rewrites.h"

struct fz_context;
struct pdf_document;

namespace vorn::pdf {

class MupdfFrame;
class SavedDocument;
struct ReopenedFile;

// What a save wrote after the input's bytes: the update as composed, and
// the input as its file has it, which the update changes.
struct WrittenUpdate {
    ReopenedFile* input = nullptr;       // the input as its file has it
    int inputFd = -1;                    // the input's bytes
    const UpdateBase* base = nullptr;    // what the update was composed on
    const std::string* bytes = nullptr;  // the update, written at base->end
};

// The file on fd opened again with the password reads without repairs,
// with pageCount pages; each object the update wrote again is where it was
// written, as it was written; each entry it listed again is the input's;
// and each page changed is found in the object written, with the crop box
// written and every other key as the input has it. False with what is
// wrong in problem.
//
// With an update over the input's bytes (update not null), this is shown
// at a cost in proportion to the update, not to the file (MuPDF's own
// opening of a file costs its objects times the update's subsections):
// the file is the input's bytes and the update's, byte for byte; the
// update's cross-reference section, read back, lists the objects written
// where they were written, the entries listed again as the input has them,
// and the input's trailer; and each object written, read back by MuPDF, is
// the input's but for the crop boxes written. A reader then reads the
// input but for those. Only a file that fails this is opened again in full
// by MuPDF, to say what a reader finds wrong with it.
bool checkWritten(MupdfFrame& mupdf, const std::string& password, int pageCount, int fd,
                  const std::vector<PageChange>& changes, const std::vector<Rewrite>& rewrites,
                  const std::vector<KeptEntry>& kept, const WrittenUpdate* update, std::string& problem);

// A full rewrite is MuPDF's own writing of every object: each page of it,
// changed or not, must show the boxes the document shows, as far as doc's
// page tree gives pages. False with what is wrong in problem.
bool checkFullRewrite(fz_context* ctx, pdf_document* doc, SavedDocument& document, int fd, std::string& problem);

}  // namespace vorn::pdf
