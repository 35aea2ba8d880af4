// Pages loaded so that MuPDF's own loading cannot overflow the stack or
// loop: the lookup ends, and the page's resources do not nest too deep for
// MuPDF's recursive walk of them; and pages loaded for their contents alone.
#include "pdf/document/page_loading.h"

#include <algorithm>
#include <cstdint>

#include "pdf/base/pointer_hash.h"
#include "pdf/document/page_tree.h"

namespace vorn::pdf {
namespace {

// When MuPDF loads a page it walks the page's resources recursively: the
// resources of each form and pattern they hold, and theirs. It stops at
// cycles but has no bound on depth: a chain of some 50,000 forms
// overflows the stack. The longest chain is measured here first, without
// recursion, each resource dictionary once.

constexpr int kMaxResourceNesting = 4000;

// A resource dictionary and what is known of it: how deep chains below it
// go (0 while it is being walked).
struct NestEntry {
    pdf_obj* res;
    int height;
};

struct NestTable {
    NestEntry* slots;
    int cap, used;
};

NestEntry* nestSlot(const NestTable& t, pdf_obj* res) {
    for (int i = firstSlotOf(res, t.cap);; i = (i + 1) & (t.cap - 1)) {
        if (t.slots[i].res == res || !t.slots[i].res) return &t.slots[i];
    }
}

NestEntry* nestAdd(fz_context* ctx, NestTable& t, pdf_obj* res) {
    if (2 * (t.used + 1) > t.cap) {
        const int cap = t.cap ? t.cap * 2 : 64;
        NestTable grown{static_cast<NestEntry*>(fz_calloc(ctx, cap, sizeof(NestEntry))), cap, t.used};
        for (int i = 0; i < t.cap; ++i) {
            if (t.slots[i].res) *nestSlot(grown, t.slots[i].res) = t.slots[i];
        }
        fz_free(ctx, t.slots);
        t = grown;
    }
    NestEntry* e = nestSlot(t, res);
    *e = NestEntry{res, 0};
    ++t.used;
    return e;
}

// Child `i` of `res`: the resource dictionary of the i-th form or pattern
// it names, in *child (null when that one has none). False past the last.
bool nestChild(fz_context* ctx, pdf_obj* res, int i, pdf_obj** child) {
    pdf_obj* const kinds[2] = {pdf_dict_get(ctx, res, PDF_NAME(XObject)), pdf_dict_get(ctx, res, PDF_NAME(Pattern))};
    for (pdf_obj* kind : kinds) {
        const int n = pdf_dict_len(ctx, kind);
        if (i < n) {
            pdf_obj* found = pdf_dict_get(ctx, pdf_dict_get_val(ctx, kind, i), PDF_NAME(Resources));
            found = pdf_resolve_indirect(ctx, found);
            *child = pdf_is_dict(ctx, found) ? found : nullptr;
            return true;
        }
        i -= n;
    }
    return false;
}

struct NestStep {
    pdf_obj* res;
    int child;   // the next child to look at
    int height;  // of the deepest child so far
};

// The walk's memory: the table of resource dictionaries met and the stack
// of those being walked.
struct NestWork {
    NestTable table;
    NestStep* stack;
    int cap;
};

// Walks the resources below `top`; raises past kMaxResourceNesting.
void checkNesting(fz_context* ctx, pdf_obj* top, NestWork* w) {
    NestTable& table = w->table;
    NestStep*& stack = w->stack;
    int& cap = w->cap;
    int depth = 0;
    auto enter = [&](pdf_obj* res) {
        if (depth == cap) {
            cap = cap ? cap * 2 : 64;
            stack = static_cast<NestStep*>(fz_realloc(ctx, stack, sizeof(NestStep) * cap));
        }
        nestAdd(ctx, table, res);
        stack[depth++] = NestStep{res, 0, 0};
        if (depth > kMaxResourceNesting)
            fz_throw(ctx, FZ_ERROR_GENERIC, "resources nested deeper than %d levels", kMaxResourceNesting);
    };
    enter(top);
    while (depth > 0) {
        NestStep& step = stack[depth - 1];
        pdf_obj* child = nullptr;
        if (nestChild(ctx, step.res, step.child++, &child)) {
            if (!child) continue;
            const NestEntry* known = nestSlot(table, child);
            if (!known->res) {
                enter(child);
            } else {
                // Walked already, or being walked (a cycle: MuPDF stops there).
                step.height = std::max(step.height, known->height);
            }
            continue;
        }
        // All children seen: the chains below this one.
        const int height = step.height + 1;
        if (height > kMaxResourceNesting)
            fz_throw(ctx, FZ_ERROR_GENERIC, "resources nested deeper than %d levels", kMaxResourceNesting);
        nestSlot(table, step.res)->height = height;
        --depth;
        if (depth > 0) stack[depth - 1].height = std::max(stack[depth - 1].height, height);
    }
}

// The page's object, once its lookup has ended and its resources are
// known not to nest too deep. May raise.
pdf_obj* checkedPageObject(fz_context* ctx, pdf_document* doc, int number) {
    // The walk's memory lives outside this frame: it changes inside the
    // error frame and is freed after it.
    auto* const w = static_cast<NestWork*>(fz_calloc(ctx, 1, sizeof(NestWork)));
    pdf_obj* volatile obj = nullptr;
    fz_try(ctx) {
        obj = lookupPageObject(ctx, doc, number);
        pdf_obj* res = pdf_resolve_indirect(ctx, pdf_dict_get_inheritable(ctx, obj, PDF_NAME(Resources)));
        if (pdf_is_dict(ctx, res)) checkNesting(ctx, res, w);
    }
    fz_always(ctx) {
        fz_free(ctx, w->table.slots);
        fz_free(ctx, w->stack);
        fz_free(ctx, w);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return obj;
}

// A page of our own making holds its object alone.
void dropContentsPage(fz_context* ctx, fz_page* page) { pdf_drop_obj(ctx, reinterpret_cast<pdf_page*>(page)->obj); }

}  // namespace

pdf_page* loadCheckedPage(fz_context* ctx, pdf_document* doc, int number) {
    checkedPageObject(ctx, doc, number);
    return pdf_load_page(ctx, doc, number);
}

pdf_page* loadContentsPage(fz_context* ctx, pdf_document* doc, int number) {
    pdf_obj* obj = checkedPageObject(ctx, doc, number);
    pdf_page* page = fz_new_derived_page(ctx, pdf_page, &doc->super);
    page->doc = doc;
    page->obj = pdf_keep_obj(ctx, obj);
    page->annot_tailp = &page->annots;
    page->widget_tailp = &page->widgets;
    page->super.drop_page = dropContentsPage;
    return page;
}

}  // namespace vorn::pdf
