// Optional content as a reader shows a document when it opens it: which
// marks a group, a membership dictionary (its /P policy or its /VE
// expression) or nothing hides. See optional_content.cpp.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace vorn::pdf::ink {

// Whether content marked with `membership` (an optional content group, a
// membership dictionary, or null for content that is not optional) is
// hidden in the document's default view. What cannot be read, or what
// readers read differently, is shown: a mark a reader may see stays a mark.
// Does not raise.
bool optionalContentHides(fz_context* ctx, pdf_document* doc, pdf_obj* membership);

}  // namespace vorn::pdf::ink
