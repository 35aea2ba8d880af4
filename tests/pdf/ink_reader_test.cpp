// pageInkBox counts the marks a reader shows, no others: optional content
// as the PDF rules read it (membership dictionaries by their policy and
// their visibility expressions, on marked content, forms, images, shadings
// and Type 3 glyphs), marks painted over with paper, marks behind a
// luminosity mask that is black; and pages whose patterns and Type 3
// glyphs draw themselves are measured.
//
// The expected boxes are those of the pixels that are not white in
// poppler's rendering (pdftoppm 22.12 at 288 dpi, good to a quarter of a
// point), but where a reader may show a little (paper of the very size of
// the mark it covers leaves a trace at its edges when they fall inside
// pixels): there the mark counts. With VORN_INK_FIXTURES set to a
// directory, the pages are written there as NAME.pdf for such a comparison.
#include "pdf/document/page_loading.h"
#include "pdf/ink/ink_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pdf/document/pdf_document.h"
#include "pdf/document/point_box.h"
#include "tests/pdf/hostile_pages.h"

using vorn::fixtures::HostilePage;
using vorn::fixtures::pageFile;
using vorn::fixtures::stream;
using vorn::fixtures::type3Font;
using Outcome = vorn::fixtures::PageInk;

constexpr auto measure = vorn::fixtures::measurePageInk;
constexpr auto show = vorn::fixtures::showBox;

namespace {

// Optional content: group 5 is on, group 6 off; object 7 is the membership
// of the content marked /M. Each page has a mark that is not optional,
// kShown, and optional content covering kOptional.
const std::string kGroups = "/OCProperties << /OCGs [5 0 R 6 0 R] /D << /OFF [6 0 R] >> >>";
const std::string kOn = "<< /Type /OCG /Name (on) >>";
const std::string kOff = "<< /Type /OCG /Name (off) >>";
const std::string kProperties = "<< /Properties << /M 7 0 R >> >>";
const std::string kAlways = "0 g 20 20 10 10 re f ";
constexpr fz_rect kShown{20, 20, 30, 30};
constexpr fz_rect kBoth{20, 20, 300, 300};  // kShown and the optional 100 100 200 200 box

std::string membership(const std::string& entries) { return "<< /Type /OCMD " + entries + " >>"; }

HostilePage marked(const char* name, const std::string& member, bool hidden,
                   const std::string& properties = kProperties) {
    return HostilePage{name,
                       kAlways + "/OC /M BDC 0 g 100 100 200 200 re f EMC",
                       properties,
                       {kOn, kOff, member},
                       hidden ? kShown : kBoth,
                       kGroups};
}

std::vector<HostilePage> optionalContentPages() {
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792]";
    const std::string image = stream(
        "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        "/OC 7 0 R",
        std::string(4, '\0'));
    return {
        // Membership dictionaries by their policy over the groups.
        marked("AllOnOfOneOffHides", membership("/OCGs [5 0 R 6 0 R] /P /AllOn"), true),
        marked("AllOnOfAllOnShows", membership("/OCGs [5 0 R] /P /AllOn"), false),
        marked("AnyOnIsThePolicyByDefault", membership("/OCGs [6 0 R 5 0 R]"), false),
        marked("AnyOnOfNoneOnHides", membership("/OCGs [6 0 R] /P /AnyOn"), true),
        marked("AnyOffOfOneOffShows", membership("/OCGs [5 0 R 6 0 R] /P /AnyOff"), false),
        marked("AnyOffOfAllOnHides", membership("/OCGs [5 0 R] /P /AnyOff"), true),
        marked("AllOffOfOneOnHides", membership("/OCGs [5 0 R 6 0 R] /P /AllOff"), true),
        marked("AllOffOfAllOffShows", membership("/OCGs [6 0 R] /P /AllOff"), false),
        // Visibility expressions, which decide over /OCGs and /P.
        marked("NotOfOnHides", membership("/VE [/Not 5 0 R]"), true),
        marked("AndOfOnAndOffHides", membership("/VE [/And 5 0 R 6 0 R]"), true),
        marked("OrOfOffHides", membership("/VE [/Or 6 0 R]"), true),
        marked("NestedExpressionShows", membership("/VE [/And 5 0 R [/Or 6 0 R [/Not 6 0 R]]]"), false),
        marked("ExpressionDecidesOverThePolicy", membership("/OCGs [5 0 R] /P /AnyOn /VE [/Not 5 0 R]"), true),
        // What cannot be read is shown (poppler hides content whose
        // membership has no groups; it has no effect, say the rules).
        marked("ExpressionOfNoOperatorShows", membership("/VE [/Xor 5 0 R]"), false),
        marked("MembershipOfNoGroupsShows", membership("/OCGs [null] /P /AnyOn"), false),
        // Plain groups, as they were read before, and a group the document
        // does not list.
        marked("GroupOffHides", kOn, true, "<< /Properties << /M 6 0 R >> >>"),
        marked("GroupOnShows", kOn, false, "<< /Properties << /M 5 0 R >> >>"),
        marked("GroupNotListedShows", kOff, false),
        {"GroupOffInsideGroupOnHides",
         kAlways + "/OC /On BDC /OC /Off BDC 0 g 100 100 200 200 re f EMC EMC",
         "<< /Properties << /On 5 0 R /Off 6 0 R >> >>",
         {kOn, kOff, kOn},
         kShown,
         kGroups},
        {"BaseStateOffLeavesTheGroupsOnShown",
         kAlways + "/OC /M BDC 0 g 100 100 200 200 re f EMC /OC /Off BDC 0 g 400 400 10 10 re f EMC",
         "<< /Properties << /M 7 0 R /Off 6 0 R >> >>",
         {kOn, kOff, membership("/OCGs [5 0 R] /P /AllOn")},
         kBoth,
         "/OCProperties << /OCGs [5 0 R 6 0 R] /D << /BaseState /OFF /ON [5 0 R] >> >>"},
        {"FormOfGroupOffHides",
         kAlways + "/X0 Do",
         "<< /XObject << /X0 8 0 R >> >>",
         {kOn, kOff, kOn, stream(form + " /OC 6 0 R", "0 g 100 100 200 200 re f")},
         kShown,
         kGroups},
        // Forms and images by their /OC, shadings and glyphs in marked content.
        {"FormOfAllOnOfOneOffHides",
         kAlways + "/X0 Do",
         "<< /XObject << /X0 8 0 R >> >>",
         {kOn, kOff, membership("/OCGs [5 0 R 6 0 R] /P /AllOn"),
          stream(form + " /OC 7 0 R", "0 g 100 100 200 200 re f")},
         kShown,
         kGroups},
        {"FormOfAnyOffShows",
         kAlways + "/X0 Do",
         "<< /XObject << /X0 8 0 R >> >>",
         {kOn, kOff, membership("/OCGs [5 0 R 6 0 R] /P /AnyOff"),
          stream(form + " /OC 7 0 R", "0 g 100 100 200 200 re f")},
         kBoth,
         kGroups},
        {"ImageOfNotOnHides",
         kAlways + "q 200 0 0 200 100 100 cm /Im0 Do Q",
         "<< /XObject << /Im0 8 0 R >> >>",
         {kOn, kOff, membership("/VE [/Not 5 0 R]"), image},
         kShown,
         kGroups},
        {"ImageOfOrOfOnShows",
         kAlways + "q 200 0 0 200 100 100 cm /Im0 Do Q",
         "<< /XObject << /Im0 8 0 R >> >>",
         {kOn, kOff, membership("/VE [/Or 6 0 R 5 0 R]"), image},
         kBoth,
         kGroups},
        // An image found among a pattern's resources, not the page's.
        {"ImageOfGroupOffInAPatternHides",
         kAlways + "/Pattern cs /P0 scn 100 100 200 200 re f",
         "<< /Pattern << /P0 8 0 R >> >>",
         {kOn, kOff, kOn,
          stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 300 300] /XStep 300 /YStep 300 "
                 "/Resources << /XObject << /Im0 9 0 R >> >>",
                 "q 300 0 0 300 0 0 cm /Im0 Do Q"),
          stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                 "/OC 6 0 R",
                 std::string(4, '\0'))},
         kShown,
         kGroups},
        {"ShadingOfAllOnOfOneOffHides",
         kAlways + "/OC /M BDC q 100 100 200 200 re W n /Sh0 sh Q EMC",
         "<< /Properties << /M 7 0 R >> /Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 "
         "612 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0.5] /N 1 >> >> >> >>",
         {kOn, kOff, membership("/OCGs [5 0 R 6 0 R] /P /AllOn")},
         kShown,
         kGroups},
        // Glyph a: a 100 unit square always, the rest of the em when /M shows.
        {"Type3GlyphOfAllOnOfOneOffHidesItsPart",
         kAlways + "0 g BT /T3 200 Tf 100 100 Td (a) Tj ET",
         "<< /Font << /T3 8 0 R >> >>",
         {kOn, kOff, membership("/OCGs [5 0 R 6 0 R] /P /AllOn"), type3Font(9, kProperties),
          stream("", "1000 0 0 0 1000 1000 d1 0 0 100 100 re f /OC /M BDC 0 0 1000 1000 re f EMC")},
         fz_rect{20, 20, 120, 120},
         kGroups},
        {"Type3GlyphOfAnyOffShowsItAll",
         kAlways + "0 g BT /T3 200 Tf 100 100 Td (a) Tj ET",
         "<< /Font << /T3 8 0 R >> >>",
         {kOn, kOff, membership("/OCGs [5 0 R 6 0 R] /P /AnyOff"), type3Font(9, kProperties),
          stream("", "1000 0 0 0 1000 1000 d1 0 0 100 100 re f /OC /M BDC 0 0 1000 1000 re f EMC")},
         kBoth,
         kGroups},
    };
}

// Marks painted over: with paper (white, opaque), or behind soft masks.
std::vector<HostilePage> paintedOverPages() {
    const std::string maskForm =
        "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /CS "
        "/DeviceGray >>";
    auto masked = [&](const char* name, const char* kind, const std::string& mask, std::optional<fz_rect> box) {
        return HostilePage{name,
                           kAlways + "/GS0 gs 0 g 100 100 200 200 re f",
                           std::string("<< /ExtGState << /GS0 << /SMask << /S /") + kind + " /G 5 0 R >> >> >> >>",
                           {stream(maskForm, mask)},
                           box};
    };
    return {
        {"PaperOverThePageHidesAll", "0 g 100 100 200 200 re f 1 g 0 0 612 792 re f"},
        {"PaperOverOneMarkHidesIt", kAlways + "100 100 200 200 re f 1 g 90 90 220 220 re f", "<< >>", {}, kShown},
        {"WhiteInCmykHidesToo", "0 g 100 100 200 200 re f 0 0 0 0 k -10 -10 700 900 re f"},
        {"MarksAfterThePaperStay", "1 g 0 0 612 792 re f " + kAlways + "100 100 200 200 re f", "<< >>", {}, kBoth},
        // A reader may show something: the edges of paper of the mark's own
        // size, paper in a clip that is no rectangle, translucent paper,
        // paper that overprints.
        {"PaperOfTheMarksSizeLeavesIt",
         "0 g 100 100 200 200 re f 1 g 100 100 200 200 re f",
         "<< >>",
         {},
         fz_rect{100, 100, 300, 300}},
        {"PaperInATriangleLeavesTheMark",
         "0 g 100 100 200 200 re f q 150 150 m 300 150 l 150 300 l h W n 1 g 0 0 612 792 re f Q",
         "<< >>",
         {},
         fz_rect{100, 100, 300, 300}},
        {"TranslucentPaperLeavesTheMark",
         "0 g 100 100 200 200 re f /GS0 gs 1 g 0 0 612 792 re f",
         "<< /ExtGState << /GS0 << /ca 0.5 >> >> >>",
         {},
         fz_rect{100, 100, 300, 300}},
        {"PaperInAMultiplyingGroupLeavesTheMark",
         "0 g 100 100 200 200 re f /GS0 gs 1 g 0 0 612 792 re f",
         "<< /ExtGState << /GS0 << /BM /Multiply >> >> >>",
         {},
         fz_rect{100, 100, 300, 300}},
        // Soft masks: black everywhere lets nothing through a luminosity mask;
        // its white part does; an alpha mask lets through any paint.
        masked("BlackLuminosityMaskHidesTheMark", "Luminosity", "0 g 0 0 612 792 re f", kShown),
        masked("WhiteOfALuminosityMaskShows", "Luminosity", "0 g 0 0 612 792 re f 1 g 150 150 50 50 re f",
               fz_rect{20, 20, 200, 200}),
        masked("BlackAlphaMaskShows", "Alpha", "0 g 0 0 612 792 re f", kBoth),
        // A transfer function that turns black to white (MuPDF 1.21 ignores
        // it, poppler applies it).
        {"BlackLuminosityMaskTurnedWhiteShows",
         kAlways + "/GS0 gs 0 g 100 100 200 200 re f",
         "<< /ExtGState << /GS0 << /SMask << /S /Luminosity /G 5 0 R /TR << /FunctionType 2 /Domain [0 1] /C0 [1] "
         "/C1 [0] /N 1 >> >> >> >> >>",
         {stream(maskForm, "0 g 0 0 612 792 re f")},
         kBoth},
    };
}

// Patterns that paint with themselves or with each other, and a Type 3
// glyph that takes the text's colour (MuPDF runs it itself each time)
// drawing a form that shows the glyph again: measured, as the parts a
// reader draws before it gives up.
std::vector<HostilePage> drawingThemselvesPages() {
    const std::string tiling = "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 ";
    const std::string cell = "0 g 0 0 5 5 re f /Pattern cs /P0 scn 5 5 10 10 re f";
    return {
        {"PatternPaintingWithItself",
         "/Pattern cs /P0 scn 100 100 200 200 re f",
         "<< /Pattern << /P0 5 0 R >> >>",
         {stream(tiling + "/Resources << /Pattern << /P0 5 0 R >> >>", cell)},
         fz_rect{100, 100, 300, 300}},
        {"PatternsPaintingWithEachOther",
         "/Pattern cs /P0 scn 100 100 200 200 re f",
         "<< /Pattern << /P0 5 0 R >> >>",
         {stream(tiling + "/Resources << /Pattern << /P0 6 0 R >> >>", cell),
          stream(tiling + "/Resources << /Pattern << /P0 5 0 R >> >>", cell)},
         fz_rect{100, 100, 300, 300}},
        {"Type3GlyphInTheTextsColourDrawingItselfThroughAForm",
         "0 g BT /T3 100 Tf 100 100 Td (a) Tj ET",
         "<< /Font << /T3 5 0 R >> >>",
         {type3Font(6, "<< /XObject << /X0 7 0 R >> /Font << /T3 5 0 R >> >>"),
          stream("", "1000 0 d0 100 100 800 800 re f /X0 Do"),
          stream("/Type /XObject /Subtype /Form /BBox [0 0 1000 1000] /Resources << /Font << /T3 5 0 R >> >>",
                 "BT /T3 300 Tf 400 400 Td (a) Tj ET")},
         fz_rect{110, 110, 190, 190}},
    };
}

struct Table {
    const char* name;
    std::vector<HostilePage> (*pages)();
};

class InkReaderTest : public ::testing::TestWithParam<Table> {};

TEST_P(InkReaderTest, CountsWhatAReaderShows) {
    for (const HostilePage& page : GetParam().pages()) {
        SCOPED_TRACE(page.name);
        const std::string file = pageFile(page);
        if (const char* dir = std::getenv("VORN_INK_FIXTURES"))
            std::ofstream(std::string(dir) + "/" + page.name + ".pdf", std::ios::binary) << file;
        const Outcome got = measure(file);
        ASSERT_FALSE(got.failed) << got.error;
        ASSERT_EQ(got.box.has_value(), page.expected.has_value())
            << "got " << show(got.box) << ", want " << show(page.expected);
        if (!got.box) continue;
        EXPECT_NEAR(got.box->x0, page.expected->x0, 0.5) << show(got.box);
        EXPECT_NEAR(got.box->y0, page.expected->y0, 0.5) << show(got.box);
        EXPECT_NEAR(got.box->x1, page.expected->x1, 0.5) << show(got.box);
        EXPECT_NEAR(got.box->y1, page.expected->y1, 0.5) << show(got.box);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, InkReaderTest,
                         ::testing::Values(Table{"OptionalContent", optionalContentPages},
                                           Table{"PaintedOver", paintedOverPages},
                                           Table{"DrawingThemselves", drawingThemselvesPages}),
                         [](const auto& test) { return std::string(test.param.name); });

// The document measures such pages too, inside the error frames of its own
// (where MuPDF's frames ran out before): the box of the marks, in Fixed.
TEST(InkReaderDocument, MeasuresPagesDrawingThemselves) {
    for (const HostilePage& page : drawingThemselvesPages()) {
        SCOPED_TRACE(page.name);
        const std::string path = ::testing::TempDir() + "vorn-reader-" + std::to_string(::getpid()) + ".pdf";
        std::ofstream(path, std::ios::binary) << pageFile(page);
        vorn::pdf::OpenError error;
        auto doc = vorn::pdf::PdfDocument::open(path, std::nullopt, error);
        std::remove(path.c_str());
        ASSERT_TRUE(doc) << error.message;
        vorn::FixedRect box{};
        ASSERT_EQ(doc->contentsBoundingBox(0, box), vorn::viewer::kOk);
        vorn::FixedRect want{};
        const fz_rect& e = *page.expected;
        ASSERT_TRUE(vorn::pdf::toFixed({e.x0, e.y0, e.x1, e.y1}, want));
        constexpr double kHalfPoint = 0.5 * 65536;
        EXPECT_NEAR(box.left, want.left, kHalfPoint);
        EXPECT_NEAR(box.bottom, want.bottom, kHalfPoint);
        EXPECT_NEAR(box.right, want.right, kHalfPoint);
        EXPECT_NEAR(box.top, want.top, kHalfPoint);
    }
}

}  // namespace
