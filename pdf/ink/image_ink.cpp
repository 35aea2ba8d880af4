// Images as ink: the pixels of an image that show on paper, and the decode
// budget.
//
// An image counts by its pixels that show on paper, not by its whole
// rectangle: a scanned page is an image with wide white borders. The image is
// decoded at a reduced size, and the box of its ink pixels, a rectangle of
// the unit square, is mapped through the image matrix (a rotated or skewed
// image: the box of the rectangle's mapped corners).
//
// The reduction (pdf/base/reduced_image.h): asked for a size, MuPDF halves
// the image (averaging each 2 by 2 block; JPEG is decoded straight at the
// smaller size) as long as it stays larger than asked. We ask for
// kReducedDensity pixels per point of the
// image's extent on the page, so a decoded pixel spans at most half a point,
// and each edge of the box is off by less than that: an edge pixel holding
// some ink counts whole. A Letter page scanned at 300 or 600 dpi is decoded
// at 150 dpi, 2 million pixels. Only an image larger on the page than
// kReducedArea square points (a Letter or A4 page) is asked for fewer, so
// that the decoded image stays under about 4 * kReducedArea *
// kReducedDensity^2 pixels (8 million); its pixels span half a point times
// the square root of its area over kReducedArea. The other cost of reducing: a speck smaller than
// a decoded pixel is averaged with the paper around it, and is lost when
// that leaves it within kImagePaper of white (one dark source pixel in four
// must be darker than 233, one in sixteen darker than 167).
//
// Most decoders reduce row by row as they read, but the JBIG2 decoder holds
// the whole image and the JPEG decoder an eighth of it at least: an image
// whose decoding would need more memory than kDecodeBudget counts as its
// whole placement instead.
//
// It runs inside MuPDF callbacks, between MuPDF's setjmp based error
// frames: plain data only, no C++ object with a destructor (see
// device_state.h).
#include "pdf/ink/image_ink.h"

#include "pdf/base/reduced_image.h"
#include "pdf/scan/scan_ink.h"

#include <cmath>
#include <cstddef>

namespace vorn::pdf::ink {

namespace {

// A decoded pixel whose colour, laid over white paper, is at or above this
// in every component reads as paper. Lower than kPaper for paint
// (ink_device.cpp): scanners and JPEG leave white paper a few levels short
// of 255.
constexpr float kImagePaper = 249.5f / 255.0f;

constexpr double kDecodeBudget = 256.0 * (1 << 20);  // bytes

// What decoding `image` (and its soft mask) at a reduced size needs in
// memory, at least.
double decodeBytes(fz_context* ctx, fz_image* image) {
    double bytes = 0;
    fz_image* part = image;
    for (int i = 0; part && i < 2; ++i, part = part->mask) {
        const fz_compressed_buffer* data = fz_compressed_image_buffer(ctx, part);
        if (!data) continue;  // decoded already
        const double pixels = static_cast<double>(part->w) * part->h;
        if (data->params.type == FZ_IMAGE_JBIG2) bytes += pixels / 8;
        if (data->params.type == FZ_IMAGE_JPEG) bytes += pixels * std::max(1, static_cast<int>(part->n)) / 64;
    }
    return bytes;
}

// A range of pixel columns and rows, ends excluded; empty when x0 >= x1.
struct PixelBox {
    int x0, y0, x1, y1;
};

// How many decoded pixels one side of the unit square holds, for an image
// of `full` pixels along it decoded to `decoded`.
float pixelsPerUnit(int full, int decoded) {
    const int f = reductionFactor(full, decoded);
    return f ? static_cast<float>(full) / static_cast<float>(f) : static_cast<float>(decoded);
}

// Where on the unit square pixel `i` starts, i from 0 to the count.
float pixelEdge(float perUnit, int i) { return std::min(1.0f, static_cast<float>(i) / perUnit); }

template <typename Ink>
PixelBox scanPixels(const unsigned char* samples, std::ptrdiff_t stride, int n, const PixelBox& r, Ink ink) {
    auto at = [&](int x, int y) { return samples + y * stride + x * n; };
    PixelBox b{r.x1, r.y0, r.x0, r.y0};
    // Widens b by the ink of row y left of column `from` and right of `to`;
    // returns whether there was any.
    auto widen = [&](int y, int from, int to) {
        bool any = false;
        int stop = from;
        for (int x = r.x0; x < from; ++x) {
            if (ink(at(x, y))) {
                b.x0 = std::min(b.x0, x);
                stop = x;
                any = true;
                break;
            }
        }
        for (int x = r.x1 - 1; x >= std::max(stop, to); --x) {
            if (ink(at(x, y))) {
                b.x1 = std::max(b.x1, x + 1);
                any = true;
                break;
            }
        }
        return any;
    };
    // The first rows with ink from the top and from the bottom are scanned
    // whole, the rows between only outside the columns found so far: mostly
    // the paper of the margins.
    int top = r.y0;
    while (top < r.y1 && !widen(top, r.x1, r.x0)) ++top;
    if (top == r.y1) return PixelBox{0, 0, 0, 0};
    int bottom = r.y1 - 1;
    while (bottom > top && !widen(bottom, r.x1, r.x0)) --bottom;
    for (int y = top + 1; y < bottom; ++y) widen(y, b.x0, b.x1);
    b.y0 = top;
    b.y1 = bottom + 1;
    return b;
}

// The box of the ink pixels of `pix` within `region`. Plain C: runs inside
// fz_try.
PixelBox findInk(const fz_pixmap* pix, const PixelBox& region, const PixelTest& test) {
    const unsigned char* s = pix->samples;
    const std::ptrdiff_t stride = pix->stride;
    const int n = pix->n;
    const int level = test.level;
    if (test.kind == PixelTest::kCoverage) {
        const int a = n - 1;  // the alpha sample, or the only one
        return scanPixels(s, stride, n, region, [=](const unsigned char* p) { return p[a] > level; });
    }
    const int colours = n - pix->alpha;
    if (!pix->alpha && colours == 1) {
        return scanPixels(s, stride, n, region, [=](const unsigned char* p) { return 255 - p[0] > level; });
    }
    if (!pix->alpha && colours == 3) {
        return scanPixels(s, stride, n, region, [=](const unsigned char* p) {
            return 255 - std::min({p[0], p[1], p[2]}) > level;
        });
    }
    return scanPixels(s, stride, n, region, [=](const unsigned char* p) {
        const int a = pix->alpha ? p[colours] : 255;
        for (int i = 0; i < colours; ++i) {
            if (a - p[i] > level) return true;
        }
        return false;
    });
}

// The decoded pixels (w by h) of an image drawn with `ctm` that may show
// through `visible`, the part of the clip on the image (device space).
PixelBox visiblePixels(const fz_image* image, int w, int h, fz_matrix ctm, const Box& visible) {
    const PixelBox all{0, 0, w, h};
    if (std::fabs(ctm.a * ctm.d - ctm.b * ctm.c) < 1e-12f) return all;
    const Box unit = intersect(transformBox(visible, fz_invert_matrix(ctm)), Box{0, 0, 1, 1});
    if (!isSet(unit)) return all;
    // Whole pixels around the unit box, with room for rounding: the clip cuts
    // the box again later.
    const float px = pixelsPerUnit(image->w, w);
    const float py = pixelsPerUnit(image->h, h);
    auto first = [](float u, float perUnit, int count) {
        return clampedInt(std::floor(u * perUnit - 1e-3f), 0, count);
    };
    auto end = [](float u, float perUnit, int count) { return clampedInt(std::ceil(u * perUnit + 1e-3f), 0, count); };
    return PixelBox{first(unit.x0, px, w), first(unit.y0, py, h), end(unit.x1, px, w), end(unit.y1, py, h)};
}

// Whether a decoded pixmap can be judged as it is, or must become RGB first.
bool testable(fz_context* ctx, const fz_pixmap* pix, const PixelTest& test) {
    if (test.kind == PixelTest::kCoverage) return pix->alpha || pix->n == 1;
    if (pix->s != 0 || !pix->colorspace) return false;
    switch (fz_colorspace_type(ctx, pix->colorspace)) {
    case FZ_COLORSPACE_GRAY:
    case FZ_COLORSPACE_RGB:
    case FZ_COLORSPACE_BGR: return true;
    default: return false;
    }
}

}  // namespace

Box imageInk(fz_context* ctx, fz_image* image, fz_matrix ctm, const Box& clip, const Box& page, const PixelTest& test,
             fz_color_params params) {
    const Box whole = unitSquare(ctm);
    if (image->w <= 0 || image->h <= 0) return whole;
    if (decodeBytes(ctx, image) > kDecodeBudget) return whole;
    // A scanned page: its own paper, read no further than the decision
    // needs (pdf/scan/scan_ink.h).
    if (test.kind == PixelTest::kColour) {
        const Box shown = intersect(clip, whole);
        fz_rect unit;
        switch (scanInk(ctx, image, ctm, fz_rect{shown.x0, shown.y0, shown.x1, shown.y1},
                        fz_rect{page.x0, page.y0, page.x1, page.y1}, test.level, params, &unit)) {
        case ScanInk::kBlank: return kNoBox;
        case ScanInk::kInk: return transformBox(Box{unit.x0, unit.y0, unit.x1, unit.y1}, ctm);
        case ScanInk::kNotAScan: break;
        }
    }
    // The extent of the image's sides on the page, and the size to decode.
    const float across = std::sqrt(ctm.a * ctm.a + ctm.b * ctm.b);
    const float down = std::sqrt(ctm.c * ctm.c + ctm.d * ctm.d);
    fz_matrix want = reducedSize(image, across, down);

    fz_pixmap* volatile pix = nullptr;
    PixelBox found{0, 0, 0, 0};
    PixelBox* const out = &found;
    int decodedW = 0, decodedH = 0;
    int* const outW = &decodedW;
    int* const outH = &decodedH;
    bool volatile failed = false;
    fz_try(ctx) {
        pix = fz_get_pixmap_from_image(ctx, image, nullptr, &want, nullptr, nullptr);
        if (!testable(ctx, pix, test)) {
            if (test.kind == PixelTest::kCoverage) fz_throw(ctx, FZ_ERROR_GENERIC, "not a mask");
            fz_pixmap* rgb = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr, params, 1);
            fz_drop_pixmap(ctx, pix);
            pix = rgb;
        }
        *outW = pix->w;
        *outH = pix->h;
        *out = findInk(pix, visiblePixels(image, pix->w, pix->h, ctm, intersect(clip, whole)), test);
    }
    fz_always(ctx) { fz_drop_pixmap(ctx, pix); }
    fz_catch(ctx) {
        const int code = fz_caught(ctx);
        if (code == FZ_ERROR_ABORT || code == FZ_ERROR_TRYLATER) fz_rethrow(ctx);
        failed = true;
    }
    if (failed) return whole;
    if (found.x0 >= found.x1 || found.y0 >= found.y1) return kNoBox;
    const float px = pixelsPerUnit(image->w, decodedW);
    const float py = pixelsPerUnit(image->h, decodedH);
    const Box unit{pixelEdge(px, found.x0), pixelEdge(py, found.y0), pixelEdge(px, found.x1), pixelEdge(py, found.y1)};
    return transformBox(unit, ctm);
}

int colourLevel(float alpha) {
    return clampedInt(std::floor((1 - kImagePaper) * 255 / std::min(alpha, 1.0f)), 0, 1 << 20);
}

}  // namespace vorn::pdf::ink
