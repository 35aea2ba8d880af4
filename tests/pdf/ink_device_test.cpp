// pageInkBox on small one-page documents made in memory.
#include "pdf/ink/ink_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr fz_rect kMedia{0, 0, 300, 400};
constexpr fz_rect kNoCrop{0, 0, 0, 0};

// An image XObject, stored deflated: 8 bits per component in a colour
// space, or a 1-bit image mask (no colour space).
struct TestImage {
    int width = 0, height = 0;
    const char* colorspace = "DeviceGray";  // a name; null for an image mask
    std::string samples = {};               // as the stream holds them, rows from the top
    std::string softMask = {};              // grey samples of the same size, or none
    bool notJpeg = false;                   // samples written as they are, but said to be DCT data
};

// A rectangle of pixels: columns x0 to x1 and rows y0 to y1 (from the top),
// ends excluded.
struct Pixels {
    int x0, y0, x1, y1;
};

// Samples of a w by h image: `ink` inside `dark`, `paper` elsewhere, each
// one pixel's components.
std::string raster(int w, int h, const std::string& paper, const std::string& ink, Pixels dark) {
    std::string out;
    out.reserve(static_cast<size_t>(w) * h * paper.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool in = x >= dark.x0 && x < dark.x1 && y >= dark.y0 && y < dark.y1;
            out += in ? ink : paper;
        }
    }
    return out;
}

// The 1-bit samples of an image mask that paints `set` (a 0 bit paints).
std::string maskRaster(int w, int h, Pixels set) {
    std::string out;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; x += 8) {
            unsigned char byte = 0xff;
            for (int b = 0; b < 8 && x + b < w; ++b) {
                const bool painted = x + b >= set.x0 && x + b < set.x1 && y >= set.y0 && y < set.y1;
                if (painted) byte = static_cast<unsigned char>(byte & ~(0x80 >> b));
            }
            out += static_cast<char>(byte);
        }
    }
    return out;
}

// One pixel's components.
std::string px(std::initializer_list<int> components) {
    std::string out;
    for (int c : components) out += static_cast<char>(c);
    return out;
}

// The pixels of the 40 by 40 images below that are dark. Drawn with
// "q 200 0 0 200 50 100 cm", 5 pt a pixel, such an image covers 50,100 to
// 250,300 and its dark part kDarkPatch.
constexpr Pixels kDarkPixels{10, 5, 30, 20};
constexpr fz_rect kDarkPatch{100, 200, 200, 275};

// A 40 by 40 image in the colour space of `paper`'s size, `ink` in
// kDarkPixels.
TestImage darkPatch(const std::string& paper, const std::string& ink) {
    const char* cs = paper.size() == 1 ? "DeviceGray" : paper.size() == 3 ? "DeviceRGB" : "DeviceCMYK";
    return {.width = 40, .height = 40, .colorspace = cs, .samples = raster(40, 40, paper, ink, kDarkPixels)};
}

// A page to build: its content stream, its boxes and rotation. A standard
// font, Helvetica unless given, is available as /F1, and images as /Im0,
// /Im1 and so on.
struct PageSource {
    const char* content = "";
    fz_rect media = kMedia;
    int rotate = 0;
    fz_rect crop = kNoCrop;                       // an empty box: no CropBox entry
    std::optional<fz_rect> limit = std::nullopt;  // passed to pageInkBox
    const char* font = "Helvetica";
    std::vector<TestImage> images = {};
};

// Allocations larger than this fail, in the tests' contexts.
size_t gAllocationLimit = SIZE_MAX;

void* limitedMalloc(void*, size_t size) { return size > gAllocationLimit ? nullptr : std::malloc(size); }
void* limitedRealloc(void*, void* old, size_t size) {
    return size > gAllocationLimit ? nullptr : std::realloc(old, size);
}
void limitedFree(void*, void* p) { std::free(p); }
fz_alloc_context kLimitedAllocator = {nullptr, limitedMalloc, limitedRealloc, limitedFree};

class InkBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = fz_new_context(&kLimitedAllocator, nullptr, FZ_STORE_DEFAULT);
        ASSERT_NE(ctx_, nullptr);
        fz_set_warning_callback(ctx_, nullptr, nullptr);
    }

    void TearDown() override {
        if (doc_) pdf_drop_document(ctx_, doc_);
        fz_drop_context(ctx_);
    }

    // Adds an image XObject and returns it; `samples` are deflated unless
    // `asDct`. May raise.
    static pdf_obj* addImage(fz_context* ctx, pdf_document* doc, int w, int h, const char* cs,
                             const std::string& samples, bool asDct, pdf_obj* softMask) {
        pdf_obj* volatile dict = nullptr;
        unsigned char* volatile deflated = nullptr;
        fz_buffer* volatile buffer = nullptr;
        pdf_obj* volatile image = nullptr;
        fz_try(ctx) {
            dict = pdf_new_dict(ctx, doc, 8);
            pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
            pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Image));
            pdf_dict_put_int(ctx, dict, PDF_NAME(Width), w);
            pdf_dict_put_int(ctx, dict, PDF_NAME(Height), h);
            if (cs) {
                pdf_dict_put_name(ctx, dict, PDF_NAME(ColorSpace), cs);
                pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), 8);
            } else {
                pdf_dict_put_bool(ctx, dict, PDF_NAME(ImageMask), 1);
                pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), 1);
            }
            if (softMask) pdf_dict_put(ctx, dict, PDF_NAME(SMask), softMask);
            const auto* data = reinterpret_cast<const unsigned char*>(samples.data());
            if (asDct) {
                pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(DCTDecode));
                buffer = fz_new_buffer_from_copied_data(ctx, data, samples.size());
            } else {
                size_t length = 0;
                deflated = fz_new_deflated_data(ctx, &length, data, samples.size(), FZ_DEFLATE_DEFAULT);
                pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
                buffer = fz_new_buffer_from_copied_data(ctx, deflated, length);
            }
            image = pdf_add_stream(ctx, doc, buffer, dict, 1);
        }
        fz_always(ctx) {
            fz_drop_buffer(ctx, buffer);
            fz_free(ctx, deflated);
            pdf_drop_obj(ctx, dict);
        }
        fz_catch(ctx) { fz_rethrow(ctx); }
        return image;
    }

    // Adds the images of `source` to `resources` as /Im0, /Im1... May raise.
    static void addImages(fz_context* ctx, pdf_document* doc, const PageSource& source, pdf_obj* resources) {
        pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 4);
        const int count = static_cast<int>(source.images.size());
        for (int i = 0; i < count; ++i) {
            const TestImage& image = source.images[i];
            pdf_obj* volatile softMask = nullptr;
            fz_try(ctx) {
                if (!image.softMask.empty())
                    softMask =
                        addImage(ctx, doc, image.width, image.height, "DeviceGray", image.softMask, false, nullptr);
                char name[16];
                std::snprintf(name, sizeof name, "Im%d", i);
                pdf_dict_puts_drop(ctx, xobjects, name,
                                   addImage(ctx, doc, image.width, image.height, image.colorspace, image.samples,
                                            image.notJpeg, softMask));
            }
            fz_always(ctx) { pdf_drop_obj(ctx, softMask); }
            fz_catch(ctx) { fz_rethrow(ctx); }
        }
    }

    // Adds a page of `source` at the end of doc. May raise.
    static void addPage(fz_context* ctx, pdf_document* doc, const PageSource& source) {
        const char* content = source.content;
        const bool hasCrop = !fz_is_empty_rect(source.crop);
        fz_font* volatile font = nullptr;
        pdf_obj* volatile resources = nullptr;
        fz_buffer* volatile buffer = nullptr;
        pdf_obj* volatile page = nullptr;
        fz_try(ctx) {
            font = fz_new_base14_font(ctx, source.font);
            resources = pdf_new_dict(ctx, doc, 1);
            pdf_obj* fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
            pdf_dict_puts_drop(ctx, fonts, "F1", pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN));
            if (!source.images.empty()) addImages(ctx, doc, source, resources);
            buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(content),
                                                    std::strlen(content));
            page = pdf_add_page(ctx, doc, source.media, source.rotate, resources, buffer);
            if (hasCrop) pdf_dict_put_rect(ctx, page, PDF_NAME(CropBox), source.crop);
            pdf_insert_page(ctx, doc, -1, page);
        }
        fz_always(ctx) {
            pdf_drop_obj(ctx, page);
            fz_drop_buffer(ctx, buffer);
            pdf_drop_obj(ctx, resources);
            fz_drop_font(ctx, font);
        }
        fz_catch(ctx) { fz_rethrow(ctx); }
    }

    // Makes a document of these pages; the test owns it from then on.
    void build(const std::vector<PageSource>& sources) {
        pdf_document* volatile doc = nullptr;
        bool volatile failed = false;
        fz_try(ctx_) {
            doc = pdf_create_document(ctx_);
            for (const PageSource& source : sources) addPage(ctx_, doc, source);
        }
        fz_catch(ctx_) {
            pdf_drop_document(ctx_, doc);
            failed = true;
        }
        ASSERT_FALSE(failed) << fz_caught_message(ctx_);
        doc_ = doc;
    }

    void build(const PageSource& source) { build(std::vector<PageSource>{source}); }

    // pageInkBox of a page, or nothing when it finds no marks.
    std::optional<fz_rect> inkBox(const std::optional<fz_rect>& limit = std::nullopt, int number = 0,
                                  vorn::pdf::GlyphBoxCache* cache = nullptr) {
        pdf_page* volatile page = nullptr;
        fz_rect box = fz_empty_rect;
        bool volatile found = false;
        bool volatile failed = false;
        fz_try(ctx_) {
            page = pdf_load_page(ctx_, doc_, number);
            found = vorn::pdf::pageInkBox(ctx_, page, &box, limit ? &*limit : nullptr, cache);
        }
        fz_always(ctx_) { fz_drop_page(ctx_, page ? &page->super : nullptr); }
        fz_catch(ctx_) { failed = true; }
        if (failed) {
            ADD_FAILURE() << fz_caught_message(ctx_);
            return std::nullopt;
        }
        if (!found) return std::nullopt;
        return box;
    }

    // The ink a rendering of the page shows, at 8 pixels per point, mapped
    // back to default user space: an independent measure of the marks.
    std::optional<fz_rect> renderedInk() {
        constexpr float kScale = 8;
        pdf_page* volatile page = nullptr;
        fz_pixmap* volatile pix = nullptr;
        fz_device* volatile dev = nullptr;
        fz_rect ink = fz_empty_rect;
        bool volatile failed = false;
        fz_try(ctx_) {
            page = pdf_load_page(ctx_, doc_, 0);
            fz_rect bounds;
            fz_matrix pageCtm;
            pdf_page_transform(ctx_, page, &bounds, &pageCtm);
            const fz_matrix toPixels = fz_concat(pageCtm, fz_scale(kScale, kScale));
            const fz_irect area = fz_round_rect(fz_transform_rect(bounds, toPixels));
            pix = fz_new_pixmap_with_bbox(ctx_, fz_device_gray(ctx_), area, nullptr, 0);
            fz_clear_pixmap_with_value(ctx_, pix, 255);
            dev = fz_new_draw_device(ctx_, fz_scale(kScale, kScale), pix);
            pdf_run_page_contents(ctx_, page, dev, fz_identity, nullptr);
            fz_close_device(ctx_, dev);
            const int w = fz_pixmap_width(ctx_, pix);
            const int h = fz_pixmap_height(ctx_, pix);
            const int stride = static_cast<int>(fz_pixmap_stride(ctx_, pix));
            const unsigned char* samples = fz_pixmap_samples(ctx_, pix);
            fz_rect pixels = fz_empty_rect;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    if (samples[y * stride + x] == 255) continue;
                    const auto px = static_cast<float>(area.x0 + x);
                    const auto py = static_cast<float>(area.y0 + y);
                    pixels = fz_union_rect(pixels, fz_make_rect(px, py, px + 1, py + 1));
                }
            }
            if (!fz_is_empty_rect(pixels)) ink = fz_transform_rect(pixels, fz_invert_matrix(toPixels));
        }
        fz_always(ctx_) {
            fz_drop_device(ctx_, dev);
            fz_drop_pixmap(ctx_, pix);
            fz_drop_page(ctx_, page ? &page->super : nullptr);
        }
        fz_catch(ctx_) { failed = true; }
        if (failed) {
            ADD_FAILURE() << fz_caught_message(ctx_);
            return std::nullopt;
        }
        if (fz_is_empty_rect(ink)) return std::nullopt;
        return ink;
    }

    fz_context* ctx_ = nullptr;
    pdf_document* doc_ = nullptr;
};

std::string show(const std::optional<fz_rect>& r) {
    if (!r) return "none";
    return std::to_string(r->x0) + " " + std::to_string(r->y0) + " " + std::to_string(r->x1) + " " +
           std::to_string(r->y1);
}

void expectNear(const std::optional<fz_rect>& actual, const std::optional<fz_rect>& expected, float tolerance) {
    ASSERT_EQ(actual.has_value(), expected.has_value()) << "got " << show(actual) << ", want " << show(expected);
    if (!actual) return;
    EXPECT_NEAR(actual->x0, expected->x0, tolerance) << show(actual);
    EXPECT_NEAR(actual->y0, expected->y0, tolerance) << show(actual);
    EXPECT_NEAR(actual->x1, expected->x1, tolerance) << show(actual);
    EXPECT_NEAR(actual->y1, expected->y1, tolerance) << show(actual);
}

struct Case {
    const char* name;
    PageSource page;
    std::optional<fz_rect> expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class InkBoxCase : public InkBoxTest, public ::testing::WithParamInterface<Case> {};

TEST_P(InkBoxCase, FindsTheMarks) {
    ASSERT_NO_FATAL_FAILURE(build(GetParam().page));
    expectNear(inkBox(GetParam().page.limit), GetParam().expected, 0.01f);
}

const Case kCases[] = {
    {"FilledRectangle", {.content = "0 0 1 rg 50 60 100 40 re f"}, fz_rect{50, 60, 150, 100}},
    {"WhitePaintIsPaper",
     {.content = "1 g 0 0 300 400 re f 0 0 0 0 k 10 10 50 50 re f "
                 "1 1 1 RG 4 w 0 200 m 300 200 l S 0 g 120 130 10 5 re f"},
     fz_rect{120, 130, 130, 135}},
    {"ClipLimitsTheMark", {.content = "q 100 100 50 50 re W n 0 g 0 0 300 400 re f Q"}, fz_rect{100, 100, 150, 150}},
    // The stock bbox device grows this rule by miter limit x width all round.
    {"HorizontalRuleHasItsRealExtent",
     {.content = "0 G 0.8 w 10 M 50 200 m 250 200 l S"},
     fz_rect{50, 199.6f, 250, 200.4f}},
    {"SquareCapsReachPastTheEnds", {.content = "0 G 2 w 2 J 50 200 m 250 200 l S"}, fz_rect{49, 199, 251, 201}},
    {"MiterJoinReachesTheCorner",
     {.content = "0 G 10 w 0 j 10 M 50 50 m 150 50 l 150 150 l S"},
     fz_rect{50, 45, 155, 150}},
    // At this sharp angle the miter would be 10 widths long: bevelled instead.
    {"JoinBeyondTheMiterLimitIsBevelled",
     {.content = "0 G 2 w 0 j 1.5 M 50 100 m 150 110 l 50 120 l S"},
     fz_rect{49.9005f, 99.0050f, 150.0995f, 120.9950f}},
    // A fill of no area paints nothing; a stroke of no width, the thinnest
    // line the device can draw, is a mark.
    {"FillOfNoAreaIsNoMark",
     {.content = "0 g 100 100 m 200 100 l 150 100 l f 60 50 0 80 re f 10 300 5 5 re f"},
     fz_rect{10, 300, 15, 305}},
    {"HairlineIsAMark", {.content = "0 G 0 w 50 100 m 250 100 l S"}, fz_rect{50, 100, 250, 100}},
    {"InvisibleTextIsNoMark", {.content = "BT 3 Tr /F1 20 Tf 100 200 Td (Hidden) Tj ET"}, std::nullopt},
    {"EmptyPageHasNoMarks", {.content = ""}, std::nullopt},
    {"RotatedPageKeepsUserSpace", {.content = "0 g 50 60 100 40 re f", .rotate = 90}, fz_rect{50, 60, 150, 100}},
    {"MarksOutsideTheCropBoxCount",
     {.content = "0 g 10 10 20 20 re f 250 350 20 20 re f", .crop = fz_rect{100, 100, 200, 200}},
     fz_rect{10, 10, 270, 370}},
    // Each mark is limited on its own: the one wholly outside is no mark.
    {"LimitCutsEachMark",
     {.content = "0 g 10 10 20 20 re f 250 390 20 20 re f 350 350 20 20 re f", .limit = fz_rect{0, 0, 300, 400}},
     fz_rect{10, 10, 270, 400}},
    // Images count by their pixels that show on paper, not by their
    // rectangle: scans have wide white borders.
    {"ImageCountsByItsDarkPixels",
     {.content = "q 200 0 0 200 50 100 cm /Im0 Do Q", .images = {darkPatch(px({255}), px({0}))}},
     kDarkPatch},
    {"NearWhitePixelsArePaper",
     {.content = "q 200 0 0 200 50 100 cm /Im0 Do Q", .images = {darkPatch(px({251}), px({249}))}},
     kDarkPatch},
    {"NearWhiteImageIsNoMark",
     {.content = "q 200 0 0 200 50 100 cm /Im0 Do Q", .images = {darkPatch(px({252}), px({250}))}},
     std::nullopt},
    {"RgbPixelDarkInOneComponent",
     {.content = "q 200 0 0 200 50 100 cm /Im0 Do Q", .images = {darkPatch(px({255, 255, 255}), px({255, 255, 200}))}},
     kDarkPatch},
    {"CmykImage",
     {.content = "q 200 0 0 200 50 100 cm /Im0 Do Q", .images = {darkPatch(px({0, 0, 0, 0}), px({0, 0, 0, 128}))}},
     kDarkPatch},
    {"ImageMaskPaintsItsSetPixels",
     {.content = "0 0 1 rg q 200 0 0 200 50 100 cm /Im0 Do Q",
      .images = {TestImage{
          .width = 40, .height = 40, .colorspace = nullptr, .samples = maskRaster(40, 40, kDarkPixels)}}},
     kDarkPatch},
    {"ImageMaskInWhiteIsNoMark",
     {.content = "1 g q 200 0 0 200 50 100 cm /Im0 Do Q",
      .images = {TestImage{
          .width = 40, .height = 40, .colorspace = nullptr, .samples = maskRaster(40, 40, kDarkPixels)}}},
     std::nullopt},
    {"SoftMaskHidesPixels",
     {.content = "q 200 0 0 200 50 100 cm /Im0 Do Q",
      .images = {TestImage{.width = 40,
                           .height = 40,
                           .samples = raster(40, 40, px({0}), px({0}), kDarkPixels),
                           .softMask = raster(40, 40, px({0}), px({255}), kDarkPixels)}}},
     kDarkPatch},
    // A quarter turn: the image's top row is on its right.
    {"RotatedImage",
     {.content = "q 0 200 -200 0 250 100 cm /Im0 Do Q", .images = {darkPatch(px({255}), px({0}))}},
     fz_rect{75, 150, 150, 250}},
    {"ClipOverTheImagesPaperIsNoMark",
     {.content = "q 50 100 40 200 re W n 200 0 0 200 50 100 cm /Im0 Do Q", .images = {darkPatch(px({255}), px({0}))}},
     std::nullopt},
    {"ClipCutsTheImagesInk",
     {.content = "q 50 100 100 200 re W n 200 0 0 200 50 100 cm /Im0 Do Q", .images = {darkPatch(px({255}), px({0}))}},
     fz_rect{100, 200, 150, 275}},
    // What cannot be decoded counts whole (this one decodes as black).
    {"UnreadableImageCountsWhole",
     {.content = "q 200 0 0 200 50 100 cm /Im0 Do Q",
      .images = {TestImage{.width = 40, .height = 40, .samples = "not a JPEG", .notJpeg = true}}},
     fz_rect{50, 100, 250, 300}},
    {"OriginAwayFromZero",
     {.content = "0 g 120 -180 10 10 re f", .media = fz_rect{100, -200, 400, 200}},
     fz_rect{120, -180, 130, -170}},
};

INSTANTIATE_TEST_SUITE_P(Pages, InkBoxCase, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Large images are decoded at a reduced size: each edge stays within half a
// point of the image's own pixels.
TEST_F(InkBoxTest, ReducedImageStaysWithinHalfAPoint) {
    struct Reduced {
        const char* name;
        int width, height;
        const char* content;
        Pixels dark;
        fz_rect exact;
    };
    const Reduced cases[] = {
        // A Letter page scanned at 300 dpi, 0.24 pt a pixel.
        {"ScannedPage",
         2550,
         3300,
         "q 612 0 0 792 0 0 cm /Im0 Do Q",
         {301, 451, 2251, 3001},
         fz_rect{72.24f, 71.76f, 540.24f, 683.76f}},
        // 16 pixels a point.
        {"SmallOnThePage",
         1600,
         1600,
         "q 100 0 0 100 100 100 cm /Im0 Do Q",
         {333, 97, 1291, 1403},
         fz_rect{120.8125f, 112.3125f, 180.6875f, 193.9375f}},
    };
    for (const Reduced& c : cases) {
        SCOPED_TRACE(c.name);
        if (doc_) pdf_drop_document(ctx_, doc_);
        doc_ = nullptr;
        const TestImage image{
            .width = c.width, .height = c.height, .samples = raster(c.width, c.height, px({253}), px({90}), c.dark)};
        ASSERT_NO_FATAL_FAILURE(build({.content = c.content, .media = fz_rect{0, 0, 612, 792}, .images = {image}}));
        expectNear(inkBox(), c.exact, 0.5f);
    }
}

// An image that cannot be decoded (here: not enough memory for it) counts
// as its whole rectangle; decoded, it is one dark spot.
TEST_F(InkBoxTest, ImageThatCannotBeDecodedCountsWhole) {
    const int n = 3000;  // reduced, still 140 kB of pixels
    const TestImage image{
        .width = n, .height = n, .samples = raster(n, n, px({255}), px({0}), {1488, 1488, 1512, 1512})};
    ASSERT_NO_FATAL_FAILURE(build({.content = "q 100 0 0 100 100 100 cm /Im0 Do Q", .images = {image}}));
    gAllocationLimit = 64 << 10;
    const std::optional<fz_rect> failed = inkBox();
    gAllocationLimit = SIZE_MAX;
    expectNear(failed, fz_rect{100, 100, 200, 200}, 0.01f);
    expectNear(inkBox(), fz_rect{149.6f, 149.6f, 150.4f, 150.4f}, 0.5f);
}

// A large image is let go of from MuPDF's store once its page is measured
// (a scanned book would fill the store of every process measuring it);
// a small one, a logo on every page, stays.
TEST_F(InkBoxTest, ALargeImageIsNotKeptOnceMeasured) {
    auto noise = [](int n) {
        std::string samples(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), '\0');
        std::uint32_t state = 12345;
        for (char& c : samples) {
            state = state * 1664525u + 1013904223u;
            c = static_cast<char>(state >> 24);
        }
        return samples;
    };
    const TestImage large{.width = 800, .height = 800, .samples = noise(800)};  // 640 kB as the file holds it
    const TestImage small{.width = 8, .height = 8, .samples = noise(8)};
    ASSERT_NO_FATAL_FAILURE(build({.content = "q 100 0 0 100 100 100 cm /Im0 Do Q q 10 0 0 10 300 300 cm /Im1 Do Q",
                                   .images = {large, small}}));
    ASSERT_TRUE(inkBox().has_value());
    pdf_obj* xobjects = pdf_dict_getp(ctx_, pdf_lookup_page_obj(ctx_, doc_, 0), "Resources/XObject");
    auto kept = [&](const char* name) {
        auto* image = static_cast<fz_image*>(pdf_find_item(ctx_, fz_drop_image_imp, pdf_dict_gets(ctx_, xobjects, name)));
        fz_drop_image(ctx_, image);
        return image != nullptr;
    };
    EXPECT_FALSE(kept("Im0"));
    EXPECT_TRUE(kept("Im1"));
}

// Glyphs count by their outlines, each limited by the clip: the box matches
// what a rendering shows (the stock bbox device would be a point wider on
// every side, and would keep the clipped-off glyph).
TEST_F(InkBoxTest, TextCountsByGlyphOutlines) {
    const char* const contents[] = {
        "0 g BT /F1 24 Tf 60 200 Td (Typography) Tj ET",
        "q 0 0 130 400 re W n 0 g BT /F1 20 Tf 100 200 Td (I      I) Tj ET Q",
    };
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        if (doc_) pdf_drop_document(ctx_, doc_);
        doc_ = nullptr;
        ASSERT_NO_FATAL_FAILURE(build({.content = content}));
        const std::optional<fz_rect> rendered = renderedInk();
        ASSERT_TRUE(rendered.has_value());
        expectNear(inkBox(), rendered, 0.25f);
    }
}

// Glyph boxes kept from page to page stay with their font: after the pages
// of all the other fonts, and once more after them all, each page measures
// as it does on its own.
TEST_F(InkBoxTest, KeptGlyphBoxesStayWithTheirFont) {
    const char* const fonts[] = {
        "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
        "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
        "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
        "Symbol",      "ZapfDingbats",
    };
    std::vector<PageSource> pages;
    for (const char* font : fonts)
        pages.push_back({.content = "0 g BT /F1 30 Tf 40 200 Td (Wafer {j}) Tj ET", .font = font});
    ASSERT_NO_FATAL_FAILURE(build(pages));
    const int count = static_cast<int>(pages.size());
    std::vector<std::optional<fz_rect>> alone;
    for (int page = 0; page < count; ++page) alone.push_back(inkBox(std::nullopt, page));
    ASSERT_TRUE(alone[0].has_value());
    ASSERT_NE(show(alone[0]), show(alone[8])) << "Courier and Times measure alike";

    vorn::pdf::GlyphBoxCache* volatile cache = nullptr;
    fz_try(ctx_) { cache = vorn::pdf::newGlyphBoxCache(ctx_); }
    fz_catch(ctx_) { FAIL() << fz_caught_message(ctx_); }
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < count; ++i) {
            const int page = pass == 0 ? i : count - 1 - i;
            SCOPED_TRACE(fonts[page]);
            expectNear(inkBox(std::nullopt, page, cache), alone[page], 0);
        }
    }
    vorn::pdf::dropGlyphBoxCache(ctx_, cache);
}

}  // namespace
