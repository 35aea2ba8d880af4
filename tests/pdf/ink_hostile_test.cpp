// pageInkBox on hostile and unusual one-page files: dash patterns that
// never end, marks of no size or off the page, shadings, Type 3 glyphs and
// forms that draw themselves, images too large to decode. The pages are
// those of hostile_pages.h, and the box of each is the one Ghostscript
// finds.
//
// With VORN_INK_FIXTURES set to a directory, the pages are also written
// there as NAME.pdf, and
//
//     bench/ink_accuracy --list --no-speed DIR/*.pdf
//     bench/ink_accuracy --list --no-speed --raster DIR/*.pdf
//
// compares pageInkBox with Ghostscript 10.0 on them: the first with its
// bbox device (which renders at 4000 dpi), the second with the pixels that
// are not white in its 720 dpi rendering. The expected boxes below are the
// bbox device's, but for the shadings and the dots, where they are the
// rendering's: the bbox device counts a shading as its whole clip and a
// dashed line as the whole line.
#include "pdf/document/page_loading.h"
#include "pdf/document/page_tree.h"
#include "pdf/ink/device_state.h"
#include "pdf/ink/ink_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "pdf/document/pdf_document.h"
#include "tests/pdf/hostile_pages.h"

using namespace vorn;
using vorn::fixtures::HostilePage;
using vorn::fixtures::hostilePages;
using vorn::fixtures::kHelvetica;
using vorn::fixtures::pageFile;
using vorn::fixtures::stream;
using vorn::fixtures::type3Font;
using Outcome = vorn::fixtures::PageInk;

constexpr auto measure = vorn::fixtures::measurePageInk;
constexpr auto show = vorn::fixtures::showBox;
using vorn::fixtures::RefusedPage;
using vorn::fixtures::refusedPages;

namespace {

// Each edge within this of Ghostscript's.
constexpr float kTolerance = 1;
// How far Ghostscript's own edges may lie outside the ink: the pixels it
// renders at its edges (0.02 pt at 4000 dpi, 0.1 pt at 720 dpi).
constexpr float kReferenceGrain = 0.15f;

// The box is within kTolerance of the reference on every edge and never
// inside the ink: it holds the reference less its grain.
void expectHoldsTheInk(const std::optional<fz_rect>& actual, const std::optional<fz_rect>& expected) {
    ASSERT_EQ(actual.has_value(), expected.has_value()) << "got " << show(actual) << ", want " << show(expected);
    if (!actual) return;
    const fz_rect& a = *actual;
    const fz_rect& e = *expected;
    EXPECT_NEAR(a.x0, e.x0, kTolerance) << show(actual);
    EXPECT_NEAR(a.y0, e.y0, kTolerance) << show(actual);
    EXPECT_NEAR(a.x1, e.x1, kTolerance) << show(actual);
    EXPECT_NEAR(a.y1, e.y1, kTolerance) << show(actual);
    EXPECT_TRUE(a.x0 <= e.x0 + kReferenceGrain && a.y0 <= e.y0 + kReferenceGrain && a.x1 >= e.x1 - kReferenceGrain &&
                a.y1 >= e.y1 - kReferenceGrain)
        << show(actual) << " cuts the ink " << show(expected);
}

class HostilePageTest : public ::testing::TestWithParam<HostilePage> {};

TEST_P(HostilePageTest, EndsAndHoldsTheInk) {
    const HostilePage& page = GetParam();
    const std::string file = pageFile(page);
    if (const char* dir = std::getenv("VORN_INK_FIXTURES")) {
        std::ofstream(std::string(dir) + "/" + page.name + ".pdf", std::ios::binary) << file;
    }
    const Outcome outcome = measure(file);
    ASSERT_FALSE(outcome.failed) << outcome.error;
    expectHoldsTheInk(outcome.box, page.expected);
}

INSTANTIATE_TEST_SUITE_P(Pages, HostilePageTest, ::testing::ValuesIn(hostilePages()),
                         [](const auto& test) { return std::string(test.param.name); });

// MuPDF reads a real with some forty digits after the point as no number
// (NaN: its parser's sums overflow), so a subpath through one has a length
// that is no number. The bound on a path's dashes must hold all the same for
// the subpaths after it: here a line of 2e9 pt in dashes of 0.01 pt, which
// otherwise was walked dash by dash (2e11 of them). The box is the line's as if drawn alone (MuPDF draws
// nothing of the subpath that is no number; Ghostscript reads the real as
// 2.2e9 and draws a line there).
TEST(HostilePageDashes, ANumberThatIsNoneDoesNotLiftTheBound) {
    const std::string noNumber = "2222222222." + std::string(40, '2');
    const std::string line = "100 -1 m 100 2000000000 l S";
    const HostilePage alone{"", "0 G 0.01 w [0.01] 0 d " + line};
    const HostilePage after{"", "0 G 0.01 w [0.01] 0 d " + noNumber + " 300 m 300 300 l " + line};
    const Outcome want = measure(pageFile(alone)), got = measure(pageFile(after));
    ASSERT_FALSE(want.failed || got.failed) << want.error << got.error;
    ASSERT_TRUE(want.box && got.box);
    EXPECT_NEAR(got.box->x0, want.box->x0, 0.01) << show(got.box);
    EXPECT_NEAR(got.box->y0, want.box->y0, 0.01) << show(got.box);
    EXPECT_NEAR(got.box->x1, want.box->x1, 0.01) << show(got.box);
    EXPECT_NEAR(got.box->y1, want.box->y1, 0.01) << show(got.box);
}

// Marks far off the page cost their box, not their outline: 12,000 runs of
// stroked Helvetica at size 969,626 (each run of glyphs would take
// milliseconds to stroke) and a dashed stroke a million points away leave
// the box of the marks on the page as it is without them.
TEST(HostilePageFarOff, StrokesThatCannotReachThePageLeaveTheBox) {
    std::string far = "1 Tr 0 G 2 w 10 M ";
    for (int i = 0; i < 12000; ++i) far += "BT /F1 969626 Tf -3000000 -500000 Td [(@SOS&8) -200000 (QGC)] TJ ET ";
    far += "0 G 3 w [0.001] 0 d 1000000 1000000 m 2000000 1000000 l S ";
    const std::string onPage = "BT /F1 40 Tf 1 Tr 0 G 2 w 10 M 100 300 Td (SOS) Tj ET 0 G 1 w 50 50 m 60 500 l S";
    const Outcome want = measure(pageFile({"", onPage, kHelvetica}));
    const Outcome got = measure(pageFile({"", far + onPage, kHelvetica}));
    ASSERT_FALSE(want.failed || got.failed) << want.error << got.error;
    ASSERT_TRUE(want.box && got.box);
    EXPECT_EQ(show(got.box), show(want.box));
    // The far runs alone are no mark.
    EXPECT_FALSE(measure(pageFile({"", far, kHelvetica})).box.has_value());
}

// Forms that each draw the next twice, thirty deep: within the depth
// bound, but two to the twenty-fourth runs. The page is measured, in the
// time of a few thousand forms, and the box is that of the forms, which all
// lie on one another.
TEST(HostilePageFanOut, FormsDrawingTheNextTwiceAreMeasured) {
    std::vector<std::string> forms;
    for (int i = 0; i < 30; ++i) {
        const bool last = i + 1 == 30;
        const std::string next = last ? "" : "/X0 " + std::to_string(6 + i) + " 0 R";
        forms.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << " + next +
                        " >> >> /Length " + std::to_string(last ? 14 : 28) + " >>\nstream\n" +
                        (last ? "0 0 10 10 re f" : "0 0 10 10 re f /X0 Do /X0 Do") + "\nendstream");
    }
    const Outcome got =
        measure(pageFile({"", "0 g q 1 0 0 1 100 100 cm /X0 Do Q", "<< /XObject << /X0 5 0 R >> >>", forms}));
    ASSERT_FALSE(got.failed) << got.error;
    expectHoldsTheInk(got.box, fz_rect{100, 100, 110, 110});
}

// Forms and Type 3 glyphs of much content, run many times (fewer than the
// bound on runs): the page reads a bounded amount of their content, and is
// measured as it is with one run. A form is run at each Do; a sheared glyph
// at each showing, as its box cannot be scaled from a kept one.
TEST(HostilePageFanOut, ContentRunAgainAndAgainIsReadWithinABound) {
    std::string padding(32 * 1024, 'x');  // a comment, read at every run
    padding.front() = '%';
    padding.back() = '\n';
    const std::string form = stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", padding + "0 0 10 10 re f");
    const std::string glyph = stream("", padding + "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f");
    constexpr int kRuns = 1000;  // each case reads 32 MB without the bound
    std::string draws = "0 g 1 0 0 1 100 100 cm ";
    for (int i = 0; i < kRuns; ++i) draws += "/X0 Do ";
    std::string shown = "0 g BT /T3 10 Tf 1 0 0.5 1 100 100 Tm [";  // each glyph on the last
    for (int i = 0; i < kRuns; ++i) shown += "(a) 1000 ";
    shown += "] TJ ET";
    const struct {
        const char* name;
        std::string once, often, resources;
        std::vector<std::string> objects;
    } cases[] = {
        {"form drawn again and again",
         "0 g 1 0 0 1 100 100 cm /X0 Do",
         draws,
         "<< /XObject << /X0 5 0 R >> >>",
         {form}},
        {"sheared glyph shown again and again",
         "0 g BT /T3 10 Tf 1 0 0.5 1 100 100 Tm (a) Tj ET",
         shown,
         "<< /Font << /T3 5 0 R >> >>",
         {type3Font(6), glyph}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome once = measure(pageFile({"", c.once, c.resources, c.objects}));
        const Outcome often = measure(pageFile({"", c.often, c.resources, c.objects}));
        ASSERT_FALSE(once.failed) << once.error;
        ASSERT_FALSE(often.failed) << often.error;
        EXPECT_LT(often.work.nestedRuns, kRuns);
        EXPECT_LE(often.work.nestedBytes, pdf::ink::kMaxNestedBytes + static_cast<long>(padding.size()) + 64);
        ASSERT_TRUE(once.box.has_value());
        expectHoldsTheInk(often.box, once.box);
    }
}

// Where MuPDF itself gives up, the page fails with a clear error, and
// nothing crashes.
TEST(HostilePageErrors, FailClearly) {
    for (const RefusedPage& c : refusedPages()) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = measure(pageFile(c.page));
        EXPECT_TRUE(outcome.failed);
        EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
    }
}

// What the document reports for such pages: a box on the media box, never
// an inverted one; the media box itself for a page whose only marks lie
// off it.
TEST(HostilePageDocument, ContentsBoxLiesOnTheMediaBox) {
    const struct {
        const char* name;
        HostilePage page;
        bool blank;
    } cases[] = {
        {"StrokeFarOffThePage", {"", "0 G 1 w 1000000000 100 m 1000000000 200 l S"}, true},
        {"RectangleBelowAndLeftOfThePage", {"", "0 g -300 -300 100 100 re f"}, true},
        {"HugeGlyphRunningOffThePage", {"", "0 g BT /F1 3000 Tf -200 -100 Td (W) Tj ET", kHelvetica}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = ::testing::TempDir() + "vorn-hostile-" + std::to_string(::getpid()) + ".pdf";
        std::ofstream(path, std::ios::binary) << pageFile(c.page);
        vorn::pdf::OpenError error;
        auto doc = vorn::pdf::PdfDocument::open(path, std::nullopt, error);
        std::remove(path.c_str());
        ASSERT_TRUE(doc) << error.message;
        FixedRect media{}, box{};
        ASSERT_EQ(doc->mediaBox(0, media), viewer::kOk);
        ASSERT_EQ(doc->contentsBoundingBox(0, box), viewer::kOk);
        if (c.blank) {
            EXPECT_EQ(box, media);
        } else {
            EXPECT_NE(box, media);
        }
        EXPECT_TRUE(media.left <= box.left && box.left <= box.right && box.right <= media.right);
        EXPECT_TRUE(media.bottom <= box.bottom && box.bottom <= box.top && box.top <= media.top);
    }
}

}  // namespace
