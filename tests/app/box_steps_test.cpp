// vorn's crop boxes across pages and revisions, as a user runs it: boxes
// made alike on pages of different sizes and rotations, odd and even pages
// of a two-sided book, and the boxes of an earlier revision given back
// exactly after two saves; read back with pdfinfo and qpdf.
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/exit_status.h"
#include "tests/app/cli_fixtures.h"
#include "tests/pdf/pdf_fixtures.h"

namespace vorn::app {
namespace {

// Every page's CropBox as pdfinfo reads it (with the user password, if any).
std::vector<Box> cropBoxes(const std::string& file, const std::string& password = "") {
    const Result out = runProgram({"pdfinfo", "-box", "-f", "1", "-l", "999", "-upw", password, file});
    std::vector<Box> boxes;
    const std::regex line(R"(Page +\d+ CropBox: +(\S+) +(\S+) +(\S+) +(\S+))");
    std::istringstream in(out.out);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line))
            boxes.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
    }
    return boxes;
}

// Each page object's /CropBox as qpdf reads it, as written (null: none).
std::vector<nlohmann::json> ownCropBoxes(const std::string& file, const std::string& password = "") {
    const Result out =
        runProgram({"qpdf", "--password=" + password, "--json=2", "--json-key=pages", "--json-key=qpdf", file});
    const nlohmann::json all = nlohmann::json::parse(out.out);
    std::vector<nlohmann::json> boxes;
    for (const nlohmann::json& page : all["pages"]) {
        const nlohmann::json& object = all["qpdf"][1]["obj:" + page["object"].get<std::string>()]["value"];
        boxes.push_back(object.contains("/CropBox") ? object["/CropBox"] : nlohmann::json());
    }
    return boxes;
}

class BoxSteps : public VornCommand {};

// Pages of three sizes, one stored sideways and shown upright: the boxes
// line up as shown, relative to each media box and clipped to it.
TEST_F(BoxSteps, UniformAndSameSizeLineUpPagesAsShown) {
    const std::string input = write("mixed.pdf", TestDocument()
                                                     .page(TestPage().crop({72, 72, 540, 720}))
                                                     .page(TestPage().media({0, 0, 792, 612}).crop({72, 72, 720, 540}).rotated(90))
                                                     .page(TestPage().media({100, 100, 520, 695}).crop({150, 160, 400, 600}))
                                                     .page(TestPage().crop({100, 50, 500, 700})));
    struct Case {
        std::vector<std::string> options;
        std::vector<Box> written;
    };
    const Case cases[] = {
        // Union as shown: [50 50 540 720] relative to each media box.
        {{"--uniform"}, {{50, 50, 540, 720}, {72, 50, 742, 540}, {150, 150, 520, 695}, {50, 50, 540, 720}}},
        // Largest shown size 468 x 650; the third page's media box is smaller.
        {{"--same-size"}, {{72, 71, 540, 721}, {71, 72, 721, 540}, {100, 100, 520, 695}, {66, 50, 534, 700}}},
        {{"--uniform", "--same-size"},
         {{50, 50, 540, 720}, {72, 50, 742, 540}, {100, 100, 520, 695}, {50, 50, 540, 720}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front() + (c.options.size() > 1 ? " " + c.options.back() : ""));
        std::vector<std::string> arguments = {input, "-o", path("out.pdf"), "--json"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Result r = vorn(arguments);
        ASSERT_EQ(r.status, kSuccess) << r.out;
        EXPECT_EQ(cropBoxes(path("out.pdf")), c.written);
        // The report shows the box the picks left and the one written.
        const nlohmann::ordered_json report = nlohmann::ordered_json::parse(r.out);
        ASSERT_EQ(report["pages"].size(), 4u);
        for (std::size_t k = 0; k < 4; ++k) {
            const nlohmann::ordered_json& page = report["pages"][k];
            EXPECT_EQ(page["cropBoxAfter"], page["cropBoxBefore"]);
            EXPECT_EQ(page["cropBoxWritten"].get<Box>(), c.written[k]);
            std::vector<std::string> keys;
            for (const auto& [key, value] : page.items()) keys.push_back(key);
            EXPECT_EQ(keys, (std::vector<std::string>{"page", "mediaBox", "cropBoxBefore", "cropBoxAfter",
                                                      "cropBoxWritten", "alerts"}));
        }
    }
}

TEST_F(BoxSteps, OddAndEvenPagesOfABookGetABoxEach) {
    // A two-sided book: the text block sits towards the spine, on the right
    // of odd pages and on the left of even ones, and one page is short.
    TestDocument book;
    for (int page = 1; page <= 6; ++page) {
        const double x = page % 2 == 1 ? 130 : 80;
        book.page(TestPage().fill(x, 100, 400, page == 4 ? 300 : 600).line(x, 720, 10, "Chapter"));
    }
    const std::string input = write("book.pdf", book);
    const Result r = vorn({input, "--pick", "CropPage", "--uniform", "odd-even", "-o", path("out.pdf"), "--json"});
    ASSERT_EQ(r.status, kSuccess) << r.out;
    const nlohmann::json report = nlohmann::json::parse(r.out);
    // Each side's union of the boxes the picks gave.
    Box sides[2] = {{1e9, 1e9, -1e9, -1e9}, {1e9, 1e9, -1e9, -1e9}};
    for (const nlohmann::json& page : report["pages"]) {
        const Box after = page["cropBoxAfter"].get<Box>();
        Box& side = sides[page["page"].get<int>() % 2];
        side = {std::min(side[0], after[0]), std::min(side[1], after[1]), std::max(side[2], after[2]),
                std::max(side[3], after[3])};
    }
    EXPECT_NE(sides[0], sides[1]);
    const std::vector<Box> written = cropBoxes(path("out.pdf"));
    ASSERT_EQ(written.size(), 6u);
    for (int page = 1; page <= 6; ++page) {
        EXPECT_EQ(written[page - 1], sides[page % 2]) << "page " << page;
        EXPECT_EQ(report["pages"][page - 1]["cropBoxWritten"].get<Box>(), sides[page % 2]);
    }
}

// Two saves later, --restore gives the input's boxes back exactly: its own
// crop boxes as it wrote them, its media box where it had none; --restore 2
// the first save's. --revisions counts what each save changed.
TEST_F(BoxSteps, RestoreGivesTheInputsBoxesBackAfterTwoSaves) {
    for (const fixtures::Security security : {fixtures::Security::kNone, fixtures::Security::kUserPassword}) {
        SCOPED_TRACE(security == fixtures::Security::kNone ? "plain" : "encrypted");
        const std::string input = write("book.pdf", TestDocument()
                                                        .page(TestPage().fill(100, 100, 300, 500))
                                                        .page(TestPage().crop({10.5, 20.25, 590.125, 780}).fill(90, 90, 300, 400))
                                                        .page(TestPage().inheritMedia().fill(200, 100, 100, 100))
                                                        .pagesMedia({0, 0, 500, 700})
                                                        .secured(security));
        std::vector<std::string> password;
        const std::string user = security == fixtures::Security::kNone ? "" : fixtures::kUserPassword;
        if (!user.empty()) {
            fixtures::writeFile(path("password"), user);
            password = {"--password-file", path("password")};
        }
        const auto cropBoxes = [&](const std::string& file) { return app::cropBoxes(file, user); };
        auto run = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.end(), password.begin(), password.end());
            return vorn(arguments);
        };
        ASSERT_EQ(run({input, "--pick", "CropPage", "-o", path("one.pdf")}).status, kSuccess);
        ASSERT_EQ(run({path("one.pdf"), "--pick", "TrimPageLeft", "-p", "1-2", "-o", path("two.pdf")}).status,
                  kSuccess);
        ASSERT_NE(cropBoxes(path("two.pdf")), cropBoxes(input));

        const Result listed = run({path("two.pdf"), "--revisions", "--json"});
        ASSERT_EQ(listed.status, kSuccess) << listed.out;
        const nlohmann::json revisions = nlohmann::json::parse(listed.out)["revisions"];
        ASSERT_EQ(revisions.size(), 3u);
        EXPECT_EQ(revisions[0]["length"].get<std::uintmax_t>(), fs::file_size(input));
        EXPECT_EQ(revisions[1]["length"].get<std::uintmax_t>(), fs::file_size(path("one.pdf")));
        EXPECT_EQ(revisions[2]["length"].get<std::uintmax_t>(), fs::file_size(path("two.pdf")));
        EXPECT_EQ(revisions[0]["cropBoxesChanged"], nullptr);
        EXPECT_EQ(revisions[1]["cropBoxesChanged"], 3);
        EXPECT_EQ(revisions[2]["cropBoxesChanged"], 2);

        ASSERT_EQ(run({"--restore", path("two.pdf"), "-o", path("back.pdf")}).status, kSuccess);
        EXPECT_EQ(cropBoxes(path("back.pdf")), cropBoxes(input));
        const std::vector<nlohmann::json> own = ownCropBoxes(path("back.pdf"), user);
        const std::vector<nlohmann::json> was = ownCropBoxes(input, user);
        ASSERT_EQ(own.size(), 3u);
        EXPECT_EQ(own[1], was[1]);
        EXPECT_EQ(own[0], nlohmann::json({0, 0, 612, 792}));
        EXPECT_EQ(own[2], nlohmann::json({0, 0, 500, 700}));
        EXPECT_EQ(runProgram({"qpdf", "--password=" + user, "--check", path("back.pdf")}).status,
                  0);
        // Written as an update: the file restored keeps every byte before it.
        const std::string two = fixtures::readFile(path("two.pdf")), back = fixtures::readFile(path("back.pdf"));
        EXPECT_EQ(back.compare(0, two.size(), two), 0);

        ASSERT_EQ(run({path("two.pdf"), "--restore", "2", "-o", path("back2.pdf")}).status, kSuccess);
        EXPECT_EQ(cropBoxes(path("back2.pdf")), cropBoxes(path("one.pdf")));
    }
}

// A linearized file is one revision, though its first part ends with an
// end-of-file marker of its own; options that do not go together and a
// revision the file does not have are refused before anything is written.
TEST_F(BoxSteps, RevisionsAndTheirRefusals) {
    const std::string plain = write("plain.pdf", TestDocument().page(TestPage().fill(100, 100, 300, 500)).page(TestPage()));
    ASSERT_EQ(runProgram({"qpdf", "--linearize", plain, path("linear.pdf")}).status, 0);
    const Result listed = vorn({path("linear.pdf"), "--revisions"});
    EXPECT_EQ(listed.status, kSuccess);
    EXPECT_EQ(listed.out, "revision 1: " + std::to_string(fs::file_size(path("linear.pdf"))) + " bytes, 2 pages\n");

    struct Refusal {
        std::vector<std::string> arguments;
        int status;
    };
    const Refusal refusals[] = {
        {{plain, "--restore", "2", "-o", path("out.pdf")}, kUsage},
        {{plain, "--restore", "0", "-o", path("out.pdf")}, kUsage},
        {{plain, "--restore", "--pick", "CropPage", "-o", path("out.pdf")}, kUsage},
        {{plain, "--revisions", "--uniform"}, kUsage},
        {{plain, "--uniform", "odd", "-o", path("out.pdf")}, kUsage},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.arguments[1] + " " + refusal.arguments[2]);
        EXPECT_EQ(vorn(refusal.arguments).status, refusal.status);
        EXPECT_FALSE(fs::exists(path("out.pdf")));
    }
}

}  // namespace
}  // namespace vorn::app
