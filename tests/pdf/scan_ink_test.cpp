// Scanned pages crop as the vector pages they were made from.
//
// Vector pages of text with page numbers, thin rules and full stops are
// rendered at 200 dpi onto paper as scanners deliver it (white, grey with a
// gradient and noise, yellowed with brown ink, dusty), written as JPEG
// (YCbCr and RGB, baseline and progressive, colour and grey) or deflated
// images, one a page (one set of them stored turned and drawn upright),
// and each scan's auto-crop box is compared with its vector page's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/ink/ink_device.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/pdf/scan_fixtures.h"
#include "tests/pdf/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using vorn::fixtures::Encoding;
using vorn::fixtures::Paper;
using vorn::fixtures::ScanOptions;
using vorn::fixtures::TestDocument;
using vorn::fixtures::TestPage;

constexpr double kWidth = 612, kHeight = 792;

// The ink box of page `n`, or nothing where it has no ink.
std::optional<fz_rect> inkBox(fz_context* ctx, pdf_document* doc, int n, const fz_rect* limit) {
    pdf_page* volatile page = nullptr;
    fz_rect box = fz_empty_rect;
    bool volatile found = false;
    fz_try(ctx) {
        page = pdf_load_page(ctx, doc, n);
        found = vorn::pdf::pageInkBox(ctx, page, &box, limit);
    }
    fz_always(ctx) fz_drop_page(ctx, page ? &page->super : nullptr);
    fz_catch(ctx) ADD_FAILURE() << "page " << n + 1 << ": " << fz_caught_message(ctx);
    if (!found) return std::nullopt;
    return box;
}

// The ink box of every page of a file; with a limit, of the marks as far
// as they lie within it.
std::vector<std::optional<fz_rect>> inkBoxes(const std::string& path, const std::optional<fz_rect>& limit = {}) {
    std::vector<std::optional<fz_rect>> boxes;
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_set_warning_callback(ctx, nullptr, nullptr);
    fz_set_error_callback(ctx, nullptr, nullptr);
    pdf_document* volatile doc = nullptr;
    int volatile count = 0;
    fz_try(ctx) {
        doc = pdf_open_document(ctx, path.c_str());
        count = pdf_count_pages(ctx, doc);
    }
    fz_catch(ctx) { ADD_FAILURE() << path << ": " << fz_caught_message(ctx); }
    for (int n = 0; n < count; ++n) boxes.push_back(inkBox(ctx, doc, n, limit ? &*limit : nullptr));
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return boxes;
}

// The auto-crop command's rule, on a Letter page: each edge moves in by
// the largest multiple of 9 pt that leaves at least 9 pt of its margin, the
// left and right edges by that of the narrower side margin.
struct Crop {
    double left, bottom, right, top;
};

double step(double margin) { return std::max(0, (static_cast<int>(margin / 9.0) - 1) * 9); }

Crop autoCrop(const std::optional<fz_rect>& ink) {
    if (!ink) return {0, 0, kWidth, kHeight};
    const double x0 = ink->x0, y0 = ink->y0, x1 = ink->x1, y1 = ink->y1;
    const double side = step(std::min(x0, kWidth - x1));
    return {side, step(y0), kWidth - side, kHeight - step(kHeight - y1)};
}

std::string show(const std::optional<fz_rect>& r) {
    if (!r) return "no ink";
    char text[96];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f %.2f", r->x0, r->y0, r->x1, r->y1);
    return text;
}

struct Variant {
    const char* name;
    ScanOptions options;
};

ScanOptions scan(Paper paper, Encoding encoding, bool colour, std::uint32_t seed) {
    return ScanOptions{.dpi = 200, .colour = colour, .encoding = encoding, .paper = paper, .seed = seed};
}

ScanOptions turned(ScanOptions options) {
    options.turned = true;
    return options;
}

ScanOptions progressive(ScanOptions options) {
    options.progressive = true;
    return options;
}

ScanOptions plainRgb(ScanOptions options) {
    options.plainRgb = true;
    return options;
}

class ScannedPages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(vorn::fixtures::newTempFolder("vorn-scan"));
        ASSERT_FALSE(dir_->empty());
        const std::string vector = (*dir_ / "vector.pdf").string();
        vorn::fixtures::writePdf(vector, vorn::fixtures::textPages(kPages, 8));
        vectorInk_ = new std::vector<std::optional<fz_rect>>(inkBoxes(vector));
        // Grey scans of the first pages only: the same pages.
        const std::string fewer = (*dir_ / "fewer.pdf").string();
        vorn::fixtures::writePdf(fewer, vorn::fixtures::textPages(kGreyPages, 8));
        std::vector<vorn::fixtures::ScanOutput> colour, grey;
        for (const Variant& v : variants())
            (v.options.colour ? colour : grey)
                .push_back({(*dir_ / (std::string(v.name) + ".pdf")).string(), v.options});
        vorn::fixtures::writeScannedPdfs(vector, colour);
        vorn::fixtures::writeScannedPdfs(fewer, grey);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
        delete vectorInk_;
    }

    static std::vector<Variant> variants() {
        using vorn::fixtures::dustyPaper;
        using vorn::fixtures::greyPaper;
        using vorn::fixtures::yellowedPaper;
        return {
            {"white-jpeg", scan(Paper{}, Encoding::kJpeg, true, 1)},
            {"grey-jpeg", scan(greyPaper(), Encoding::kJpeg, true, 2)},
            {"yellowed-jpeg", scan(yellowedPaper(), Encoding::kJpeg, true, 3)},
            {"dusty-jpeg", scan(dustyPaper(), Encoding::kJpeg, true, 4)},
            {"yellowed-rgb-jpeg", plainRgb(scan(yellowedPaper(), Encoding::kJpeg, true, 10))},
            {"grey-grey-jpeg", scan(greyPaper(), Encoding::kJpeg, false, 5)},
            {"grey-turned-jpeg", turned(scan(greyPaper(), Encoding::kJpeg, false, 8))},
            {"grey-progressive-jpeg", progressive(scan(greyPaper(), Encoding::kJpeg, false, 9))},
            {"grey-flate", scan(greyPaper(), Encoding::kFlate, false, 6)},
            {"dusty-flate", scan(dustyPaper(), Encoding::kFlate, false, 7)},
        };
    }

    static std::vector<std::optional<fz_rect>> scanInk(const char* name) {
        return inkBoxes((*dir_ / (std::string(name) + ".pdf")).string());
    }

    static constexpr int kPages = 20;
    static constexpr int kGreyPages = 10;
    static fs::path* dir_;
    static std::vector<std::optional<fz_rect>>* vectorInk_;
};

fs::path* ScannedPages::dir_ = nullptr;
std::vector<std::optional<fz_rect>>* ScannedPages::vectorInk_ = nullptr;

bool sameCrop(const Crop& a, const Crop& b) { return a.left == b.left && a.bottom == b.bottom && a.top == b.top; }

// A clean scan crops as its vector page, on at least 90% of the pages (a
// margin within a pixel of a multiple of 9 pt may fall either way), and its
// ink is the vector ink to within a point: JPEG's ringing and its errors of
// colour do not count. Scans of grey, yellowed or dusty paper crop exactly
// as their clean twin on at least 90% of the pages. No scan is ever more
// than one step off its vector page's crop, or cuts into its ink.
TEST_F(ScannedPages, CropAsTheirVectorPages) {
    const std::vector<std::optional<fz_rect>>& vector = *vectorInk_;
    ASSERT_EQ(vector.size(), static_cast<std::size_t>(kPages));
    const std::vector<std::optional<fz_rect>> clean = scanInk("white-jpeg");
    ASSERT_EQ(clean.size(), vector.size());
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.name);
        const bool isClean = std::string(v.name) == "white-jpeg";
        const std::vector<std::optional<fz_rect>> scanned = scanInk(v.name);
        const int pages = v.options.colour ? kPages : kGreyPages;
        ASSERT_EQ(scanned.size(), static_cast<std::size_t>(pages));
        int same = 0;
        for (int n = 0; n < pages; ++n) {
            SCOPED_TRACE("page " + std::to_string(n + 1) + ": vector " + show(vector[n]) + ", clean scan " +
                         show(clean[n]) + ", scan " + show(scanned[n]));
            ASSERT_TRUE(vector[n] && scanned[n]);
            const Crop want = autoCrop(vector[n]), got = autoCrop(scanned[n]);
            same += sameCrop(isClean ? want : autoCrop(clean[n]), got);
            EXPECT_LE(std::fabs(want.left - got.left), 9);
            EXPECT_LE(std::fabs(want.bottom - got.bottom), 9);
            EXPECT_LE(std::fabs(want.top - got.top), 9);
            // The ink stays inside the crop.
            EXPECT_LE(got.left, vector[n]->x0);
            EXPECT_LE(got.bottom, vector[n]->y0);
            EXPECT_GE(got.right, vector[n]->x1);
            EXPECT_GE(got.top, vector[n]->y1);
            if (isClean) {
                EXPECT_NEAR(scanned[n]->x0, vector[n]->x0, 1);
                EXPECT_NEAR(scanned[n]->y0, vector[n]->y0, 1);
                EXPECT_NEAR(scanned[n]->x1, vector[n]->x1, 1);
                EXPECT_NEAR(scanned[n]->y1, vector[n]->y1, 1);
            }
        }
        EXPECT_GE(same, pages * 9 / 10);
    }
}

// Images as large as a page that are no page of paper count as the ink
// device counts any image: dark paper, a photograph, a JPEG cut short
// (MuPDF decodes its lost half as grey).
TEST(ScannedPage, OfNoPaperCountsWhole) {
    const fs::path dir = vorn::fixtures::newTempFolder("vorn-scan");
    ASSERT_FALSE(dir.empty());
    const std::string vector = (dir / "vector.pdf").string();
    constexpr int kCount = 3;
    vorn::fixtures::writePdf(vector, vorn::fixtures::textPages(kCount, 9));
    ScanOptions cut = scan(Paper{}, Encoding::kJpeg, true, 1);
    cut.cut = true;
    const Paper dark{.left = {120, 120, 120}, .right = {120, 120, 120}};
    const Paper photo{.left = {128, 128, 128}, .right = {128, 128, 128}, .noise = 60};
    vorn::fixtures::writeScannedPdfs(vector, {{(dir / "dark.pdf").string(), scan(dark, Encoding::kJpeg, true, 1)},
                                              {(dir / "photo.pdf").string(), scan(photo, Encoding::kJpeg, true, 1)},
                                              {(dir / "cut.pdf").string(), cut}});
    const auto darkInk = inkBoxes((dir / "dark.pdf").string()), photoInk = inkBoxes((dir / "photo.pdf").string());
    const auto cutInk = inkBoxes((dir / "cut.pdf").string());
    fs::remove_all(dir);
    ASSERT_EQ(darkInk.size(), static_cast<std::size_t>(kCount));
    ASSERT_EQ(photoInk.size(), static_cast<std::size_t>(kCount));
    ASSERT_EQ(cutInk.size(), static_cast<std::size_t>(kCount));
    for (int n = 0; n < kCount; ++n) {
        SCOPED_TRACE("page " + std::to_string(n + 1));
        for (const auto& whole : {darkInk[n], photoInk[n]}) {
            ASSERT_TRUE(whole) << "no ink";
            EXPECT_NEAR(whole->x0, 0, 0.5);
            EXPECT_NEAR(whole->y0, 0, 0.5);
            EXPECT_NEAR(whole->x1, kWidth, 0.5);
            EXPECT_NEAR(whole->y1, kHeight, 0.5);
        }
        ASSERT_TRUE(cutInk[n]) << "no ink";
        EXPECT_NEAR(cutInk[n]->y0, 0, 0.5) << show(cutInk[n]);
    }
}

// A scan shown through a clip, on the page's white: on white paper it has
// only the ink within the clip, that of its vector page as far as it lies
// within (here the left of the page, without the page number); on grey paper
// the strip it shows is itself a mark on the page, as a screenshot on a grey
// background would be, and counts whole.
TEST(ScannedPage, ClippedOnThePage) {
    const fs::path dir = vorn::fixtures::newTempFolder("vorn-scan");
    ASSERT_FALSE(dir.empty());
    const std::string vector = (dir / "vector.pdf").string();
    constexpr int kCount = 3;
    constexpr fz_rect kClip{0, 0, 200, 792};
    vorn::fixtures::writePdf(vector, vorn::fixtures::textPages(kCount, 10));
    ScanOptions white = scan(Paper{}, Encoding::kJpeg, true, 1);
    ScanOptions grey = scan(vorn::fixtures::greyPaper(), Encoding::kJpeg, true, 1);
    white.clip = grey.clip = {kClip.x0, kClip.y0, kClip.x1, kClip.y1};
    const std::string whiteScan = (dir / "white.pdf").string(), greyScan = (dir / "grey.pdf").string();
    vorn::fixtures::writeScannedPdfs(vector, {{whiteScan, white}, {greyScan, grey}});
    const auto want = inkBoxes(vector, kClip), gotWhite = inkBoxes(whiteScan), gotGrey = inkBoxes(greyScan);
    fs::remove_all(dir);
    ASSERT_EQ(want.size(), static_cast<std::size_t>(kCount));
    ASSERT_EQ(gotWhite.size(), static_cast<std::size_t>(kCount));
    ASSERT_EQ(gotGrey.size(), static_cast<std::size_t>(kCount));
    for (int n = 0; n < kCount; ++n) {
        SCOPED_TRACE("page " + std::to_string(n + 1) + ": vector " + show(want[n]) + ", white scan " +
                     show(gotWhite[n]) + ", grey scan " + show(gotGrey[n]));
        ASSERT_TRUE(want[n] && gotWhite[n] && gotGrey[n]);
        EXPECT_NEAR(gotWhite[n]->x0, want[n]->x0, 1);
        EXPECT_NEAR(gotWhite[n]->y0, want[n]->y0, 1);
        EXPECT_NEAR(gotWhite[n]->x1, want[n]->x1, 1);
        EXPECT_NEAR(gotWhite[n]->y1, want[n]->y1, 1);
        EXPECT_NEAR(gotGrey[n]->x0, kClip.x0, 0.5);
        EXPECT_NEAR(gotGrey[n]->y0, kClip.y0, 0.5);
        EXPECT_NEAR(gotGrey[n]->x1, kClip.x1, 0.5);
        EXPECT_NEAR(gotGrey[n]->y1, kClip.y1, 0.5);
    }
}

// Scans of a book through a plain flatbed (paper 246, black 22, a blur of
// half a pixel, noise of 2 levels), at 200 and 300 dpi, with what such scans
// bring: a gutter's shadow of 4 to 15 pt on either long edge, darkening it
// by a third to almost all of the way to black, on every third page along
// only part of it; a scanner lid's frame of 2 to 7 pt, black or grey, on all
// sides or on one or two; the reverse page showing through, mirrored, at 3
// to 10% of the ink's darkness; clusters of one to three specks of dust a
// few points apart; and the plain scan made bilevel (CCITT G4, JBIG2, one
// deflated bit a pixel) at 300 dpi. Every eighth page is blank: its crop is
// the whole page, whatever shadow, frame or reverse page it shows.
class BookScans : public ::testing::TestWithParam<int> {
public:
    struct Figures {
        int same = 0;     // the crop of the vector page
        int oneStep = 0;  // one step off it at most, on some edge
        int more = 0;     // more than one step off
        int whole = 0;    // the whole page kept where the vector page has a crop
        int cut = 0;      // the crop cuts into the vector page's ink
    };

    static void SetUpTestSuite() {
        dir_ = new fs::path(vorn::fixtures::newTempFolder("vorn-book"));
        ASSERT_FALSE(dir_->empty());
        TestDocument book = vorn::fixtures::textPages(kPages, 17);
        for (int n = 7; n < kPages; n += 8) book.pages[n] = TestPage{};
        const std::string vector = (*dir_ / "vector.pdf").string();
        vorn::fixtures::writePdf(vector, book);
        vectorInk_ = new std::vector<std::optional<fz_rect>>(inkBoxes(vector));
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
        delete vectorInk_;
    }

    static std::string path(const std::string& name) { return (*dir_ / (name + ".pdf")).string(); }

    static std::vector<Variant> variants() {
        auto plain = [](double dpi, std::uint32_t seed) {
            ScanOptions o{.dpi = dpi, .colour = false, .paper = vorn::fixtures::scannerPaper(), .seed = seed};
            o.blur = 0.5;
            return o;
        };
        auto with = [](ScanOptions o, auto change) {
            change(o.book);
            return o;
        };
        using Book = vorn::fixtures::BookArtefacts;
        // Light ink (a pencil's grey, 150) with its reverse page showing
        // through: the page's own ink is faint, and still far darker than
        // what shows through.
        ScanOptions light = with(plain(200, 51), [](Book& b) { b.showThrough = {0.03, 0.10}; });
        light.paper.ink = {150, 150, 150};
        ScanOptions g4 = plain(300, 52), jbig2 = plain(300, 53), bits = plain(300, 54);
        g4.encoding = Encoding::kFax;
        jbig2.encoding = Encoding::kJbig2;
        bits.encoding = Encoding::kBits;
        return {
            {"plain 200", plain(200, 41)},
            {"plain 300", plain(300, 42)},
            {"gutter 200", with(plain(200, 43), [](Book& b) { b.gutterWidth = {4, 15}; })},
            {"gutter 300", with(plain(300, 44), [](Book& b) { b.gutterWidth = {4, 15}; })},
            {"frame 200", with(plain(200, 45), [](Book& b) { b.frameWidth = {2, 7}; })},
            {"frame 300", with(plain(300, 46), [](Book& b) { b.frameWidth = {2, 7}; })},
            {"show-through 200", with(plain(200, 47), [](Book& b) { b.showThrough = {0.03, 0.10}; })},
            {"show-through 300", with(plain(300, 48), [](Book& b) { b.showThrough = {0.03, 0.10}; })},
            {"light show-through 200", light},
            {"dust 200", with(plain(200, 49), [](Book& b) { b.dustClusters = 12; })},
            {"dust 300", with(plain(300, 50), [](Book& b) { b.dustClusters = 12; })},
            {"G4 300", g4},
            {"JBIG2 300", jbig2},
            {"1-bit flate 300", bits},
        };
    }

    static Figures compare(const char* name) {
        const std::vector<std::optional<fz_rect>>& vector = *vectorInk_;
        const std::vector<std::optional<fz_rect>> scanned = inkBoxes(path(name));
        Figures f;
        EXPECT_EQ(scanned.size(), vector.size());
        for (std::size_t n = 0; n < std::min(vector.size(), scanned.size()); ++n) {
            SCOPED_TRACE("page " + std::to_string(n + 1) + ": vector " + show(vector[n]) + ", scan " +
                         show(scanned[n]));
            const Crop want = autoCrop(vector[n]), got = autoCrop(scanned[n]);
            const double off = std::max({std::fabs(want.left - got.left), std::fabs(want.bottom - got.bottom),
                                         std::fabs(want.top - got.top)});
            const bool whole = got.left == 0 && got.bottom == 0 && got.top == kHeight;
            const bool cut = vector[n] && (got.left > vector[n]->x0 || got.bottom > vector[n]->y0 ||
                                           got.right < vector[n]->x1 || got.top < vector[n]->y1);
            f.same += off == 0;
            f.oneStep += off > 0 && off <= 9;
            f.more += off > 9;
            f.whole += whole && off > 0;
            f.cut += cut;
            EXPECT_LE(off, 9);
            EXPECT_FALSE(cut);
        }
        return f;
    }

    static constexpr int kPages = 20;
    static fs::path* dir_;
    static std::vector<std::optional<fz_rect>>* vectorInk_;
};

fs::path* BookScans::dir_ = nullptr;
std::vector<std::optional<fz_rect>>* BookScans::vectorInk_ = nullptr;

// Each variant crops as the vector pages on at least 90% of them, never
// more than one step off, never keeping the whole page where the vector
// page has a crop, never cutting its ink. Its figures are printed. A test
// for each variant, so that they run side by side.
TEST_P(BookScans, CropAsTheirVectorPages) {
    const Variant v = variants()[static_cast<std::size_t>(GetParam())];
    vorn::fixtures::writeScannedPdfs((*dir_ / "vector.pdf").string(), {{path(v.name), v.options}});
    const Figures f = compare(v.name);
    std::printf("%-22s %5s %9s %5s %11s %8s  (of %d pages)\n", "variant, dpi", "same", "one step", "more",
                "whole page", "ink cut", kPages);
    std::printf("%-22s %5d %9d %5d %11d %8d\n", v.name, f.same, f.oneStep, f.more, f.whole, f.cut);
    EXPECT_GE(f.same, kPages * 9 / 10);
    EXPECT_EQ(f.whole, 0);
}

INSTANTIATE_TEST_SUITE_P(Variants, BookScans,
                         ::testing::Range(0, static_cast<int>(BookScans::variants().size())),
                         [](const ::testing::TestParamInfo<int>& param) {
                             std::string name = BookScans::variants()[static_cast<std::size_t>(param.param)].name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// What a reader reads stays a mark on a book's scan: a figure that bleeds
// off the edge through the gutter's shadow and the lid's frame, a rule that
// runs from the edge, a short word alone in the corner among dust, a page
// number just inside the frame. Each page crops as its vector page does.
TEST(ScannedPage, MarksAtTheEdgesStayMarks) {
    const fs::path dir = vorn::fixtures::newTempFolder("vorn-scan");
    ASSERT_FALSE(dir.empty());
    auto text = [](TestPage page, double left, double bottom) {
        for (double y = 700; y > bottom; y -= 12) page.line(left, y, 10, "reader margin crop page ink edge mark.");
        return page;
    };
    TestDocument doc;
    doc.page(text(TestPage{}.fill(0, 300, 60, 200), 90, 100));
    doc.page(text(TestPage{}.fill(0, 400, 300, 0.5), 60, 100));
    doc.page(text(TestPage{}.line(30, 30, 9, "on"), 80, 100));
    doc.page(text(TestPage{}.line(300, 22, 9, "7"), 70, 100));
    const std::string vector = (dir / "vector.pdf").string();
    vorn::fixtures::writePdf(vector, doc);
    std::vector<vorn::fixtures::ScanOutput> outputs;
    for (double dpi : {200.0, 300.0}) {
        ScanOptions o{.dpi = dpi, .colour = false, .paper = vorn::fixtures::scannerPaper(), .seed = 60};
        o.blur = 0.5;
        o.book.gutterWidth = {10, 15};
        o.book.frameWidth = {3, 6};
        o.book.frameLevel = 22;
        o.book.dustClusters = 12;
        outputs.push_back({(dir / (std::to_string(static_cast<int>(dpi)) + ".pdf")).string(), o});
    }
    vorn::fixtures::writeScannedPdfs(vector, outputs);
    const auto want = inkBoxes(vector);
    std::vector<std::vector<std::optional<fz_rect>>> got;
    for (const auto& o : outputs) got.push_back(inkBoxes(o.path));
    fs::remove_all(dir);
    ASSERT_EQ(want.size(), doc.pages.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k].size(), want.size());
        for (std::size_t n = 0; n < want.size(); ++n) {
            SCOPED_TRACE(std::to_string(static_cast<int>(outputs[k].options.dpi)) + " dpi, page " +
                         std::to_string(n + 1) + ": vector " + show(want[n]) + ", scan " + show(got[k][n]));
            ASSERT_TRUE(want[n] && got[k][n]);
            const Crop a = autoCrop(want[n]), b = autoCrop(got[k][n]);
            EXPECT_TRUE(sameCrop(a, b));
        }
    }
}

}  // namespace
