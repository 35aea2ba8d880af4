// The scan's border: dark bands along the image's edges that are no marks
// of the page but the scanner's (a book's gutter shadow, a scanner lid's
// frame, a strip of black round the paper). A band is told by what it is:
// dark from the image's edge inward, thin across it (at most kMaxBand) and
// long along it (at least kMinBand), and of a depth that changes only
// slowly along the edge, so that a mark that touches it (a page number, a
// figure) stands out of it and stays a mark. A figure that bleeds off the
// edge is deeper than a band, or ends sooner along it.
#pragma once

#include "pdf/scan/analysis.h"

namespace vorn::pdf::scan {

// Finds the bands, in pixels from each edge, row by row (left and right)
// and column by column (top and bottom); none where there is none. Needs the
// paper and the margin; `perPointX` and `perPointY` are the pixels a point.
void findBorder(fz_context* ctx, Analysis& a, float perPointX, float perPointY);

// Whether pixel (x, y) lies within a band.
inline bool inBorder(const Analysis& a, int x, int y) {
    if (!a.border) return false;
    return x < a.border.left[y] || x >= a.w - a.border.right[y] || y < a.border.top[x] ||
           y >= a.h - a.border.bottom[x];
}

// Whether every pixel of cell (cx, cy) lies within a band.
bool cellInBorder(const Analysis& a, int cx, int cy);

// Whether cell (cx, cy) may have pixels within a band.
inline bool nearBorder(const Analysis& a, int cx, int cy) {
    if (!a.border) return false;
    const Border& b = a.border;
    return cx * kCell < b.deepest[0] || (cx + 1) * kCell > a.w - b.deepest[1] || cy * kCell < b.deepest[2] ||
           (cy + 1) * kCell > a.h - b.deepest[3];
}

}  // namespace vorn::pdf::scan
