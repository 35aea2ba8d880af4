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

// The file on fd opened again with the password reads without repairs,
// with pageCount pages; each object the update wrote again is where it was
// written, as it was written; each entry it listed again is the input's;
// and each page changed is found in the object written, with the crop box
// written and every other key as the input has it. False with what is
// wrong in problem.
bool checkWritten(MupdfFrame& mupdf, const std::string& password, int pageCount, int fd,
                  const std::vector<PageChange>& changes, const std::vector<Rewrite>& rewrites,
                  const std::vector<KeptEntry>& kept, std::string& problem);

// A full rewrite is MuPDF's own writing of every object: each page of it,
// changed or not, must show the boxes the document shows, as far as doc's
// page tree gives pages. False with what is wrong in problem.
bool checkFullRewrite(fz_context* ctx, pdf_document* doc, SavedDocument& document, int fd, std::string& problem);

}  // namespace vorn::pdf
