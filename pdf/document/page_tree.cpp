// The page tree as MuPDF reads it: one model of pdf_lookup_page_obj's way
// down the tree, which the lookup of one page and the searches for many
// pages at once all follow.
#include "pdf/document/page_tree.h"

#include <climits>
#include <cstdint>

#include "pdf/document/stream_objects.h"

namespace vorn::pdf {

bool isPageTreeNode(fz_context* ctx, pdf_obj* kid) {
    if (pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type))) return pdf_name_eq(ctx, type, PDF_NAME(Pages));
    return pdf_dict_get(ctx, kid, PDF_NAME(Kids)) && !pdf_dict_get(ctx, kid, PDF_NAME(MediaBox));
}

namespace {

// pdf_lookup_page_obj's steps, for a page `skip` pages into the root: at
// each node, the kids in turn, a node taking the pages its /Count says, a
// page one, the pages still to skip an int that each kid passed takes its
// pages from (32-bit sums, as there). The kid that takes the page: a node
// is read next, with what is left to skip; a page is the answer; but a null
// kid where the page should be is none, and the lookup reads the node again
// from its first kid, with nothing left to skip. It tells a node read twice
// only by its object number, so a node held by reference read again is a
// cycle; a direct node read again is read on, and where nothing left to
// skip brings the lookup back to a null, read again and again without end
// (its list of nodes seen grows until memory runs out): here that is a
// cycle too. A node without kids is malformed.

// Why the lookup gives no page.
enum class Miss : unsigned char { kNotFound, kMalformed, kCycle, kTooDeep };

// A kid as the lookup passes it.
struct Kid {
    pdf_obj* obj;
    bool node;
    std::int32_t pages;  // the pages it takes: a node's /Count, a page's one
};

// The kid's object is read alone where it sits in an object stream (the
// stream's other objects are no business of the tree).
Kid readKid(fz_context* ctx, StreamObjects* streams, pdf_obj* kids, int i) {
    pdf_obj* obj = pdf_array_get(ctx, kids, i);
    readAlone(ctx, streams, obj);
    if (isPageTreeNode(ctx, obj)) return {obj, true, pdf_dict_get_int(ctx, obj, PDF_NAME(Count))};
    return {obj, false, 1};
}

// Whether the kid takes the page, `left` being what the lookup still has
// to skip when it comes to the kid.
bool takes(const Kid& kid, std::int32_t left) { return kid.node ? left < kid.pages : left == 0; }

// One way down the tree for some pages at once, each found as the lookup
// finds it. Where pages come to a node together, a kid takes those at the
// front of the pages left: each page left is at least as far into the
// root as the kid's first page (the kids before it took the others), so
// what the lookup has left to skip ascends with the page, and a node takes
// those under its count, a page the first if any. That holds while what is
// left to skip fits in 32 bits; past that (sums of negative counts) the
// lookup's count wraps and the pages come out of order: a way down for two
// pages or more cannot tell there, one page alone is followed as the lookup
// counts. Plain data: a MuPDF error may jump out of the way down.
struct Descent {
    fz_context* ctx;
    const int* pages;  // ascending, none twice; null: 0, 1, 2 ...
    pdf_obj** found;   // for each page: its object, or null
    Miss miss;         // why the last page lost has no object
    long budget;       // nodes that may still be read
    StreamObjects* streams;  // the object stream the nodes and pages were last read from
    bool untold;       // the way down cannot tell
    int depth;
    int path[kMaxPageTreeDepth];  // the object numbers of the nodes read on the way down (0: direct)
};

int pageAt(const Descent* d, int i) { return d->pages ? d->pages[i] : i; }

// What the lookup of page i has left to skip at a kid whose first page is
// `start` pages into the root: 32-bit, as the lookup counts.
std::int32_t leftAt(const Descent* d, int i, std::int64_t start) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(pageAt(d, i)) - static_cast<std::uint32_t>(start));
}

// The end of the pages from `first` that the kid takes.
int takenUpTo(const Descent* d, const Kid& kid, std::int64_t start, int first, int last) {
    if (!kid.node) return takes(kid, leftAt(d, first, start)) ? first + 1 : first;
    int lo = first, hi = last;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (takes(kid, leftAt(d, mid, start)))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The lookup at `node`, whose first page is `start` pages into the root,
// for the pages [first, last) of d; `again`: a direct node read again, with
// nothing left to skip. May raise.
void descend(Descent* d, pdf_obj* node, std::int64_t start, int first, int last, bool again) {
    fz_context* ctx = d->ctx;
    pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    const int len = pdf_array_len(ctx, kids);
    if (len == 0) {
        d->miss = Miss::kMalformed;
        return;
    }
    const int num = pdf_to_num(ctx, node);
    for (int i = 0; num > 0 && i < d->depth; ++i)
        if (d->path[i] == num) {
            d->miss = Miss::kCycle;
            return;
        }
    if (d->depth == kMaxPageTreeDepth) {
        d->miss = Miss::kTooDeep;
        return;
    }
    if (--d->budget < 0) {
        d->untold = true;
        return;
    }
    d->path[d->depth++] = num;
    // For one page only the 32-bit sums count: start is kept near it.
    if (last - first == 1) start = std::int64_t{pageAt(d, first)} - leftAt(d, first, start);
    for (int i = 0; i < len && first < last; ++i) {
        if (last - first > 1 && pageAt(d, last - 1) - start > INT32_MAX) {
            d->untold = true;
            break;
        }
        const Kid kid = readKid(ctx, d->streams, kids, i);
        const int end = takenUpTo(d, kid, start, first, last);
        if (end > first) {
            if (kid.node)
                descend(d, kid.obj, start, first, end, false);
            else if (kid.obj)
                d->found[first] = kid.obj;
            else if (again)
                d->miss = Miss::kCycle;
            else
                descend(d, node, pageAt(d, first), first, end, true);
            if (d->untold) break;
            first = end;
        }
        start += kid.pages;
    }
    if (first < last && !d->untold) d->miss = Miss::kNotFound;
    --d->depth;
}

// The way down from the root, with the object streams it reads from
// dropped whatever happens on the way. May raise.
void descendFromRoot(Descent* d, pdf_document* doc, int n) {
    fz_context* ctx = d->ctx;
    StreamObjects* streams = d->streams;
    fz_try(ctx) {
        // The catalog and the root are MuPDF's own reading: counting the
        // pages, which comes first, has read them.
        pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
        if (root)
            descend(d, root, 0, 0, n, false);
        else
            d->miss = Miss::kNotFound;
    }
    fz_always(ctx) dropStreamObjects(ctx, streams);
    fz_catch(ctx) fz_rethrow(ctx);
}

}  // namespace

pdf_obj* lookupPageObject(fz_context* ctx, pdf_document* doc, int number) {
    pdf_obj* found = nullptr;
    StreamObjects streams;
    Descent d{ctx, &number, &found, Miss::kNotFound, LONG_MAX, &streams, false, 0, {}};
    if (number >= 0) descendFromRoot(&d, doc, 1);
    if (found) return found;
    switch (d.miss) {
    case Miss::kMalformed: fz_throw(ctx, FZ_ERROR_GENERIC, "malformed page tree");
    case Miss::kCycle: fz_throw(ctx, FZ_ERROR_GENERIC, "cycle in page tree");
    case Miss::kTooDeep: fz_throw(ctx, FZ_ERROR_GENERIC, "page tree too deep");
    case Miss::kNotFound: break;
    }
    fz_throw(ctx, FZ_ERROR_GENERIC, "cannot find page %d in page tree", number + 1);
}

bool findPageObjects(fz_context* ctx, pdf_document* doc, const int* pages, int n, pdf_obj** found) {
    for (int i = 0; i < n; ++i) found[i] = nullptr;
    if (n <= 0) return true;
    volatile bool told = false;
    fz_try(ctx) {
        const bool repaired = pdf_was_repaired(ctx, doc) != 0;
        // Each node read is an object of the file, read once but where the
        // tree shares it: a tree that shares many could take long.
        StreamObjects streams;
        Descent d{ctx, pages, found, Miss::kNotFound, 8L * pdf_xref_len(ctx, doc) + 1024, &streams, false, 0, {}};
        descendFromRoot(&d, doc, n);
        // A repair on the way replaced what the way down had seen.
        told = !d.untold && (pdf_was_repaired(ctx, doc) != 0) == repaired;
    }
    fz_catch(ctx) told = false;  // a damaged node: the lookups one by one say which pages it hides
    if (!told)
        for (int i = 0; i < n; ++i) found[i] = nullptr;
    return told;
}

bool listPageObjects(fz_context* ctx, pdf_document* doc, int count, pdf_obj** pages) {
    if (!findPageObjects(ctx, doc, nullptr, count, pages)) return false;
    for (int i = 0; i < count; ++i)
        if (!pages[i]) return false;
    return true;
}

bool servedPages(fz_context* ctx, pdf_document* doc, int count, std::vector<int>& pages) {
    std::vector<pdf_obj*> found(static_cast<std::size_t>(count > 0 ? count : 0));
    if (!findPageObjects(ctx, doc, nullptr, count, found.data())) return false;
    pages.clear();
    for (int i = 0; i < count; ++i)
        if (found[static_cast<std::size_t>(i)]) pages.push_back(i);
    return true;
}

}  // namespace vorn::pdf
