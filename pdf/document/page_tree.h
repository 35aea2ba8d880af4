// The page tree as MuPDF reads it. Every question asked of it here (one
// page looked up by number, several pages found at once, every page listed,
// the pages the lookup can give) is answered from one model of
// pdf_lookup_page_obj's way down the tree, so that the answers agree
// whatever the tree holds: cycles, null kids, counts that are short, long or
// negative, trees too deep.
#pragma once

#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace vorn::pdf {

// Whether pdf_lookup_page_obj takes this kid of a page tree node for a node
// of its own rather than a page. May raise.
bool isPageTreeNode(fz_context* ctx, pdf_obj* kid);

// pdf_lookup_page_obj's answer, found as it finds it, but where it would
// never end (a direct node of the page tree that it reads again and again
// for a null kid where the page should be) a "cycle in page tree" error, and
// past kMaxPageTreeDepth nodes on the way down a "page tree too deep" one.
// Raises MuPDF errors; calling pdf_lookup_page_obj or pdf_load_page for the
// page after it has returned ends.
pdf_obj* lookupPageObject(fz_context* ctx, pdf_document* doc, int number);

// How deep lookupPageObject goes before it gives up (page trees are a few
// levels; MuPDF itself has no bound).
inline constexpr int kMaxPageTreeDepth = 256;

// The objects of pages (n of them, ascending, none twice; null: the pages
// 0 to n - 1) into found, each as lookupPageObject gives it, or null where
// that raises; from one way down the tree for them all. False where that
// way cannot tell (two pages or more at a node where negative counts have
// taken what is left to skip past 32 bits, more nodes read than a tree of
// the file's objects needs, a MuPDF error, or a repair of the file on the
// way): found is then all null. Raises nothing.
bool findPageObjects(fz_context* ctx, pdf_document* doc, const int* pages, int n, pdf_obj** found);

// Pages 0 to count - 1 into pages, where lookupPageObject gives every one of
// them (see findPageObjects); false otherwise. Raises nothing.
bool listPageObjects(fz_context* ctx, pdf_document* doc, int count, pdf_obj** pages);

// The pages among 0 to count - 1 that lookupPageObject gives, ascending;
// false where findPageObjects cannot tell. Raises nothing.
bool servedPages(fz_context* ctx, pdf_document* doc, int count, std::vector<int>& pages);

}  // namespace vorn::pdf
