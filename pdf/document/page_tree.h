// The page tree as MuPDF reads it: which kids are nodes, and the lookup of
// a page by number as pdf_lookup_page_obj makes it, but one that ends.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace vorn::pdf {

// Whether pdf_lookup_page_obj takes this kid of a page tree node for a node
// of its own rather than a page. May raise.
bool isPageTreeNode(fz_context* ctx, pdf_obj* kid);

// pdf_lookup_page_obj's answer, found as it finds it, but where it would
// never end (a direct node of the page tree with a null kid where the page
// should be) a "cycle in page tree" error. Raises MuPDF errors; calling
// pdf_lookup_page_obj or pdf_load_page for the page after it has returned
// ends.
pdf_obj* lookupPageObject(fz_context* ctx, pdf_document* doc, int number);

}  // namespace vorn::pdf
