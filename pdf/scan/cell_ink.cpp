// Ink or paper, cell by cell. See cell_ink.h.
#include "pdf/scan/cell_ink.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "pdf/scan/border.h"

namespace vorn::pdf::scan {
namespace {

// Within a group of cells that holds dark ink (the cells a JPEG's MCU
// covers; a cell of other images), a pixel must also be darker than the
// paper by kRelative of that ink's darkness: JPEG's ringing and its errors
// of colour around a mark, which stay within the MCU, are well below that,
// and only the faintest anti-aliased edge pixels of the mark go.
constexpr float kRelative = 0.25f;

// A cell of a JPEG is bare paper, without decoding it, when the variation
// of its samples is within kNoiseEnergy times that of bare paper and its
// average within half the margin of the paper, or when even the largest
// deviation its variation allows stays within the margin.
constexpr float kNoiseEnergy = 4;

// Reading a JPEG cell's variation costs most of its judgement. It is read
// only within kNear cells of the box of the cells whose average alone is
// darker than the paper by a quarter of the margin; farther out, on the bare
// margins, a cell is judged by its average: a mark there too small or too
// faint to darken an average so little would be dust.
constexpr int kNear = 2;

// Decodes a group and settles each of its cells not settled yet: ink, with
// the box of its ink pixels, or paper.
void refine(Analysis& a, int gcx, int gcy) {
    unsigned char& done = a.refined[static_cast<std::size_t>(gcy) * ((a.cw + a.gx - 1) / a.gx) + gcx];
    if (done) return;
    done = 1;
    groupPixels(a, gcx, gcy);
    const int x0 = gcx * a.gx * kCell, y0 = gcy * a.gy * kCell;
    const int gw = std::min(a.gx * kCell, a.w - x0), gh = std::min(a.gy * kCell, a.h - y0);
    float dark[kMaxGroup * kMaxGroup];
    float deepest = 0;
    for (int y = 0; y < gh; ++y) {
        for (int x = 0; x < gw; ++x) {
            const float* p = tilePaper(a, (x0 + x) / kCell, (y0 + y) / kCell);
            const float d = inBorder(a, x0 + x, y0 + y) ? 0 : darkness(&a.pixels[(y * kMaxGroup + x) * a.n], p, a.n);
            dark[y * kMaxGroup + x] = d;
            deepest = std::max(deepest, d);
        }
    }
    const float level = std::max(a.inkLevel, kRelative * deepest);
    for (int cy = 0; cy < a.gy; ++cy) {
        for (int cx = 0; cx < a.gx; ++cx) {
            const int ccx = gcx * a.gx + cx, ccy = gcy * a.gy + cy;
            if (ccx >= a.cw || ccy >= a.ch) continue;
            const std::size_t i = cellIndex(a, ccx, ccy);
            if (a.state[i] != kUnknown) continue;
            int bx0 = kCell, by0 = kCell, bx1 = 0, by1 = 0;
            float darkest = 0;
            for (int y = 0; y < kCell; ++y) {
                const int py = ccy * kCell + y;
                if (py >= a.h || py < a.vy0 || py >= a.vy1) continue;
                for (int x = 0; x < kCell; ++x) {
                    const int px = ccx * kCell + x;
                    if (px >= a.w || px < a.vx0 || px >= a.vx1 || inBorder(a, px, py)) continue;
                    const float d = dark[(py - y0) * kMaxGroup + (px - x0)];
                    if (d > level) {
                        darkest = std::max(darkest, d);
                        bx0 = std::min(bx0, x);
                        by0 = std::min(by0, y);
                        bx1 = std::max(bx1, x + 1);
                        by1 = std::max(by1, y + 1);
                    }
                }
            }
            if (bx0 < bx1) {
                a.state[i] = kInk;
                unsigned char* b = &a.box[i * 4];
                b[0] = static_cast<unsigned char>(bx0);
                b[1] = static_cast<unsigned char>(by0);
                b[2] = static_cast<unsigned char>(bx1);
                b[3] = static_cast<unsigned char>(by1);
                a.deep[i] = static_cast<unsigned char>(std::min(255.0f, darkest));
            } else {
                a.state[i] = kPaper;
            }
        }
    }
}

// Whether a JPEG cell is bare paper by its coefficients alone.
bool jpegCellIsPaper(Analysis& a, int cx, int cy) {
    Jpeg& j = *a.jpeg;
    const float* p = tilePaper(a, cx, cy);
    const float* ref = j.ycc ? a.paperYcc + (p - a.paper) : p;
    bool quiet = true;   // variation like bare paper's
    float darkest = 0;   // the largest darkening the variation allows
    float meanDark = 0;  // how much darker than the paper the average is
    float spread[3] = {0, 0, 0};
    float offset[3] = {0, 0, 0};
    for (int k = 0; k < j.count; ++k) {
        Component& c = j.comp[k];
        const int bx = cx / c.ratioX, by = cy / c.ratioY;
        const float e = blockEnergy(c, bx, by);
        quiet = quiet && e <= kNoiseEnergy * c.noiseEnergy;
        spread[k] = std::sqrt(e);
        offset[k] = ref[k] - blockMean(c, bx, by);
    }
    if (j.ycc) {
        // Bounds of R, G and B from those of Y, Cb and Cr.
        const float cb = std::fabs(offset[1]) + spread[1], cr = std::fabs(offset[2]) + spread[2];
        darkest = offset[0] + spread[0] + std::max({1.402f * cr, 0.344136f * cb + 0.714136f * cr, 1.772f * cb});
        float rgb[3];
        yccToRgb(ref[0] - offset[0], ref[1] - offset[1], ref[2] - offset[2], rgb);
        meanDark = std::max({p[0] - rgb[0], p[1] - rgb[1], p[2] - rgb[2]});
    } else {
        for (int k = 0; k < j.count; ++k) {
            darkest = std::max(darkest, offset[k] + spread[k]);
            meanDark = std::max(meanDark, offset[k]);
        }
    }
    return darkest <= a.inkLevel || (quiet && meanDark <= a.margin / 2);
}

// How much darker than the paper a cell's average is, in its darkest
// component.
float meanDarkness(const Analysis& a, int cx, int cy) {
    const float* p = tilePaper(a, cx, cy);
    const float* m = &a.mean[cellIndex(a, cx, cy) * a.n];
    float d = p[0] - m[0];
    for (int c = 1; c < a.n; ++c) d = std::max(d, p[c] - m[c]);
    return d;
}

}  // namespace

void findNear(Analysis& a) {
    a.nx0 = a.cw;
    a.ny0 = a.ch;
    a.nx1 = -1;
    a.ny1 = -1;
    a.darkCount = 0;
    const int vx0 = a.vx0 / kCell, vx1 = (a.vx1 - 1) / kCell, vy0 = a.vy0 / kCell, vy1 = (a.vy1 - 1) / kCell;
    for (int cy = 0; cy < a.ch; ++cy) {
        for (int cx = 0; cx < a.cw; ++cx) {
            const float d = meanDarkness(a, cx, cy);
            if (d <= a.margin / 4 || nearBorder(a, cx, cy)) continue;
            a.nx0 = std::min(a.nx0, cx);
            a.ny0 = std::min(a.ny0, cy);
            a.nx1 = std::max(a.nx1, cx);
            a.ny1 = std::max(a.ny1, cy);
            // The darkest cells in sight, kept in order.
            if (d <= a.margin / 2 || cx < vx0 || cx > vx1 || cy < vy0 || cy > vy1) continue;
            if (a.darkCount == kInkSamples && d <= a.darkMeans[kInkSamples - 1]) continue;
            int at = std::min(a.darkCount, kInkSamples - 1);
            for (; at > 0 && a.darkMeans[at - 1] < d; --at) {
                a.darkMeans[at] = a.darkMeans[at - 1];
                a.darkCells[at] = a.darkCells[at - 1];
            }
            a.darkMeans[at] = d;
            a.darkCells[at] = static_cast<int>(cellIndex(a, cx, cy));
            a.darkCount = std::min(a.darkCount + 1, kInkSamples);
        }
    }
    a.nx0 -= kNear;
    a.ny0 -= kNear;
    a.nx1 += kNear;
    a.ny1 += kNear;
}

CellState classify(Analysis& a, int cx, int cy) {
    const std::size_t i = cellIndex(a, cx, cy);
    if (a.state[i] != kUnknown) return static_cast<CellState>(a.state[i]);
    bool paper;
    if (nearBorder(a, cx, cy) && cellInBorder(a, cx, cy)) {
        paper = true;
    } else if (a.jpeg && (cx < a.nx0 || cx > a.nx1 || cy < a.ny0 || cy > a.ny1)) {
        paper = meanDarkness(a, cx, cy) <= a.margin / 4;
    } else if (a.pix) {
        const float* p = tilePaper(a, cx, cy);
        float d = 0;
        for (int c = 0; c < a.n; ++c) d = std::max(d, p[c] - a.low[i * a.n + c]);
        paper = d <= a.inkLevel;
    } else {
        paper = jpegCellIsPaper(a, cx, cy);
    }
    if (paper) {
        a.state[i] = kPaper;
    } else {
        refine(a, cx / a.gx, cy / a.gy);
        if (a.state[i] == kUnknown) a.state[i] = kPaper;
    }
    return static_cast<CellState>(a.state[i]);
}

}  // namespace vorn::pdf::scan
