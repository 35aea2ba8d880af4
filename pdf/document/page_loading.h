// Pages loaded so that MuPDF's own loading ends and keeps to the stack.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace vorn::pdf {

// pdf_load_page, after checking that the page's resources (forms and
// patterns within forms and patterns) do not nest so deep that MuPDF's
// recursive walk of them when it loads the page would overflow the stack,
// and that its lookup ends (lookupPageObject). Raises a MuPDF error for such
// a page, and MuPDF's errors.
pdf_page* loadCheckedPage(fz_context* ctx, pdf_document* doc, int number);

}  // namespace vorn::pdf
