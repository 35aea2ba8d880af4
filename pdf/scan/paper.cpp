// The paper's colour, tiles and cells, the noise and the margin, and the
// page's own ink. See paper.h.
#include "pdf/scan/paper.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "pdf/scan/border.h"

namespace vorn::pdf::scan {
namespace {

// Each tile's paper is the colour at the 90th percentile of its cells'
// averages, component by component, which a tile of text or of a gradient
// still has enough bare paper for.
constexpr float kPaperPercentile = 0.9f;

// A tile darker than the page's paper (the tile at the 75th percentile) by
// more than this, in some component, lies in a figure: it takes its paper
// from its neighbours.
constexpr float kTileTolerance = 32;

// A cell whose average is within this of its tile's paper, in every
// component, is bare paper for the tests below.
constexpr float kPaperLike = 4;

// A page: its paper is at least this bright in every component, at least
// kPaperShare of its cells are bare paper, and so are kBorderShare of the
// cells along its edges (the outermost ring aside, where a scanner's frame
// may show, and the bands of the scan's border).
constexpr float kMinPaper = 144;
constexpr float kPaperShare = 0.1f;
constexpr float kBorderShare = 0.6f;

// A pixel is ink where it is darker than the paper, in some component, by
// more than the margin: twice the noise on the paper plus three levels, and
// at least kMinMargin (on clean white paper, the ink device's own rule).
// The noise is how much darker than the paper the darkest pixel of a cell of
// bare paper is, in the cell at the 90th percentile of kNoiseSamples such
// cells spread over the page: JPEG leaves most cells of noisy paper flat
// and a few with the pattern of a coefficient it kept, and the darkest of a
// page's millions of paper pixels lie beyond even those (a sample with ink
// in it counts no more than a few others).
constexpr int kMinMargin = 5;
constexpr int kNoiseSamples = 48;
constexpr float kNoiseQuantile = 0.9f;

// A JPEG's margin is also at least one quantum of its lowest frequencies
// (times the most a component weighs in R, G or B): what JPEG leaves, here
// and there, of noise it smoothed away elsewhere.
constexpr float kQuantumMargin = 1.0f;

// The page's own ink: the median of the darkest pixels of the kInkSamples
// cells darkest on average (findNear finds them). A pixel is a mark's only where it is darker than
// the paper by kOwnInk of that: the reverse page showing through is far
// lighter than the page's own ink, and JPEG's ringing is lighter still. A
// page whose own ink is darker than its paper by less than kFaintInk of the
// paper's brightness has no ink of its own but what shows through it: ink
// that faint is no mark.
constexpr float kOwnInk = 0.18f;
constexpr float kFaintInk = 0.15f;

// A tile on the image's edge is in a band along it where it is darker than
// the tile inward of it by more than this, in some component.
constexpr float kEdgeStep = 8;

// A cell whose average is its tile's paper.
bool paperLike(const Analysis& a, int cx, int cy) {
    const float* p = tilePaper(a, cx, cy);
    const float* m = &a.mean[cellIndex(a, cx, cy) * a.n];
    for (int c = 0; c < a.n; ++c)
        if (std::fabs(m[c] - p[c]) > kPaperLike) return false;
    return true;
}

}  // namespace

bool findPaper(Analysis& a) {
    const int n = a.n;
    const int tiles = a.tw * a.th;
    float values[kTileCells * kTileCells];
    // The level at the percentile of the tile's cells, of `value`(cell).
    auto tileLevel = [&](int tx, int ty, auto value) {
        int count = 0;
        for (int cy = ty * kTileCells; cy < std::min(a.ch, (ty + 1) * kTileCells); ++cy)
            for (int cx = tx * kTileCells; cx < std::min(a.cw, (tx + 1) * kTileCells); ++cx)
                values[count++] = value(cx, cy);
        const int k = std::min(count - 1, static_cast<int>(kPaperPercentile * static_cast<float>(count)));
        std::nth_element(values, values + k, values + count);
        return values[k];
    };
    if (a.jpeg && a.jpeg->ycc) {
        // A JPEG's colour comes in blocks larger than a cell, which mix a
        // coloured mark into the cells around it: the tiles take their
        // brightness from the cells, and the paper's colour is the median
        // colour of the blocks as bright as the page's paper (the tile at
        // the 75th percentile, as below).
        Jpeg& j = *a.jpeg;
        const Component& luma = j.comp[0];
        float* bright = a.scratch;
        for (int ty = 0; ty < a.th; ++ty) {
            for (int tx = 0; tx < a.tw; ++tx) {
                bright[ty * a.tw + tx] = tileLevel(
                    tx, ty, [&](int cx, int cy) { return blockMean(luma, cx / luma.ratioX, cy / luma.ratioY); });
            }
        }
        for (int t = 0; t < tiles; ++t) a.paper[t * n] = bright[t];
        const int at = std::min(tiles - 1, tiles * 3 / 4);
        std::nth_element(bright, bright + at, bright + tiles);
        const float pageLuma = bright[at];
        float chroma[2] = {128, 128};
        for (int k = 1; k < 3; ++k) {
            const Component& c = j.comp[k];
            // Every other block of every other row is enough for a median.
            int count = 0;
            for (int by = 0; by < c.heightInBlocks; by += 2) {
                const float* row = c.means + static_cast<std::size_t>(by) * c.widthInBlocks;
                for (int bx = 0; bx < c.widthInBlocks; bx += 2) {
                    const float y = blockMean(luma, bx * c.ratioX / luma.ratioX, by * c.ratioY / luma.ratioY);
                    if (y >= pageLuma - kTileTolerance) a.scratch[count++] = row[bx];
                }
            }
            if (count == 0) continue;
            std::nth_element(a.scratch, a.scratch + count / 2, a.scratch + count);
            chroma[k - 1] = a.scratch[count / 2];
        }
        for (int t = 0; t < tiles; ++t) {
            float* p = &a.paper[t * n];
            yccToRgb(p[0], chroma[0], chroma[1], p);
            for (int c = 0; c < 3; ++c) p[c] = std::clamp(p[c], 0.0f, 255.0f);
        }
    } else {
        for (int ty = 0; ty < a.th; ++ty) {
            for (int tx = 0; tx < a.tw; ++tx) {
                for (int c = 0; c < n; ++c) {
                    a.paper[(static_cast<std::size_t>(ty) * a.tw + tx) * n + c] =
                        tileLevel(tx, ty, [&](int cx, int cy) { return a.mean[cellIndex(a, cx, cy) * n + c]; });
                }
            }
        }
    }
    // The page's paper: the tile at the 75th percentile, as paper is the
    // brightest of what covers much of a page (a figure may cover half of
    // it). Tiles far darker take their neighbours' paper.
    float page[3];
    float* scratch = a.scratch;
    for (int c = 0; c < n; ++c) {
        for (int t = 0; t < tiles; ++t) scratch[t] = a.paper[t * n + c];
        const int k = std::min(tiles - 1, tiles * 3 / 4);
        std::nth_element(scratch, scratch + k, scratch + tiles);
        page[c] = scratch[k];
        if (page[c] < kMinPaper) return false;
    }
    unsigned char* valid = a.refined;  // tiles bytes of room, cleared again below
    for (int t = 0; t < tiles; ++t) {
        valid[t] = 1;
        for (int c = 0; c < n; ++c)
            if (a.paper[t * n + c] < page[c] - kTileTolerance) valid[t] = 0;
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (int t = 0; t < tiles; ++t) {
            if (valid[t]) continue;
            const int tx = t % a.tw, ty = t / a.tw;
            const int near[4][2] = {{tx - 1, ty}, {tx + 1, ty}, {tx, ty - 1}, {tx, ty + 1}};
            float sum[3] = {0, 0, 0};
            int count = 0;
            for (const auto& nb : near) {
                if (nb[0] < 0 || nb[1] < 0 || nb[0] >= a.tw || nb[1] >= a.th) continue;
                const int o = nb[1] * a.tw + nb[0];
                if (valid[o] != 1) continue;
                for (int c = 0; c < n; ++c) sum[c] += a.paper[o * n + c];
                ++count;
            }
            if (count == 0) continue;
            for (int c = 0; c < n; ++c) a.paper[t * n + c] = sum[c] / static_cast<float>(count);
            valid[t] = 2;  // filled: valid from the next round on
            changed = true;
        }
        for (int t = 0; t < tiles; ++t)
            if (valid[t] == 2) valid[t] = 1;
    }
    for (int t = 0; t < tiles; ++t) {
        if (!valid[t])
            for (int c = 0; c < n; ++c) a.paper[t * n + c] = page[c];
        valid[t] = 0;
    }
    // A tile on the image's edge darker than the tile inward of it, by more
    // than paper changes over a tile, lies in a band along the edge (a
    // shadow, a frame; pdf/scan/border.h), whose pixels are darker than the
    // paper: it takes the inward tile's paper.
    for (int t = 0; t < tiles; ++t) {
        const int tx = t % a.tw, ty = t / a.tw;
        const int inX = tx == 0 ? 1 : tx == a.tw - 1 ? a.tw - 2 : tx;
        const int inY = ty == 0 ? 1 : ty == a.th - 1 ? a.th - 2 : ty;
        if ((inX == tx && inY == ty) || inX < 0 || inY < 0 || inX >= a.tw || inY >= a.th) continue;
        const int o = inY * a.tw + inX;
        bool darker = false;
        for (int c = 0; c < n; ++c) darker = darker || a.paper[t * n + c] < a.paper[o * n + c] - kEdgeStep;
        if (darker)
            for (int c = 0; c < n; ++c) a.paper[t * n + c] = a.paper[o * n + c];
    }
    // Most of the page is bare paper.
    int bare = 0;
    for (int cy = 0; cy < a.ch; ++cy)
        for (int cx = 0; cx < a.cw; ++cx) bare += paperLike(a, cx, cy);
    const float cells = static_cast<float>(a.cw) * static_cast<float>(a.ch);
    return static_cast<float>(bare) >= kPaperShare * cells;
}

bool borderIsPaper(const Analysis& a) {
    int border = 0, borderBare = 0;
    for (int cy = 0; cy < a.ch; ++cy) {
        for (int cx = 0; cx < a.cw; ++cx) {
            const int edge = std::min({cx, cy, a.cw - 1 - cx, a.ch - 1 - cy});
            if ((edge != 1 && edge != 2) || nearBorder(a, cx, cy)) continue;
            ++border;
            borderBare += paperLike(a, cx, cy);
        }
    }
    return border == 0 || static_cast<float>(borderBare) >= kBorderShare * static_cast<float>(border);
}

void measureNoise(Analysis& a, int level) {
    const int n = a.n;
    const int tiles = a.tw * a.th;
    const int stride = std::max(1, tiles / kNoiseSamples);
    float deepest[kNoiseSamples];
    float energy[3][kNoiseSamples];
    int samples = 0;
    for (int t = stride / 2; t < tiles && samples < kNoiseSamples; t += stride) {
        const int tx = t % a.tw, ty = t / a.tw;
        // The tile's cell nearest its paper.
        int best = -1;
        float bestOff = kPaperLike;
        for (int cy = ty * kTileCells; cy < std::min(a.ch, (ty + 1) * kTileCells); ++cy) {
            for (int cx = tx * kTileCells; cx < std::min(a.cw, (tx + 1) * kTileCells); ++cx) {
                if ((cx + 1) * kCell > a.w || (cy + 1) * kCell > a.h) continue;
                const float* p = tilePaper(a, cx, cy);
                float off = 0;
                for (int c = 0; c < n; ++c) off = std::max(off, std::fabs(a.mean[cellIndex(a, cx, cy) * n + c] - p[c]));
                if (off <= bestOff) {
                    bestOff = off;
                    best = static_cast<int>(cellIndex(a, cx, cy));
                }
            }
        }
        if (best < 0) continue;
        const int cx = best % a.cw, cy = best / a.cw;
        groupPixels(a, cx / a.gx, cy / a.gy);
        const int ox = (cx % a.gx) * kCell, oy = (cy % a.gy) * kCell;
        const float* p = tilePaper(a, cx, cy);
        float d = 0;
        for (int y = 0; y < kCell; ++y)
            for (int x = 0; x < kCell; ++x)
                d = std::max(d, darkness(&a.pixels[((oy + y) * kMaxGroup + ox + x) * n], p, n));
        deepest[samples] = d;
        if (a.jpeg) {
            for (int k = 0; k < a.jpeg->count; ++k) {
                Component& c = a.jpeg->comp[k];
                energy[k][samples] = blockEnergy(c, cx / c.ratioX, cy / c.ratioY);
            }
        }
        ++samples;
    }
    auto quantile = [samples](float* v, float q) {
        if (samples == 0) return 0.0f;
        const int k = std::min(samples - 1, static_cast<int>(q * static_cast<float>(samples)));
        std::nth_element(v, v + k, v + samples);
        return v[k];
    };
    auto median = [&](float* v) { return quantile(v, 0.5f); };
    const float noise = std::max(0.0f, quantile(deepest, kNoiseQuantile));
    a.margin = std::max({static_cast<float>(kMinMargin), static_cast<float>(level), 2 * noise + 3});
    if (a.jpeg) {
        for (int k = 0; k < a.jpeg->count; ++k) {
            const Component& c = a.jpeg->comp[k];
            const float weight = a.jpeg->ycc && k > 0 ? 1.772f : 1.0f;
            a.margin = std::max(a.margin, kQuantumMargin * weight * std::min(c.quant[1], c.quant[8]));
        }
        for (int k = 0; k < a.jpeg->count; ++k) a.jpeg->comp[k].noiseEnergy = median(energy[k]);
    }
}

void measureInk(Analysis& a) {
    const int count = a.darkCount;
    const int* chosen = a.darkCells;
    float dark[kInkSamples];
    // The darkest pixel of each, the median of those.
    for (int k = 0; k < count; ++k) {
        const int cx = chosen[k] % a.cw, cy = chosen[k] / a.cw;
        groupPixels(a, cx / a.gx, cy / a.gy);
        const int x0 = (cx / a.gx) * a.gx * kCell, y0 = (cy / a.gy) * a.gy * kCell;
        const float* p = tilePaper(a, cx, cy);
        float deepest = 0;
        for (int y = cy * kCell; y < std::min(a.h, (cy + 1) * kCell); ++y)
            for (int x = cx * kCell; x < std::min(a.w, (cx + 1) * kCell); ++x)
                if (!inBorder(a, x, y))
                    deepest = std::max(deepest, darkness(&a.pixels[((y - y0) * kMaxGroup + (x - x0)) * a.n], p, a.n));
        dark[k] = deepest;
    }
    std::nth_element(dark, dark + count / 2, dark + count);
    a.pageInk = count ? dark[count / 2] : 0;
    float paper = 0;
    for (int t = 0; t < a.tw * a.th; ++t) {
        float bright = a.paper[t * a.n];
        for (int c = 1; c < a.n; ++c) bright = std::max(bright, a.paper[t * a.n + c]);
        paper += bright;
    }
    paper /= static_cast<float>(a.tw * a.th);
    a.inkLevel = std::max(a.margin, kOwnInk * a.pageInk);
    if (a.pageInk < kFaintInk * paper) a.inkLevel = std::max(a.inkLevel, kFaintInk * paper);
}

}  // namespace vorn::pdf::scan
