// The page tree as MuPDF reads it: which kids are nodes, and the lookup of
// a page by number, step for step as pdf_lookup_page_obj makes it.
#include "pdf/document/page_tree.h"

#include <cstdint>

namespace vorn::pdf {

bool isPageTreeNode(fz_context* ctx, pdf_obj* kid) {
    if (pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type))) return pdf_name_eq(ctx, type, PDF_NAME(Pages));
    return pdf_dict_get(ctx, kid, PDF_NAME(Kids)) && !pdf_dict_get(ctx, kid, PDF_NAME(MediaBox));
}

namespace {

// How deep the lookup goes before it gives up (page trees are a few levels).
constexpr int kMaxPageTreeDepth = 256;

}  // namespace

pdf_obj* lookupPageObject(fz_context* ctx, pdf_document* doc, int number) {
    // pdf_lookup_page_obj's steps: down from the root, at each node the kids
    // in turn, a node taking the pages its /Count says (32-bit sums, as
    // there), a page one. It reads a node again when the kid where the page
    // should be is null, and tells a node read twice only by its object
    // number, so a direct node with such a kid makes it loop, growing its
    // list of nodes until memory runs out. Here a node read twice, direct or
    // not, ends the lookup as a cycle.
    pdf_obj* node = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
    pdf_obj* path[kMaxPageTreeDepth];
    int depth = 0;
    std::int32_t skip = number;
    if (number < 0 || !node) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot find page %d in page tree", number + 1);
    for (;;) {
        pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
        const int len = pdf_array_len(ctx, kids);
        if (len == 0) fz_throw(ctx, FZ_ERROR_GENERIC, "malformed page tree");
        pdf_obj* resolved = pdf_resolve_indirect(ctx, node);
        for (int i = 0; i < depth; ++i)
            if (path[i] == resolved) fz_throw(ctx, FZ_ERROR_GENERIC, "cycle in page tree");
        if (depth == kMaxPageTreeDepth) fz_throw(ctx, FZ_ERROR_GENERIC, "page tree too deep");
        path[depth++] = resolved;
        int i = 0;
        for (; i < len; ++i) {
            pdf_obj* kid = pdf_array_get(ctx, kids, i);
            if (isPageTreeNode(ctx, kid)) {
                const std::int32_t count = pdf_dict_get_int(ctx, kid, PDF_NAME(Count));
                if (skip < count) {
                    node = kid;
                    break;
                }
                skip = static_cast<std::int32_t>(static_cast<std::uint32_t>(skip) - static_cast<std::uint32_t>(count));
            } else {
                if (skip == 0) {
                    if (kid) return kid;
                    break;  // read the node again: a cycle, as the lookup finds
                }
                --skip;
            }
        }
        if (i == len) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot find page %d in page tree", number + 1);
    }
}

}  // namespace vorn::pdf
