// The image of a judgement in cells: their averages, a group's pixels, and
// the memory. See analysis.h.
#include "pdf/scan/analysis.h"

#include <algorithm>
#include <cstddef>

namespace vorn::pdf::scan {
namespace {

// Row by row: each pixel row adds to the sums and minima of the cells along
// it; N, the components, known to the compiler.
template <int N>
void pixmapMeansOf(Analysis& a) {
    const fz_pixmap* p = a.pix;
    const int cw = a.cw;
    for (int cy = 0; cy < a.ch; ++cy) {
        float* mean = &a.mean[cellIndex(a, 0, cy) * N];
        unsigned char* low = &a.low[cellIndex(a, 0, cy) * N];
        // Until the division below, the means hold plain sums. Both arrays come unset from
        // fz_malloc, and 255 starts each minimum because no sample exceeds it.
        for (int i = 0; i < cw * N; ++i) {
            mean[i] = 0;
            low[i] = 255;
        }
        const int y1 = std::min(a.h, (cy + 1) * kCell);
        for (int y = cy * kCell; y < y1; ++y) {
            const unsigned char* row = p->samples + static_cast<std::ptrdiff_t>(y) * p->stride;
            for (int cx = 0; cx < cw; ++cx) {
                const int x1 = std::min(a.w, (cx + 1) * kCell);
                // One pixel row of a cell sums to at most 8 * 255 = 2040 and a full cell to 16320,
                // whole numbers a float holds exactly, so adding row by row loses nothing.
                int sum[N] = {};
                unsigned char least[N];
                for (int c = 0; c < N; ++c) least[c] = low[cx * N + c];
                for (int x = cx * kCell; x < x1; ++x) {
                    for (int c = 0; c < N; ++c) {
                        const unsigned char v = row[x * N + c];
                        sum[c] += v;
                        least[c] = std::min(least[c], v);
                    }
                }
                for (int c = 0; c < N; ++c) {
                    mean[cx * N + c] += static_cast<float>(sum[c]);
                    low[cx * N + c] = least[c];
                }
            }
        }
        const int rows = y1 - cy * kCell;
        for (int cx = 0; cx < cw; ++cx) {
            // Divides by the pixels really covered, not by 64: with a.w and a.h both 20, the
            // corner cell (2, 2) has 4 * 4 = 16. Each cell must begin inside the image, or the
            // count would not be positive.
            const int count = rows * (std::min(a.w, (cx + 1) * kCell) - cx * kCell);
            for (int c = 0; c < N; ++c) mean[cx * N + c] /= static_cast<float>(count);
        }
    }
}

}  // namespace

// Rows in a.pixels are kMaxGroup pixels apart whatever the group's size. Each call writes over the
// group before, so its pixels must be used before the next call.
void groupPixels(Analysis& a, int gcx, int gcy) {
    const int x0 = gcx * a.gx * kCell, y0 = gcy * a.gy * kCell;
    const int gw = a.gx * kCell, gh = a.gy * kCell;
    if (a.pix) {
        const fz_pixmap* p = a.pix;
        // Pixels past the image's right or bottom edge are not written and keep what was there
        // before; readers must stop at a.w and a.h.
        for (int y = 0; y < gh && y0 + y < a.h; ++y) {
            const unsigned char* row = p->samples + static_cast<std::ptrdiff_t>(y0 + y) * p->stride;
            for (int x = 0; x < gw && x0 + x < a.w; ++x) {
                for (int c = 0; c < a.n; ++c) a.pixels[(y * kMaxGroup + x) * a.n + c] = row[(x0 + x) * p->n + c];
            }
        }
        return;
    }
    Jpeg& j = *a.jpeg;
    for (int k = 0; k < j.count; ++k) {
        const Component& c = j.comp[k];
        const int bx0 = gcx * c.blocksX, by0 = gcy * c.blocksY;
        for (int by = 0; by < c.blocksY; ++by) {
            for (int bx = 0; bx < c.blocksX; ++bx) {
                // Blocks lie side by side in the plane: with 2 by 2 of them, block (1, 1) starts
                // at 8 * 16 + 8 = 136.
                inverseDct(blockAt(c, bx0 + bx, by0 + by), c.quant, &a.planes[k][by * 8 * kMaxGroup + bx * 8],
                           kMaxGroup);
            }
        }
    }
    // Samples per pixel are 1 or 2 a side: shifts of 0 or 1.
    int shiftX[3], shiftY[3];
    for (int k = 0; k < j.count; ++k) {
        shiftX[k] = j.comp[k].ratioX - 1;
        shiftY[k] = j.comp[k].ratioY - 1;
    }
    for (int y = 0; y < gh; ++y) {
        for (int x = 0; x < gw; ++x) {
            float v[3];
            // A component with fewer samples repeats each one, without smoothing: at ratio 2 both
            // ways, pixel (13, 5) takes sample (6, 2), at index 2 * 16 + 6 = 38.
            for (int k = 0; k < j.count; ++k) v[k] = a.planes[k][(y >> shiftY[k]) * kMaxGroup + (x >> shiftX[k])];
            unsigned char* out = &a.pixels[(y * kMaxGroup + x) * a.n];
            if (j.ycc) {
                float rgb[3];
                yccToRgb(v[0], v[1], v[2], rgb);
                for (int c = 0; c < 3; ++c) out[c] = clampLevel(rgb[c]);
            } else {
                for (int c = 0; c < a.n; ++c) out[c] = clampLevel(v[c]);
            }
        }
    }
}

void jpegMeans(Analysis& a) {
    const Jpeg& j = *a.jpeg;
    // This must come first: allocate leaves c.means unset, and the rows read below point into it.
    blockMeans(j);
    // Row by row, each component's blocks of the row, a sample being 1 or
    // 2 cells (a shift of 0 or 1).
    for (int cy = 0; cy < a.ch; ++cy) {
        const float* rows[3] = {};
        int shift[3] = {};
        for (int k = 0; k < j.count; ++k) {
            const Component& c = j.comp[k];
            // At ratio 2, cell rows 4 and 5 both read block row 2; the minimum holds the last cell
            // rows to the component's last block row.
            const int by = std::min(cy / c.ratioY, c.heightInBlocks - 1);
            rows[k] = c.means + static_cast<std::size_t>(by) * c.widthInBlocks;
            shift[k] = c.ratioX - 1;
        }
        float* m = &a.mean[cellIndex(a, 0, cy) * a.n];
        if (j.ycc) {
            for (int cx = 0; cx < a.cw; ++cx, m += 3) {
                yccToRgb(rows[0][cx >> shift[0]], rows[1][cx >> shift[1]], rows[2][cx >> shift[2]], m);
                // As the pixels are: a block's colour, taken from a larger
                // one of chroma, can overshoot.
                for (int k = 0; k < 3; ++k) m[k] = std::clamp(m[k], 0.0f, 255.0f);
            }
        } else {
            for (int cx = 0; cx < a.cw; ++cx, m += a.n)
                for (int k = 0; k < a.n; ++k) m[k] = rows[k][cx >> shift[k]];
        }
    }
}

void pixmapMeans(Analysis& a) {
    if (a.n == 1)
        pixmapMeansOf<1>(a);
    else
        pixmapMeansOf<3>(a);
}

// The sizes, and a->pix or a->jpeg, must be set before the call. Each pointer is stored as soon as
// it is had, so dropAnalysis finds it if a later allocation raises.
void allocate(fz_context* ctx, Analysis* a) {
    const std::size_t cells = static_cast<std::size_t>(a->cw) * a->ch;
    const std::size_t tiles = static_cast<std::size_t>(a->tw) * a->th;
    // Rounded up, so that a partial group at the edge counts: 5 cells in groups of 2 make 3.
    const std::size_t groups =
        static_cast<std::size_t>((a->cw + a->gx - 1) / a->gx) * static_cast<std::size_t>((a->ch + a->gy - 1) / a->gy);
    a->mean = static_cast<float*>(fz_malloc(ctx, sizeof(float) * cells * a->n));
    a->scratch = static_cast<float*>(fz_malloc(ctx, sizeof(float) * std::max(cells, tiles)));
    a->paper = static_cast<float*>(fz_malloc(ctx, sizeof(float) * tiles * a->n));
    a->paperYcc = static_cast<float*>(fz_malloc(ctx, sizeof(float) * tiles * a->n));
    // Zeroed, so every cell starts as kUnknown.
    a->state = static_cast<unsigned char*>(fz_calloc(ctx, cells, 1));
    a->box = static_cast<unsigned char*>(fz_malloc(ctx, cells * 4));
    a->deep = static_cast<unsigned char*>(fz_malloc(ctx, cells));
    a->refined = static_cast<unsigned char*>(fz_calloc(ctx, std::max(groups, tiles), 1));
    a->visited = static_cast<int*>(fz_malloc(ctx, sizeof(int) * 64));
    if (a->pix) a->low = static_cast<unsigned char*>(fz_malloc(ctx, cells * a->n));
    if (a->jpeg) {
        for (int k = 0; k < a->jpeg->count; ++k) {
            Component& c = a->jpeg->comp[k];
            const std::size_t blocks = static_cast<std::size_t>(c.widthInBlocks) * c.heightInBlocks;
            c.energy = static_cast<float*>(fz_calloc(ctx, blocks, sizeof(float)));
            c.means = static_cast<float*>(fz_malloc(ctx, sizeof(float) * blocks));
        }
    }
}

// Null pointers are passed over by fz_free. The pointers are not cleared afterwards, so this is
// called once for each allocation.
void dropAnalysis(fz_context* ctx, Analysis* a) {
    fz_free(ctx, a->mean);
    fz_free(ctx, a->scratch);
    fz_free(ctx, a->paper);
    fz_free(ctx, a->paperYcc);
    fz_free(ctx, a->state);
    fz_free(ctx, a->box);
    fz_free(ctx, a->deep);
    fz_free(ctx, a->cluster);
    fz_free(ctx, a->refined);
    fz_free(ctx, a->visited);
    fz_free(ctx, a->low);
    // The border's four arrays are one block beginning at left, so right, top and bottom go with
    // it.
    fz_free(ctx, a->border.left);
    if (a->jpeg) {
        // All three slots are visited whatever count is, so unused ones must hold null. The Jpeg
        // must still exist here, and is not itself freed.
        for (int k = 0; k < 3; ++k) {
            fz_free(ctx, a->jpeg->comp[k].energy);
            fz_free(ctx, a->jpeg->comp[k].means);
        }
    }
}

}  // namespace vorn::pdf::scan
