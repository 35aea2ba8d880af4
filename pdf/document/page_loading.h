// Pages loaded so that MuPDF's own loading ends and keeps to the stack,
// in full or for their contents alone.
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

// The page as loadCheckedPage checks it, for its contents alone: its object
// and document, no links or annotations (pdf_load_page resolves every
// link's destination, and on a linked manual parses most of the file's
// object streams for them), nothing scanned for transparency. What runs the
// contents (pdf_page_resources, pdf_page_contents, pdf_page_transform,
// pdf_load_default_colorspaces) reads it as a loaded page. Drop it with
// fz_drop_page. Raises as loadCheckedPage does, but for what only the links
// and annotations would raise.
pdf_page* loadContentsPage(fz_context* ctx, pdf_document* doc, int number);

}  // namespace vorn::pdf
