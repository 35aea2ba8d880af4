// Paper against ink in a scanned page: what counts as a scan, the box of
// its ink, and the one MuPDF error frame around the judgement. See
// scan_ink.h.
//
// Like the ink device, this runs inside MuPDF callbacks: it keeps plain
// data only (arrays from fz_malloc, freed in one place), so that a MuPDF
// error passing through skips no destructor. libjpeg reports its errors
// through a longjmp of its own, caught in the one function that calls it
// (pdf/scan/jpeg_coefficients.h).
#include "pdf/scan/scan_ink.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "pdf/base/reduced_image.h"
#include "pdf/scan/analysis.h"
#include "pdf/scan/border.h"
#include "pdf/scan/cell_ink.h"
#include "pdf/scan/dust.h"
#include "pdf/scan/jpeg_coefficients.h"
#include "pdf/scan/paper.h"

namespace vorn::pdf {

// The units of the judgement, which only this one joins together.
using namespace scan;

namespace {

// Images smaller than this on the page (square points: about an A6 page)
// are not pages, nor are images of fewer pixels a point than a scanner
// makes (97 dpi: screenshots and pictures for screens have 72 or 96).
constexpr float kScanArea = 1e5f;
constexpr float kScanDensity = 1.35f;

// An image that leaves more than this share of the page uncovered has the
// page's own white around it: its paper counts as paper only when it is
// white too. Darker paper there shows as a rectangle on the page (a
// screenshot on a light grey background, say), which is a mark.
constexpr float kPageCover = 0.8f;

// A bilevel image of up to this many pixels is judged at its full size (a
// Letter page at 400 dpi); larger ones at the ink device's reduced size.
constexpr double kFullBilevel = 16e6;

// How far inside its outermost pixels the ink's box is put (pixels).
constexpr float kInsidePixel = 1.0f / 64;

struct CellBox {
    int x0, y0, x1, y1;  // cells, ends included
};

// The cells that hold the extremes of the ink, dust aside; false when there
// is none. The cells of the visible range only.
bool findInkCells(Analysis& a, CellBox* out) {
    const int cx0 = a.vx0 / kCell, cx1 = (a.vx1 - 1) / kCell;
    const int cy0 = a.vy0 / kCell, cy1 = (a.vy1 - 1) / kCell;
    for (;;) {
        // Rows first, as the coefficients lie: the top and bottom rows with
        // ink, then in each row between them the cells beyond the columns
        // found so far.
        auto rowHasInk = [&](int cy) {
            for (int cx = cx0; cx <= cx1; ++cx)
                if (isInk(classify(a, cx, cy))) return true;
            return false;
        };
        int top = cy0;
        while (top <= cy1 && !rowHasInk(top)) ++top;
        if (top > cy1) return false;
        int bottom = cy1;
        while (bottom > top && !rowHasInk(bottom)) --bottom;
        int left = cx1 + 1, right = cx0 - 1;
        for (int cy = top; cy <= bottom; ++cy) {
            for (int cx = cx0; cx < left; ++cx) {
                if (isInk(classify(a, cx, cy))) {
                    left = cx;
                    break;
                }
            }
            for (int cx = cx1; cx > std::max(right, left - 1); --cx) {
                if (isInk(classify(a, cx, cy))) {
                    right = cx;
                    break;
                }
            }
        }
        if (left > right) return false;  // cannot be: the top row has ink
        // Every cell on the box's edges settled: any of them may hold the
        // extreme pixel.
        for (int cx = left; cx <= right; ++cx) {
            classify(a, cx, top);
            classify(a, cx, bottom);
        }
        for (int cy = top; cy <= bottom; ++cy) {
            classify(a, left, cy);
            classify(a, right, cy);
        }
        // The ink on the box's edges must be marks, not dust.
        bool dust = false;
        auto check = [&](int cx, int cy) {
            if (a.state[cellIndex(a, cx, cy)] != kInk) return;
            judgeSpeck(a, cx, cy);
            dust = dust || a.state[cellIndex(a, cx, cy)] == kDust;
        };
        for (int cx = left; cx <= right; ++cx) {
            check(cx, top);
            check(cx, bottom);
        }
        for (int cy = top; cy <= bottom; ++cy) {
            check(left, cy);
            check(right, cy);
        }
        if (!dust) {
            *out = CellBox{left, top, right, bottom};
            return true;
        }
    }
}

// The judgement itself, on an Analysis whose source is set. May raise
// (allocations).
ScanInk judge(fz_context* ctx, Analysis* a, fz_matrix ctm, fz_rect visible, bool onWhite, int level, float across,
              float down, fz_rect* unitBox, float unitX, float unitY) {
    a->cw = (a->w + kCell - 1) / kCell;
    a->ch = (a->h + kCell - 1) / kCell;
    a->tw = (a->cw + kTileCells - 1) / kTileCells;
    a->th = (a->ch + kTileCells - 1) / kTileCells;
    allocate(ctx, a);
    if (a->pix)
        pixmapMeans(*a);
    else
        jpegMeans(*a);
    if (!findPaper(*a)) return ScanInk::kNotAScan;
    // The visible pixels.
    a->vx0 = 0;
    a->vy0 = 0;
    a->vx1 = a->w;
    a->vy1 = a->h;
    const fz_matrix inverse = fz_invert_matrix(ctm);
    const fz_rect unit = fz_intersect_rect(fz_transform_rect(visible, inverse), fz_make_rect(0, 0, 1, 1));
    if (fz_is_empty_rect(unit)) return ScanInk::kBlank;
    if (!fz_is_infinite_rect(visible)) {
        a->vx0 = clampedInt(std::floor(unit.x0 / unitX - 1e-3f), 0, a->w);
        a->vy0 = clampedInt(std::floor(unit.y0 / unitY - 1e-3f), 0, a->h);
        a->vx1 = clampedInt(std::ceil(unit.x1 / unitX + 1e-3f), 0, a->w);
        a->vy1 = clampedInt(std::ceil(unit.y1 / unitY + 1e-3f), 0, a->h);
        if (a->vx0 >= a->vx1 || a->vy0 >= a->vy1) return ScanInk::kBlank;
    }
    if (a->jpeg && a->jpeg->ycc) {
        for (int t = 0; t < a->tw * a->th; ++t) rgbToYcc(&a->paper[t * 3], &a->paperYcc[t * 3]);
    }
    measureNoise(*a, level);
    if (onWhite) {
        // The page shows around the image: paper darker than white is seen.
        for (int t = 0; t < a->tw * a->th * a->n; ++t)
            if (a->paper[t] < 255 - a->margin) return ScanInk::kNotAScan;
    }
    const float pixelsX = static_cast<float>(a->w) / across, pixelsY = static_cast<float>(a->h) / down;
    findBorder(ctx, *a, pixelsX, pixelsY);
    if (!borderIsPaper(*a)) return ScanInk::kNotAScan;
    findNear(*a);
    measureInk(*a);
    a->speckX = kSpeck * pixelsX;
    a->speckY = kSpeck * pixelsY;
    a->gapX = kDustGap * pixelsX;
    a->gapY = kDustGap * pixelsY;
    a->clusterX = kDustCluster * pixelsX;
    a->clusterY = kDustCluster * pixelsY;
    a->apartX = kSpecksApart * pixelsX;
    a->apartY = kSpecksApart * pixelsY;
    a->markGapX = kMarkGap * pixelsX;
    a->markGapY = kMarkGap * pixelsY;
    a->clusterW = static_cast<int>(a->clusterX) + 1;
    a->clusterH = static_cast<int>(a->clusterY) + 1;
    a->cluster = static_cast<int*>(fz_malloc(ctx, sizeof(int) * 2 * static_cast<std::size_t>(a->clusterW) * a->clusterH));
    CellBox cells;
    if (!findInkCells(*a, &cells)) return ScanInk::kBlank;
    int x0 = a->w, y0 = a->h, x1 = 0, y1 = 0;
    for (int cy = cells.y0; cy <= cells.y1; ++cy) {
        for (int cx = cells.x0; cx <= cells.x1; ++cx) {
            if (cy != cells.y0 && cy != cells.y1 && cx != cells.x0 && cx != cells.x1) continue;
            if (!isInk(static_cast<CellState>(a->state[cellIndex(*a, cx, cy)]))) continue;
            const Pixels p = inkPixels(*a, cx, cy);
            x0 = std::min(x0, p.x0);
            y0 = std::min(y0, p.y0);
            x1 = std::max(x1, p.x1);
            y1 = std::max(y1, p.y1);
        }
    }
    // The ink's edge lies inside its outermost pixels, not on their edge:
    // a hair inward, so that a pixel's edge on a whole number of points
    // (at 200 dpi every ninth point is one) does not fall either way of it
    // by rounding. The image's own edges stay.
    auto edge = [](int i, int end, float inward) {
        return static_cast<float>(i) + (i == 0 || i == end ? 0.0f : inward);
    };
    *unitBox = fz_make_rect(
        std::min(1.0f, edge(x0, a->w, kInsidePixel) * unitX), std::min(1.0f, edge(y0, a->h, kInsidePixel) * unitY),
        std::min(1.0f, edge(x1, a->w, -kInsidePixel) * unitX), std::min(1.0f, edge(y1, a->h, -kInsidePixel) * unitY));
    return ScanInk::kInk;
}

// The unit square's share of one decoded pixel, for an image of `full`
// pixels decoded to `decoded`.
float unitPerPixel(int full, int decoded) {
    const int f = reductionFactor(full, decoded);
    return f ? static_cast<float>(f) / static_cast<float>(full) : 1.0f / static_cast<float>(decoded);
}

bool plainColours(fz_context* ctx, fz_colorspace* cs, int n) {
    if (!cs) return false;
    const enum fz_colorspace_type type = fz_colorspace_type(ctx, cs);
    return (type == FZ_COLORSPACE_GRAY && n == 1) || (type == FZ_COLORSPACE_RGB && n == 3);
}

// What scanInk was asked, and what it holds while it judges: plain data,
// released by scanInk on every way out.
struct Request {
    fz_image* image;
    fz_matrix ctm;
    fz_rect visible;
    bool onWhite;  // the page's white shows around the image
    int level;
    fz_color_params params;
    float across, down;  // the image's sides on the page, points
};

struct Holdings {
    Analysis* analysis;
    Jpeg* jpeg;
    fz_pixmap* pix;
};

// scanInk's work. May raise; `held` keeps what it acquires.
ScanInk judgeImage(fz_context* ctx, const Request& r, Holdings* held, fz_rect* found) {
    fz_image* image = r.image;
    Analysis* a = held->analysis = static_cast<Analysis*>(fz_calloc(ctx, 1, sizeof(Analysis)));
    fz_compressed_buffer* cb = fz_compressed_image_buffer(ctx, image);
    const bool plain = plainColours(ctx, image->colorspace, image->n);
    if (cb && cb->params.type == FZ_IMAGE_JPEG && plain && image->bpc == 8 && cb->buffer) {
        Jpeg* jpeg = held->jpeg = static_cast<Jpeg*>(fz_calloc(ctx, 1, sizeof(Jpeg)));
        if (readCoefficients(jpeg, cb->buffer->data, cb->buffer->len, image->w, image->h, image->n,
                             cb->params.u.jpeg.color_transform)) {
            a->jpeg = jpeg;
            a->w = image->w;
            a->h = image->h;
            a->n = image->n;
            a->gx = jpeg->mcuX;
            a->gy = jpeg->mcuY;
        }
    }
    if (!a->jpeg) {
        // Decoded as the ink device would, at a reduced size; a bilevel
        // image at its full size, whose pixels a reduced size would average
        // to grey, an edge of its marks lost to the pixels around it.
        const bool full = image->bpc == 1 && static_cast<double>(image->w) * image->h <= kFullBilevel;
        fz_matrix want = full ? fz_scale(static_cast<float>(image->w), static_cast<float>(image->h))
                              : reducedSize(image, r.across, r.down);
        held->pix = fz_get_pixmap_from_image(ctx, image, nullptr, &want, nullptr, nullptr);
        if (held->pix->alpha || held->pix->s) return ScanInk::kNotAScan;
        if (!plainColours(ctx, held->pix->colorspace, held->pix->n)) {
            fz_pixmap* rgb = fz_convert_pixmap(ctx, held->pix, fz_device_rgb(ctx), nullptr, nullptr, r.params, 0);
            fz_drop_pixmap(ctx, held->pix);
            held->pix = rgb;
        }
        a->pix = held->pix;
        a->w = a->pix->w;
        a->h = a->pix->h;
        a->n = a->pix->n;
        a->gx = 1;
        a->gy = 1;
    }
    if (a->w < 2 * kCell || a->h < 2 * kCell) return ScanInk::kNotAScan;
    const float unitX = a->jpeg ? 1.0f / static_cast<float>(a->w) : unitPerPixel(image->w, a->w);
    const float unitY = a->jpeg ? 1.0f / static_cast<float>(a->h) : unitPerPixel(image->h, a->h);
    return judge(ctx, a, r.ctm, r.visible, r.onWhite, r.level, r.across, r.down, found, unitX, unitY);
}

}  // namespace

ScanInk scanInk(fz_context* ctx, fz_image* image, fz_matrix ctm, fz_rect visible, fz_rect page, int level,
                fz_color_params params, fz_rect* unitBox) {
    const float across = std::sqrt(ctm.a * ctm.a + ctm.b * ctm.b);
    const float down = std::sqrt(ctm.c * ctm.c + ctm.d * ctm.d);
    if (!(across * down >= kScanArea) || image->w < 2 * kCell || image->h < 2 * kCell) return ScanInk::kNotAScan;
    if (static_cast<float>(image->w) < kScanDensity * across || static_cast<float>(image->h) < kScanDensity * down)
        return ScanInk::kNotAScan;
    if (image->imagemask || image->mask || image->use_colorkey || image->use_decode || image->scalable)
        return ScanInk::kNotAScan;
    if (std::fabs(ctm.a * ctm.d - ctm.b * ctm.c) < 1e-6f) return ScanInk::kNotAScan;

    const fz_rect covered = fz_intersect_rect(visible, page);
    const auto areaOf = [](fz_rect r) {
        return fz_is_empty_rect(r) ? 0.0 : static_cast<double>(r.x1 - r.x0) * static_cast<double>(r.y1 - r.y0);
    };
    const bool onWhite = !(areaOf(covered) >= kPageCover * areaOf(page));
    const Request request{image, ctm, visible, onWhite, level, params, across, down};
    const Request* const r = &request;
    Holdings holdings{nullptr, nullptr, nullptr};
    Holdings* const held = &holdings;
    fz_rect found = fz_empty_rect;
    fz_rect* const foundOut = &found;
    ScanInk volatile verdict = ScanInk::kNotAScan;
    fz_try(ctx) verdict = judgeImage(ctx, *r, held, foundOut);
    fz_always(ctx) {
        if (held->analysis) dropAnalysis(ctx, held->analysis);
        fz_free(ctx, held->analysis);
        if (held->jpeg) dropCoefficients(held->jpeg);
        fz_free(ctx, held->jpeg);
        fz_drop_pixmap(ctx, held->pix);
    }
    fz_catch(ctx) {
        const int code = fz_caught(ctx);
        if (code == FZ_ERROR_ABORT || code == FZ_ERROR_TRYLATER) fz_rethrow(ctx);
        verdict = ScanInk::kNotAScan;
    }
    if (verdict == ScanInk::kInk) *unitBox = found;
    return verdict;
}

}  // namespace vorn::pdf
