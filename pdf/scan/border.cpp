// The scan's border: dark bands along the image's edges. See border.h.
#include "pdf/scan/border.h"

#include <algorithm>
#include <cstddef>

namespace vorn::pdf::scan {
namespace {

// A band is at most kMaxBand deep and at least kMinBand long (points); its
// depth is compared with the median depth over kSmooth either way along
// the edge, and what goes deeper than that by more than kStandOut is a mark
// touching the band, not the band.
constexpr float kMaxBand = 24;
constexpr float kMinBand = 72;
constexpr float kSmooth = 6;
constexpr float kStandOut = 0.75f;

// A band's pixel is darker than the paper by more than half the margin (a
// shadow fades into the paper); it ends at two pixels in a row that are
// not. One pixel more beyond its end is the band's too: the last of its
// fading edge, which the noise may darken past the margin.
constexpr int kEndPixels = 2;
constexpr int kGuard = 1;

// One edge of the image, walked from the edge inward ("across") at each
// place along it.
struct Side {
    bool rows;  // the left or right edge: a place along it is a row
    bool far;   // the right or bottom edge
};

// The raw depth of the band at each place along `side`: the pixels from the
// edge that belong to it, 0 where there is none, -1 where it runs deeper
// than `cap`. Places whose outermost cell is no darker than the paper on
// average are not walked. False when there is none anywhere.
bool rawDepths(Analysis& a, Side side, int cap, int* depth) {
    bool any = false;
    const int length = side.rows ? a.h : a.w, across = side.rows ? a.w : a.h;
    const int groupAlong = (side.rows ? a.gy : a.gx) * kCell, groupAcross = (side.rows ? a.gx : a.gy) * kCell;
    const int cellsAcross = side.rows ? a.cw : a.ch;
    cap = std::min(cap, across);
    for (int k = 0; k * groupAlong < length; ++k) {
        const int first = k * groupAlong, end = std::min(length, first + groupAlong);
        int run[kMaxGroup], miss[kMaxGroup];
        bool active[kMaxGroup];
        int left = 0;
        bool dark = false;
        for (int i = first; i < end; ++i) {
            if (i == first || i % kCell == 0) {
                const int cell = i / kCell, edgeCell = side.far ? cellsAcross - 1 : 0;
                const int cx = side.rows ? edgeCell : cell, cy = side.rows ? cell : edgeCell;
                const float* p = tilePaper(a, cx, cy);
                const float* m = &a.mean[cellIndex(a, cx, cy) * a.n];
                float d = 0;
                for (int c = 0; c < a.n; ++c) d = std::max(d, p[c] - m[c]);
                dark = d > a.margin / 4;
            }
            active[i - first] = dark;
            run[i - first] = 0;
            miss[i - first] = 0;
            depth[i] = 0;
            left += dark;
        }
        int decoded = -1;
        for (int d = 0; d < cap && left > 0; ++d) {
            const int at = side.far ? across - 1 - d : d;
            const int group = at / groupAcross;
            if (a.jpeg && group != decoded) {
                groupPixels(a, side.rows ? group : k, side.rows ? k : group);
                decoded = group;
            }
            for (int i = first; i < end; ++i) {
                const int r = i - first;
                if (!active[r]) continue;
                const int x = side.rows ? at : i, y = side.rows ? i : at;
                const int x0 = side.rows ? group * groupAcross : first, y0 = side.rows ? first : group * groupAcross;
                const unsigned char* px =
                    a.jpeg ? &a.pixels[((y - y0) * kMaxGroup + (x - x0)) * a.n]
                           : a.pix->samples + static_cast<std::ptrdiff_t>(y) * a.pix->stride + x * a.n;
                if (darkness(px, tilePaper(a, x / kCell, y / kCell), a.n) > a.margin / 2) {
                    run[r] = d + 1;
                    miss[r] = 0;
                } else if (++miss[r] >= kEndPixels) {
                    depth[i] = run[r];
                    active[r] = false;
                    --left;
                }
            }
        }
        for (int i = first; i < end; ++i) {
            if (active[i - first]) depth[i] = run[i - first] >= cap - kEndPixels ? -1 : run[i - first];
            any = any || depth[i] != 0;
        }
    }
    return any;
}

// The band's depth from the raw depths: no deeper than the median depth
// around by more than `standOut`, and none along stretches shorter than
// `minLength`. `work` has room for 2 * `window` + 1 values.
int bandDepths(int* depth, int length, int window, int standOut, int minLength, int* work) {
    int* raw = work;
    int* around = work + length;
    for (int i = 0; i < length; ++i) raw[i] = depth[i];
    // Places where the dark runs deeper than a band (a band across the
    // edge's end: the corner of a frame, say; or a figure that bleeds off
    // the edge) take the median of the places around that do not, or the
    // depth of the nearest place that has one.
    for (int i = 0; i < length; ++i) {
        const int lo = std::max(0, i - window), hi = std::min(length, i + window + 1);
        int count = 0;
        for (int j = lo; j < hi; ++j)
            if (raw[j] >= 0) around[count++] = raw[j];
        if (count == 0) {
            depth[i] = -1;
            continue;
        }
        std::nth_element(around, around + count / 2, around + count);
        const int median = around[count / 2];
        depth[i] = raw[i] < 0 ? median : std::min(raw[i], median + standOut);
    }
    for (int i = 1; i < length; ++i)
        if (depth[i] < 0) depth[i] = depth[i - 1];
    for (int i = length - 2; i >= 0; --i)
        if (depth[i] < 0) depth[i] = depth[i + 1];
    for (int i = 0; i < length; ++i) depth[i] = std::max(0, depth[i]);
    int deepest = 0;
    for (int i = 0; i < length;) {
        if (depth[i] == 0) {
            ++i;
            continue;
        }
        // A stretch with a band, gaps shorter than the window allowed.
        int end = i, gap = 0;
        for (int j = i; j < length && gap <= window; ++j) {
            if (depth[j] > 0) {
                end = j + 1;
                gap = 0;
            } else {
                ++gap;
            }
        }
        const bool band = end - i >= minLength;
        for (int j = i; j < end; ++j) {
            depth[j] = band && depth[j] > 0 ? depth[j] + kGuard : 0;
            deepest = std::max(deepest, depth[j]);
        }
        i = end;
    }
    return deepest;
}

}  // namespace

void findBorder(fz_context* ctx, Analysis& a, float perPointX, float perPointY) {
    const std::size_t w = static_cast<std::size_t>(a.w), h = static_cast<std::size_t>(a.h);
    const int windowX = std::max(1, static_cast<int>(kSmooth * perPointX));
    const int windowY = std::max(1, static_cast<int>(kSmooth * perPointY));
    int* block = static_cast<int*>(fz_malloc(ctx, sizeof(int) * (2 * (w + h) + 2 * std::max(w, h) +
                                                                 2 * static_cast<std::size_t>(std::max(windowX, windowY)) + 1)));
    a.border.left = block;
    a.border.right = block + h;
    a.border.top = block + 2 * h;
    a.border.bottom = block + 2 * h + w;
    int* work = block + 2 * (h + w);
    int* sides[4] = {a.border.left, a.border.right, a.border.top, a.border.bottom};
    bool any = false;
    for (int s = 0; s < 4; ++s) {
        const Side side{s < 2, s % 2 == 1};
        const float across = side.rows ? perPointX : perPointY, along = side.rows ? perPointY : perPointX;
        const int length = side.rows ? a.h : a.w;
        a.border.deepest[s] = 0;
        if (!rawDepths(a, side, static_cast<int>(kMaxBand * across), sides[s])) continue;
        a.border.deepest[s] = bandDepths(sides[s], length, side.rows ? windowY : windowX,
                                         std::max(2, static_cast<int>(kStandOut * across)),
                                         static_cast<int>(kMinBand * along), work);
        any = any || a.border.deepest[s] > 0;
    }
    if (!any) {
        fz_free(ctx, block);
        a.border = Border{};
    }
}

bool cellInBorder(const Analysis& a, int cx, int cy) {
    if (!nearBorder(a, cx, cy)) return false;
    for (int y = cy * kCell; y < std::min(a.h, (cy + 1) * kCell); ++y)
        for (int x = cx * kCell; x < std::min(a.w, (cx + 1) * kCell); ++x)
            if (!inBorder(a, x, y)) return false;
    return true;
}

}  // namespace vorn::pdf::scan
