// The page tree's questions on small trees: each answer of the searches for
// many pages at once held to the lookup of one page, and that lookup held
// to MuPDF's own, pdf_lookup_page_obj, wherever MuPDF's ends.
#include "pdf/document/page_tree.h"

#include <gtest/gtest.h>

#include <map>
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

// A test file opened with MuPDF from memory.
class OpenTree {
public:
    explicit OpenTree(const std::vector<std::string>& objects) {
        std::vector<std::string> all{"<< /Type /Catalog /Pages 2 0 R >>"};
        all.insert(all.end(), objects.begin(), objects.end());
        bytes_ = rawPdf(all);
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
        char buffer[256];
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
