// Optional content as a reader shows a document when it opens it.
//
// A group is shown or hidden as MuPDF reads it (its state in the default
// configuration, /BaseState, /ON and /OFF, its intent and usage): that part
// of MuPDF 1.21 is right. A membership dictionary is read here, because
// MuPDF reads /P /AllOn and /AnyOff backwards and ignores /VE: /VE, when it
// is an expression, decides alone (/And, /Or and /Not of groups and of
// expressions); else /P decides over the groups of /OCGs (/AnyOn when it is
// missing). Dictionaries whose groups are all missing, expressions that
// cannot be read, and a policy of /AnyOff or /AllOff over a single group
// (poppler shows that content whenever the group is on) count as shown.
#include "pdf/ink/optional_content.h"

#include <cstring>

namespace vorn::pdf::ink {

namespace {

enum Visibility { kShown, kHidden, kUnread };

// Expressions nested deeper than this (or reaching themselves) cannot be
// read.
constexpr int kMaxExpressionDepth = 32;

bool isName(fz_context* ctx, pdf_obj* obj, const char* name) {
    return pdf_is_name(ctx, obj) && std::strcmp(pdf_to_name(ctx, obj), name) == 0;
}

bool hasType(fz_context* ctx, pdf_obj* obj, pdf_obj* type) {
    return pdf_is_dict(ctx, obj) && pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), type);
}

// A group as it is referred to (MuPDF matches groups by their reference).
Visibility group(fz_context* ctx, pdf_document* doc, pdf_obj* ocg) {
    return pdf_is_ocg_hidden(ctx, doc, nullptr, "View", ocg) ? kHidden : kShown;
}

Visibility expression(fz_context* ctx, pdf_document* doc, pdf_obj* e, int depth) {
    if (depth > kMaxExpressionDepth) return kUnread;
    if (hasType(ctx, e, PDF_NAME(OCG))) return group(ctx, doc, e);
    const int n = pdf_array_len(ctx, e);
    if (!pdf_is_array(ctx, e) || n < 2) return kUnread;
    pdf_obj* op = pdf_array_get(ctx, e, 0);
    if (isName(ctx, op, "Not")) {
        if (n != 2) return kUnread;
        const Visibility v = expression(ctx, doc, pdf_array_get(ctx, e, 1), depth + 1);
        return v == kUnread ? kUnread : v == kShown ? kHidden : kShown;
    }
    const bool isAnd = isName(ctx, op, "And");
    if (!isAnd && !isName(ctx, op, "Or")) return kUnread;
    // An operand that decides (hidden for /And, shown for /Or) decides
    // whatever the others are; else one that cannot be read leaves it unread.
    const Visibility decides = isAnd ? kHidden : kShown;
    bool unread = false;
    for (int i = 1; i < n; ++i) {
        const Visibility v = expression(ctx, doc, pdf_array_get(ctx, e, i), depth + 1);
        if (v == decides) return decides;
        unread = unread || v == kUnread;
    }
    return unread ? kUnread : isAnd ? kShown : kHidden;
}

Visibility membershipDictionary(fz_context* ctx, pdf_document* doc, pdf_obj* md) {
    pdf_obj* ve = pdf_dict_get(ctx, md, PDF_NAME(VE));
    if (pdf_is_array(ctx, ve)) return expression(ctx, doc, ve, 0);
    pdf_obj* policy = pdf_dict_get(ctx, md, PDF_NAME(P));
    pdf_obj* groups = pdf_dict_get(ctx, md, PDF_NAME(OCGs));
    const bool allOn = isName(ctx, policy, "AllOn");
    const bool anyOff = isName(ctx, policy, "AnyOff");
    const bool allOff = isName(ctx, policy, "AllOff");
    const bool anyOn = !policy || isName(ctx, policy, "AnyOn");
    if (!allOn && !anyOff && !allOff && !anyOn) return kUnread;
    if (hasType(ctx, groups, PDF_NAME(OCG))) {
        if (anyOff || allOff) return kUnread;
        return group(ctx, doc, groups);
    }
    int on = 0, off = 0;
    const int n = pdf_array_len(ctx, groups);
    for (int i = 0; i < n; ++i) {
        pdf_obj* g = pdf_array_get(ctx, groups, i);
        if (!hasType(ctx, g, PDF_NAME(OCG))) continue;  // null or no group: left out
        if (group(ctx, doc, g) == kShown) {
            ++on;
        } else {
            ++off;
        }
    }
    if (on + off == 0) return kUnread;
    bool shown;
    if (allOn) {
        shown = off == 0;
    } else if (anyOff) {
        shown = off > 0;
    } else if (allOff) {
        shown = on == 0;
    } else {
        shown = on > 0;
    }
    return shown ? kShown : kHidden;
}

}  // namespace

bool optionalContentHides(fz_context* ctx, pdf_document* doc, pdf_obj* membership) {
    Visibility volatile v = kShown;
    fz_try(ctx) {
        // A document without groups has no optional content (as MuPDF reads it).
        if (membership && pdf_count_layers(ctx, doc) > 0) {
            if (hasType(ctx, membership, PDF_NAME(OCG))) {
                v = group(ctx, doc, membership);
            } else if (hasType(ctx, membership, PDF_NAME(OCMD))) {
                v = membershipDictionary(ctx, doc, membership);
            }
        }
    }
    fz_catch(ctx) { v = kUnread; }
    return v == kHidden;
}

}  // namespace vorn::pdf::ink
