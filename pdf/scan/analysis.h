// One judgement of an image as a scanned page: the image in cells of
// kCell by kCell pixels and in tiles of cells, what is known of each cell,
// and the memory that holds it all; the cells' averages, and a group of
// cells decoded to its pixels.
//
// Like the ink device, this runs inside MuPDF callbacks: it keeps plain
// data only (arrays from fz_malloc, freed in one place), so that a MuPDF
// error passing through skips no destructor.
#pragma once

#include <algorithm>
#include <cstddef>

extern "C" {
#include <mupdf/fitz.h>
}

#include "pdf/scan/jpeg_coefficients.h"

namespace vorn::pdf::scan {

// The image is judged by cells of kCell by kCell pixels, and its paper's
// colour measured in tiles of kTileCells by kTileCells cells (64 pixels, a
// third of an inch at 200 dpi).
constexpr int kCell = 8;
constexpr int kTileCells = 8;

// The page's own ink is measured on this many of its darkest cells.
constexpr int kInkSamples = 24;

enum CellState : unsigned char { kUnknown, kPaper, kInk, kDust, kMark };

constexpr int kMaxGroup = 2 * kCell;  // pixels a side of the largest group

// The bands along the image's edges that are the scan's border, not marks
// (pdf/scan/border.h): their depth in pixels, per row from the left and the
// right edge, per column from the top and the bottom edge; null until found,
// and when there is none.
struct Border {
    int* left;  // h of them, then right (h), top (w), bottom (w): one block
    int* right;
    int* top;
    int* bottom;
    int deepest[4];  // the deepest of each side: left, right, top, bottom
    explicit operator bool() const { return left != nullptr; }
};

// Plain data, from fz_calloc: what allocate has not reached yet stays null.
struct Analysis {
    int w, h, n;         // the pixels judged, and their components (1 or 3)
    int cw, ch;          // cells
    int gx, gy;          // cells a group covers: a JPEG's MCU, else 1
    float* mean;         // cell averages, cw * ch * n
    float* scratch;      // room for a value per cell (or per tile, if more)
    unsigned char* low;  // a decoded image's cell minima, cw * ch * n; null for a JPEG
    int tw, th;          // tiles
    float* paper;        // per tile, tw * th * n
    float* paperYcc;     // a YCbCr JPEG's: the same in its components, tw * th * 3
    float margin;
    int nx0, ny0, nx1, ny1;            // a JPEG's cells judged by their variation too (ends included)
    int vx0, vy0, vx1, vy1;            // the visible pixels
    unsigned char* state;              // per cell
    unsigned char* box;                // per cell: the ink's pixels within it, x0 y0 x1 y1
    unsigned char* deep;               // per cell of ink: how much darker than the paper its darkest pixel is
    unsigned char* refined;            // per group
    float speckX, speckY, gapX, gapY;  // dust, in pixels
    float clusterX, clusterY;          // the most a cluster of dust spans, pixels
    float apartX, apartY;              // the least gap between specks of dust, pixels
    float markGapX, markGapY;          // a mark this near a speck takes it, pixels
    int clusterW, clusterH;            // the pixels a cluster of dust may span, a side
    int* cluster;                      // room for a cluster's pixels, twice (dust.cpp)
    Border border;
    int darkCells[kInkSamples];    // the cells darkest on average, darkest first
    float darkMeans[kInkSamples];  // how much darker than the paper their averages are
    int darkCount;
    float pageInk;   // how much darker than the paper the page's own ink is
    float inkLevel;  // the least darkness of a mark's pixel: the margin, or a share of the page's ink
    int* visited;                      // dust clusters: the cells met
    const fz_pixmap* pix;              // the decoded image, or null
    Jpeg* jpeg;                        // the JPEG's coefficients, or null
    // A group's pixels (kMaxGroup square, n components) and the work space
    // of its components' samples.
    unsigned char pixels[kMaxGroup * kMaxGroup * 3];
    float planes[3][kMaxGroup * kMaxGroup];
};

inline std::size_t cellIndex(const Analysis& a, int cx, int cy) { return static_cast<std::size_t>(cy) * a.cw + cx; }

inline const float* tilePaper(const Analysis& a, int cx, int cy) {
    return a.paper + (static_cast<std::size_t>(cy / kTileCells) * a.tw + cx / kTileCells) * a.n;
}

// Fills a.pixels with the group's pixels, rows of kMaxGroup, n components.
void groupPixels(Analysis& a, int gcx, int gcy);

// How much darker than the paper `p` a pixel is, in its darkest component.
inline float darkness(const unsigned char* px, const float* p, int n) {
    float d = p[0] - px[0];
    for (int c = 1; c < n; ++c) d = std::max(d, p[c] - px[c]);
    return d;
}

// The cell averages of a JPEG, from its DC coefficients.
void jpegMeans(Analysis& a);

// The cell averages and minima of a decoded image (gray or RGB, no alpha).
void pixmapMeans(Analysis& a);

// Everything a judgement needs, allocated at once; the caller frees it
// with dropAnalysis, also when this raises.
void allocate(fz_context* ctx, Analysis* a);

// Frees what allocate allocated, all of it or the part it reached.
void dropAnalysis(fz_context* ctx, Analysis* a);

}  // namespace vorn::pdf::scan
