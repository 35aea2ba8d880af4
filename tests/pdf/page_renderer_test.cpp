// The viewer's renderer: the picture it draws of a turned page with its
// boxes, and pages meant to break it: the hostile pages of
// hostile_pages.h and every whole file fuzzing found a fault with
// (tests/fuzz/regressions/file). Each page is drawn, or refused with a
// message that names it; none crashes the renderer, hangs it or leaves it
// unable to draw the next.
#include "pdf/picture/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
}

#include "pdf/document/pdf_document.h"
#include "tests/pdf/hostile_pages.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/pdf/temp_folder.h"

namespace {

using vorn::FixedRect;
using vorn::fixtures::HostilePage;
using vorn::fixtures::RefusedPage;
using vorn::pdf::OpenError;
using vorn::pdf::PageRenderer;
using vorn::pdf::PdfDocument;
using vorn::pdf::RenderedPage;
using vorn::pdf::RenderRequest;

// A file as vorn view has it: the viewer's document, which gives the boxes,
// and a renderer of its own, opened again from it.
struct Viewed {
    std::unique_ptr<PdfDocument> document;
    std::unique_ptr<PageRenderer> renderer;
    std::string error;  // why it could not be opened
};

Viewed view(const std::string& path) {
    Viewed v;
    OpenError error;
    v.document = PdfDocument::open(path, std::nullopt, error);
    if (v.document) {
        auto own = v.document->openAgain({}, error);
        if (own) v.renderer = std::make_unique<PageRenderer>(std::move(own));
    }
    v.error = error.message;
    return v;
}

// The page's boxes as the viewer gives them to its renderers.
RenderRequest requestFor(PdfDocument& document, int page, bool showMedia, double scale = 1) {
    RenderRequest request{page, {}, {}, scale, showMedia};
    if (document.mediaBox(page, request.media) != vorn::pdf::kOk) request.media = {};
    if (document.cropBox(page, request.crop) != vorn::pdf::kOk) request.crop = request.media;
    return request;
}

// A picture decoded from PNG, one byte a channel.
struct Picture {
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> samples;
    std::string error;  // not a picture

    // Channel c of the pixel (grey pictures have one, for all three).
    int at(int x, int y, int c) const {
        return samples[static_cast<std::size_t>((y * width + x) * channels + (channels == 1 ? 0 : c))];
    }
};

Picture decode(const std::string& png) {
    Picture out;
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) return out.error = "no context", out;
    fz_buffer* volatile buffer = nullptr;
    fz_image* volatile image = nullptr;
    fz_pixmap* volatile pix = nullptr;
    bool volatile failed = false;
    fz_try(ctx) {
        buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(png.data()), png.size());
        image = fz_new_image_from_buffer(ctx, buffer);
        pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
    }
    fz_catch(ctx) failed = true;
    if (failed) {
        out.error = fz_caught_message(ctx);
    } else if (fz_pixmap_alpha(ctx, pix)) {
        out.error = "the picture has an alpha channel";
    } else {
        out.width = fz_pixmap_width(ctx, pix);
        out.height = fz_pixmap_height(ctx, pix);
        out.channels = fz_pixmap_components(ctx, pix);
        const unsigned char* samples = fz_pixmap_samples(ctx, pix);
        const std::ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
        for (int y = 0; y < out.height; ++y)
            out.samples.insert(out.samples.end(), samples + y * stride,
                               samples + y * stride + out.width * out.channels);
    }
    fz_drop_pixmap(ctx, pix);
    fz_drop_image(ctx, image);
    fz_drop_buffer(ctx, buffer);
    fz_drop_context(ctx);
    return out;
}

// What must hold of any drawing: a picture of the size the renderer says,
// or a message for a person that names the page.
std::optional<Picture> drawnOrRefused(PageRenderer& renderer, const RenderRequest& request) {
    RenderedPage page;
    std::string message;
    const std::string which = "page " + std::to_string(request.page + 1);
    if (!renderer.render(request, page, message)) {
        EXPECT_NE(message.find(which), std::string::npos) << message;
        return std::nullopt;
    }
    EXPECT_EQ(message, "");
    Picture picture = decode(page.png);
    EXPECT_EQ(picture.error, "") << which;
    EXPECT_EQ(picture.width, page.width) << which;
    EXPECT_EQ(picture.height, page.height) << which;
    EXPECT_TRUE(page.width >= 1 && page.width <= PageRenderer::kMaxSide) << page.width;
    EXPECT_TRUE(page.height >= 1 && page.height <= PageRenderer::kMaxSide) << page.height;
    return picture;
}

class PageRendererTest : public vorn::fixtures::TempFolderTest {
protected:
    PageRendererTest() : TempFolderTest("vorn-render") {}
};

// A wide page turned a quarter, a square of ink inside the crop box asked
// for and outside the file's own: drawn tall, the crop box alone, or the
// whole media box with the rest dimmed to three fifths (white to 153), the
// crop box outlined in red just outside it and the media box in dark grey
// on the picture's edge.
TEST_F(PageRendererTest, DrawsTheTurnedPageThroughTheBoxesAsked) {
    using vorn::fixtures::TestDocument;
    using vorn::fixtures::TestPage;
    const std::string file = path("in.pdf");
    vorn::fixtures::writePdf(
        file, TestDocument().page(
                  TestPage().media({0, 0, 600, 300}).crop({0, 0, 50, 50}).rotated(90).fill(150, 100, 20, 20)));
    Viewed v = view(file);
    ASSERT_TRUE(v.renderer) << v.error;
    EXPECT_EQ(v.renderer->rotation(0), 90);
    auto box = [](double l, double b, double r, double t) {
        FixedRect f{};
        EXPECT_TRUE(vorn::pdf::fixedFromPoints(l, f.left) && vorn::pdf::fixedFromPoints(b, f.bottom) &&
                    vorn::pdf::fixedFromPoints(r, f.right) && vorn::pdf::fixedFromPoints(t, f.top));
        return f;
    };
    RenderRequest request{0, box(0, 0, 600, 300), box(100, 50, 300, 150), 1, false};
    auto pixel = [](const Picture& p, int x, int y) {
        return std::vector<int>{p.at(x, y, 0), p.at(x, y, 1), p.at(x, y, 2)};
    };
    using Rgb = std::vector<int>;

    // Turned clockwise: user space (x, y) falls at (y, x), less the corner.
    const std::optional<Picture> crop = drawnOrRefused(*v.renderer, request);
    ASSERT_TRUE(crop);
    ASSERT_EQ(crop->width, 100);
    ASSERT_EQ(crop->height, 200);
    EXPECT_EQ(pixel(*crop, 60, 60), (Rgb{0, 0, 0}));  // the square
    EXPECT_EQ(pixel(*crop, 10, 10), (Rgb{255, 255, 255}));

    request.showMedia = true;
    request.scale = 0.5;
    const std::optional<Picture> media = drawnOrRefused(*v.renderer, request);
    ASSERT_TRUE(media);
    ASSERT_EQ(media->width, 150);
    ASSERT_EQ(media->height, 300);
    EXPECT_EQ(pixel(*media, 55, 80), (Rgb{0, 0, 0}));         // the square
    EXPECT_EQ(pixel(*media, 50, 120), (Rgb{255, 255, 255}));  // the rest of the crop box
    EXPECT_EQ(pixel(*media, 50, 250), (Rgb{153, 153, 153}));  // outside it
    EXPECT_EQ(pixel(*media, 10, 100), (Rgb{153, 153, 153}));
    EXPECT_EQ(pixel(*media, 50, 48), (Rgb{230, 0, 0}));   // just outside its edge at x = 100 pt
    EXPECT_EQ(pixel(*media, 76, 100), (Rgb{230, 0, 0}));  // and at y = 150 pt
    EXPECT_EQ(pixel(*media, 0, 150), (Rgb{64, 64, 64}));  // the media box's edge
    EXPECT_EQ(pixel(*media, 149, 299), (Rgb{64, 64, 64}));
}

// A renderer draws each hostile page, or refuses it with a message (MuPDF
// gives up on forms nested a hundred deep), as the page on screen and as a
// thumbnail with its media box; where a page drawn has ink, the picture
// has some in the ink's box.
class PageRendererHostileTest : public PageRendererTest, public ::testing::WithParamInterface<HostilePage> {};

TEST_P(PageRendererHostileTest, DrawsThePageOrSaysWhyNot) {
    const HostilePage& page = GetParam();
    const std::string file = path("page.pdf");
    vorn::fixtures::writeFile(file, vorn::fixtures::pageFile(page));
    Viewed v = view(file);
    ASSERT_TRUE(v.renderer) << v.error;
    const struct {
        bool showMedia;
        double scale;
        int width, height;
    } drawings[] = {{false, 1, 612, 792}, {true, 0.25, 153, 198}};
    for (const auto& d : drawings) {
        SCOPED_TRACE(d.showMedia ? "with the media box" : "the crop box");
        const std::optional<Picture> picture =
            drawnOrRefused(*v.renderer, requestFor(*v.document, 0, d.showMedia, d.scale));
        if (!picture) continue;
        EXPECT_EQ(picture->width, d.width);
        EXPECT_EQ(picture->height, d.height);
        if (!page.expected || d.showMedia) continue;
        // The ink's box in pixels, y down, on the page.
        const fz_rect& ink = *page.expected;
        const int x0 = std::max(0, static_cast<int>(ink.x0)), x1 = std::min(612, static_cast<int>(ink.x1 + 1));
        const int y0 = std::max(0, static_cast<int>(792 - ink.y1)), y1 = std::min(792, static_cast<int>(793 - ink.y0));
        bool inked = false;
        for (int y = y0; y < y1 && !inked; ++y)
            for (int x = x0; x < x1 && !inked; ++x) inked = picture->at(x, y, 0) < 200;
        EXPECT_TRUE(inked) << "nothing drawn in the ink's box";
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, PageRendererHostileTest, ::testing::ValuesIn(vorn::fixtures::hostilePages()),
                         [](const auto& test) { return std::string(test.param.name); });

// Pages where MuPDF gives up are refused with its error, each time they
// are asked for, and the renderer goes on drawing.
TEST_F(PageRendererTest, RefusesThePagesMuPDFGivesUpOn) {
    for (const RefusedPage& c : vorn::fixtures::refusedPages()) {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".pdf");
        vorn::fixtures::writeFile(file, vorn::fixtures::pageFile(c.page));
        Viewed v = view(file);
        ASSERT_TRUE(v.renderer) << v.error;
        EXPECT_EQ(v.renderer->rotation(0), 0);
        for (const bool showMedia : {false, true, false}) {
            RenderedPage drawn;
            std::string message;
            EXPECT_FALSE(v.renderer->render(requestFor(*v.document, 0, showMedia), drawn, message));
            EXPECT_EQ(message.rfind("cannot draw page 1: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.error), std::string::npos) << message;
        }
    }
}

// Every file fuzzing found a fault with: each page drawn by the renderer
// as the viewer asks for it, or refused with a message; a file the viewer
// cannot open is said why.
class PageRendererFindingsTest : public ::testing::TestWithParam<std::string> {};

std::vector<std::string> fileFindings() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(VORN_FUZZ_FILE_FINDINGS))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST_P(PageRendererFindingsTest, DrawsEachPageOrSaysWhyNot) {
    Viewed v = view(GetParam());
    if (!v.document) {
        EXPECT_NE(v.error, "");
        return;
    }
    ASSERT_TRUE(v.renderer) << v.error;
    ASSERT_EQ(v.renderer->pageCount(), v.document->pageCount());
    for (int page = 0; page < v.renderer->pageCount(); ++page) {
        SCOPED_TRACE("page " + std::to_string(page + 1));
        const int rotation = v.renderer->rotation(page);
        EXPECT_TRUE(rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270) << rotation;
        for (const bool showMedia : {false, true})
            drawnOrRefused(*v.renderer, requestFor(*v.document, page, showMedia));
    }
}

INSTANTIATE_TEST_SUITE_P(Findings, PageRendererFindingsTest, ::testing::ValuesIn(fileFindings()), [](const auto& test) {
    std::string name = std::filesystem::path(test.param).stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
