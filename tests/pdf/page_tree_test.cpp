// The page tree's questions on small trees: each answer of the searches for
// many pages at once held to the lookup of one page, and that lookup held
// to MuPDF's own, pdf_lookup_page_obj, wherever MuPDF's ends.
#include "pdf/document/page_tree.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "tests/pdf/pdf_fixtures.h"

namespace {

using vorn::fixtures::rawPdf;
using vorn::pdf::findPageObjects;
using vorn::pdf::listPageObjects;
using vorn::pdf::lookupPageObject;
using vorn::pdf::servedPages;

// A tree of test pages: objects after the catalog, object 2 the root.
struct Tree {
    const char* what;
    std::vector<std::string> objects;
    // For each page the root counts: what the lookup gives, the object as
    // MuPDF prints it ("4 0 R"), or the error it raises.
    std::vector<std::string> answers;
    // Where MuPDF's own lookup gives another answer: "" where it never ends.
    std::map<int, std::string> mupdfOtherwise = {};
    // Whether one way down for all the pages can tell.
    bool toldAtOnce = true;
};

std::string page() { return "<< /Type /Page /MediaBox [0 0 100 100] >>"; }

std::string node(const std::string& kids, long long count) {
    return "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
}

// A root over a chain of `depth` nodes, each the only kid of the one above,
// with a page below the last, and a page of its own after the chain.
std::vector<std::string> chain(int depth) {
    std::vector<std::string> objects{node("3 0 R " + std::to_string(depth + 4) + " 0 R", 2)};
    for (int num = 3; num < depth + 3; ++num) objects.push_back(node(std::to_string(num + 1) + " 0 R", 1));
    objects.push_back(page());
    objects.push_back(page());
    return objects;
}

const Tree kTrees[] = {
    {"a regular tree",
     {node("3 0 R 6 0 R", 3), node("4 0 R 5 0 R", 2), page(), page(), page()},
     {"4 0 R", "5 0 R", "6 0 R"}},
    {"nodes and pages known by their keys alone",
     {node("3 0 R 5 0 R", 3), "<< /Kids [4 0 R 6 0 R] /Count 2 >>", page(), "<< /MediaBox [0 0 1 1] /Kids [] >>",
      page()},
     {"4 0 R", "6 0 R", "5 0 R"}},
    {"a node that counts fewer pages than it holds",
     {node("3 0 R 6 0 R", 3), node("4 0 R 5 0 R", 1), page(), page(), page()},
     {"4 0 R", "6 0 R", "cannot find page 3 in page tree"}},
    {"a node that counts more pages than it holds",
     {node("3 0 R 5 0 R", 3), node("4 0 R", 2), page(), page()},
     {"4 0 R", "cannot find page 2 in page tree", "5 0 R"}},
    {"a node with a negative count",
     {node("3 0 R 4 0 R 5 0 R", 2), node("6 0 R", -1), page(), page(), page()},
     {"5 0 R", "cannot find page 2 in page tree"}},
    {"negative counts whose sums pass 32 bits",
     {node("3 0 R 4 0 R", 1), node("5 0 R", -2147483648LL), node("6 0 R 7 0 R", -2147483647LL), page(),
      node("5 0 R", -2147483648LL), page()},
     {"7 0 R"}},
    {"negative counts whose sums pass 32 bits, for several pages",
     {node("3 0 R 4 0 R 5 0 R 6 0 R 7 0 R", 3), node("8 0 R", -2147483648LL), node("8 0 R", -2147483648LL), page(),
      page(), page(), page()},
     {"5 0 R", "6 0 R", "7 0 R"},
     {},
     false},
    {"a null kid", {node("3 0 R null 4 0 R", 3), page(), page()}, {"3 0 R", "cycle in page tree", "4 0 R"}},
    {"a direct node with a null kid where its first page is",
     {node(node("null 3 0 R", 2), 2), page()},
     {"cycle in page tree", "3 0 R"},
     {{0, ""}}},
    {"a direct node with a null kid after its first page, read again for it",
     {node(node(node("4 0 R", 1) + " 3 0 R null", 3), 3), page(), page()},
     {"4 0 R", "3 0 R", "4 0 R"}},
    {"a cycle", {node("3 0 R 4 0 R", 2), node("5 0 R", 1), page(), node("3 0 R", 1)}, {"cycle in page tree", "4 0 R"}},
    {"a cycle below a node without pages", {node("3 0 R 4 0 R", 1), node("3 0 R", 0), page()}, {"4 0 R"}},
    {"a node without kids", {node("3 0 R 4 0 R", 2), node("", 1), page()}, {"malformed page tree", "4 0 R"}},
    {"a tree deeper than a few levels", chain(100), {"103 0 R", "104 0 R"}},
    {"a tree too deep", chain(300), {"page tree too deep", "304 0 R"}, {{0, "303 0 R"}}},
    {"a page listed twice", {node("3 0 R 3 0 R", 2), page()}, {"3 0 R", "3 0 R"}},
    {"kids that are neither nodes nor pages",
     {node("3 0 R 42 /Name (text) 9 0 R << /Type /Page >>", 6), page()},
     {"3 0 R", "42", "/Name", "(text)", "9 0 R", "<</Type/Page>>"}},
};

std::vector<std::string> withCatalog(const std::vector<std::string>& objects) {
    std::vector<std::string> all{"<< /Type /Catalog /Pages 2 0 R >>"};
    all.insert(all.end(), objects.begin(), objects.end());
    return all;
}

// A test file opened with MuPDF from memory.
class OpenTree {
public:
    explicit OpenTree(const std::vector<std::string>& objects) : OpenTree(rawPdf(withCatalog(objects))) {}
    explicit OpenTree(std::string bytes) : bytes_(std::move(bytes)) {
        ctx_ = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        fz_set_warning_callback(ctx_, nullptr, nullptr);
        fz_set_error_callback(ctx_, nullptr, nullptr);
        fz_stream* volatile stream = nullptr;
        pdf_document* volatile doc = nullptr;
        int volatile count = 0;
        fz_try(ctx_) {
            stream = fz_open_memory(ctx_, reinterpret_cast<const unsigned char*>(bytes_.data()), bytes_.size());
            doc = pdf_open_document_with_stream(ctx_, stream);
            count = pdf_count_pages(ctx_, doc);
        }
        fz_always(ctx_) fz_drop_stream(ctx_, stream);
        fz_catch(ctx_) {}
        doc_ = doc;
        count_ = count;
    }
    ~OpenTree() {
        pdf_drop_document(ctx_, doc_);
        fz_drop_context(ctx_);
    }
    OpenTree(const OpenTree&) = delete;
    OpenTree& operator=(const OpenTree&) = delete;

    fz_context* ctx() const { return ctx_; }
    pdf_document* doc() const { return doc_; }
    int count() const { return count_; }

    std::string printed(pdf_obj* obj) const {
        char buffer[512];
        std::size_t length = 0;
        char* text = pdf_sprint_obj(ctx_, buffer, sizeof buffer, &length, obj, 1, 1);
        std::string out(text, length);
        if (text != buffer) fz_free(ctx_, text);
        return out;
    }

    // What lookup gives for the page, as the table has it; its object in *object.
    std::string answer(pdf_obj* (*lookup)(fz_context*, pdf_document*, int), int page, pdf_obj** object) const {
        pdf_obj* volatile found = nullptr;
        char error[256] = "";
        fz_try(ctx_) found = lookup(ctx_, doc_, page);
        fz_catch(ctx_) fz_strlcpy(error, fz_caught_message(ctx_), sizeof error);
        *object = found;
        return found ? printed(found) : std::string(error);
    }

    // Object num as MuPDF loads it, or the error it raises.
    std::string loaded(int num) const {
        pdf_obj* volatile obj = nullptr;
        char error[256] = "";
        fz_try(ctx_) obj = pdf_load_object(ctx_, doc_, num);
        fz_catch(ctx_) fz_strlcpy(error, fz_caught_message(ctx_), sizeof error);
        const std::string out = obj ? printed(obj) : std::string(error);
        pdf_drop_obj(ctx_, obj);
        return out;
    }

    // Whether MuPDF has parsed object num.
    bool parsed(int num) const { return pdf_get_xref_entry_no_null(ctx_, doc_, num)->obj != nullptr; }

private:
    std::string bytes_;
    fz_context* ctx_ = nullptr;
    pdf_document* doc_ = nullptr;
    int count_ = 0;
};

TEST(PageTree, EveryQueryAnswersAsTheLookupAndTheLookupAsMuPdf) {
    for (const Tree& tree : kTrees) {
        SCOPED_TRACE(tree.what);
        const OpenTree open(tree.objects);
        ASSERT_NE(open.doc(), nullptr);
        const int n = open.count();
        ASSERT_EQ(n, static_cast<int>(tree.answers.size()));

        // The lookup of one page, and MuPDF's where it ends.
        std::vector<pdf_obj*> looked(static_cast<std::size_t>(n));
        for (int p = 0; p < n; ++p) {
            SCOPED_TRACE("page " + std::to_string(p));
            EXPECT_EQ(open.answer(lookupPageObject, p, &looked[p]), tree.answers[p]);
            const auto other = tree.mupdfOtherwise.find(p);
            if (other != tree.mupdfOtherwise.end() && other->second.empty()) continue;  // never ends
            pdf_obj* theirs = nullptr;
            const std::string answer = open.answer(pdf_lookup_page_obj, p, &theirs);
            EXPECT_EQ(answer, other != tree.mupdfOtherwise.end() ? other->second : tree.answers[p]) << "MuPDF's lookup";
            if (other == tree.mupdfOtherwise.end()) {
                EXPECT_EQ(theirs, looked[p]) << "MuPDF's lookup";
            }
        }

        // Several pages at once: all of them, each alone, every other one.
        std::vector<std::vector<int>> sets(1);
        for (int p = 0; p < n; ++p) {
            sets.front().push_back(p);
            sets.push_back({p});
        }
        sets.emplace_back();
        for (int p = 1; p < n; p += 2) sets.back().push_back(p);
        for (const std::vector<int>& pages : sets) {
            SCOPED_TRACE(testing::PrintToString(pages));
            const int k = static_cast<int>(pages.size());
            std::vector<pdf_obj*> found(pages.size(), reinterpret_cast<pdf_obj*>(1));
            const bool told = findPageObjects(open.ctx(), open.doc(), pages.data(), k, found.data());
            // A smaller set at once tells where all do; one page always tells.
            if (tree.toldAtOnce || k == 1) {
                EXPECT_TRUE(told);
            }
            if (k == n) {
                EXPECT_EQ(told, tree.toldAtOnce);
            }
            for (int i = 0; i < k; ++i) EXPECT_EQ(found[i], told ? looked[pages[i]] : nullptr) << pages[i];
        }

        // Every page listed, where the lookup finds each.
        bool everyPage = tree.toldAtOnce;
        for (pdf_obj* obj : looked) everyPage = everyPage && obj;
        std::vector<pdf_obj*> listed(static_cast<std::size_t>(n));
        EXPECT_EQ(listPageObjects(open.ctx(), open.doc(), n, listed.data()), everyPage);
        if (everyPage) {
            EXPECT_EQ(listed, looked);
        }

        // The pages the lookup gives.
        std::vector<int> served, given;
        for (int p = 0; p < n; ++p)
            if (looked[p]) given.push_back(p);
        EXPECT_EQ(servedPages(open.ctx(), open.doc(), n, served), tree.toldAtOnce);
        if (tree.toldAtOnce) {
            EXPECT_EQ(served, given);
        }
    }
}

}  // namespace

namespace {

// Objects 1 to n, the catalog and the root of the page tree as objects of
// their own (MuPDF reads them on opening) and the rest in object stream
// n + 1, as linked manuals keep their pages among links and outline items,
// with a cross-reference stream n + 2.
// The stream's header is made by `header` from each object's number and
// offset in the order the objects are written; `body` may write objects of
// its own after them (a second definition of a number).
struct StreamFile {
    std::vector<std::string> objects;
    std::vector<std::pair<int, std::string>> extra = {};  // written after the objects, listed after them
    bool shuffle = false;                                  // the header lists the objects last first
    std::vector<std::pair<long long, long long>> listed = {};  // more pairs in the header, after the rest
    int more = 0;                                           // /N counts this many more than the header has
};

std::string streamPdf(const StreamFile& f) {
    const int n = static_cast<int>(f.objects.size()), objectStream = n + 1, xref = n + 2;
    std::string body;
    std::vector<std::pair<long long, long long>> pairs;
    for (int num = 3; num <= n; ++num) {
        pairs.push_back({num, static_cast<long long>(body.size())});
        body += f.objects[static_cast<std::size_t>(num - 1)] + "\n";
    }
    for (const auto& [num, text] : f.extra) {
        pairs.push_back({num, static_cast<long long>(body.size())});
        body += text + "\n";
    }
    if (f.shuffle) std::swap(pairs[0], pairs[1]);
    pairs.insert(pairs.end(), f.listed.begin(), f.listed.end());
    std::string header;
    for (const auto& [num, offset] : pairs) header += std::to_string(num) + " " + std::to_string(offset) + " ";
    const std::string data = header + body;
    std::string file = "%PDF-1.7\n";
    std::size_t plainAt[3] = {};
    for (int num = 1; num <= 2; ++num) {
        plainAt[num] = file.size();
        file += std::to_string(num) + " 0 obj\n" + f.objects[static_cast<std::size_t>(num - 1)] + "\nendobj\n";
    }
    const std::size_t streamAt = file.size();
    file += std::to_string(objectStream) + " 0 obj\n<< /Type /ObjStm /N " +
            std::to_string(pairs.size() + static_cast<std::size_t>(f.more)) + " /First " +
            std::to_string(header.size()) + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
            "\nendstream\nendobj\n";
    const std::size_t xrefAt = file.size();
    std::string entries;
    auto entry = [&](int type, std::size_t field2, int field3) {
        entries += static_cast<char>(type);
        for (int shift = 24; shift >= 0; shift -= 8) entries += static_cast<char>((field2 >> shift) & 0xFF);
        entries += static_cast<char>(field3 >> 8);
        entries += static_cast<char>(field3 & 0xFF);
    };
    entry(0, 0, 65535);
    for (int num = 1; num <= 2; ++num) entry(1, plainAt[num], 0);
    for (int num = 3; num <= n; ++num) entry(2, static_cast<std::size_t>(objectStream), num - 3);
    entry(1, streamAt, 0);
    entry(1, xrefAt, 0);
    file += std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref + 1) +
            " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(entries.size()) + " >>\nstream\n" + entries +
            "\nendstream\nendobj\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
    return file;
}

// Two pages among a link and an outline item, all in one object stream.
std::vector<std::string> manualObjects() {
    return withCatalog({node("3 0 R 5 0 R", 2), "<< /Type /Page /MediaBox [0 0 200 300] /Annots [4 0 R] >>",
                        "<< /Type /Annot /Subtype /Link /Rect [1 2 3 4] /Dest [3 0 R /Fit] >>",
                        "<< /Type /Page /MediaBox [0 0 300 400] /Rotate 90 >>", "<< /Title (Outline) /Dest [5 0 R /Fit] >>"});
}

TEST(PageTree, PagesInAnObjectStreamAreReadAsMuPdfReadsThemAndAlone) {
    struct Case {
        const char* what;
        StreamFile file;
        bool alone;  // whether the link and the outline item stay unparsed
    };
    const Case cases[] = {
        {"a stream as writers make it", {manualObjects()}, true},
        {"a page defined twice: the first definition counts",
         {manualObjects(), {{3, "<< /Type /Page /MediaBox [0 0 9 9] >>"}}},
         true},
        {"a number out of range listed in the header", {manualObjects(), {}, false, {{99, 0}}}, true},
        {"offsets out of order: MuPDF reads other bytes", {manualObjects(), {}, true}, false},
        {"a header shorter than its count: MuPDF cannot read the stream", {manualObjects(), {}, false, {}, 1}, false},
        {"a header offset before the header's end", {manualObjects(), {}, false, {{4, -30}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = streamPdf(c.file);
        const OpenTree ours(bytes), theirs(bytes);
        ASSERT_NE(ours.doc(), nullptr);
        ASSERT_EQ(ours.count(), 2);
        std::vector<pdf_obj*> listed(2);
        const bool all = listPageObjects(ours.ctx(), ours.doc(), 2, listed.data());
        for (int p = 0; p < 2; ++p) {
            SCOPED_TRACE("page " + std::to_string(p));
            pdf_obj* mine = nullptr;
            pdf_obj* mupdfs = nullptr;
            EXPECT_EQ(ours.answer(lookupPageObject, p, &mine), theirs.answer(pdf_lookup_page_obj, p, &mupdfs));
            if (all) {
                EXPECT_EQ(listed[p], mine);
            }
            // The page as each reads it, and where a reader would look next.
            EXPECT_EQ(ours.printed(pdf_resolve_indirect(ours.ctx(), mine)),
                      theirs.printed(pdf_resolve_indirect(theirs.ctx(), mupdfs)));
        }
        if (c.alone) {
            EXPECT_TRUE(all);
            EXPECT_FALSE(ours.parsed(4));
            EXPECT_FALSE(ours.parsed(6));
        }
        // Whatever is asked later is MuPDF's own reading.
        for (int num = 1; num <= 6; ++num) {
            SCOPED_TRACE("object " + std::to_string(num));
            EXPECT_EQ(ours.loaded(num), theirs.loaded(num));
        }
    }
}

}  // namespace
