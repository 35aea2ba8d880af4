// Ink or paper, cell by cell: a cell is settled by its average where
// that is enough (and, in a JPEG, by the variation its coefficients give),
// and only the groups of cells that may hold ink are decoded, to find the
// box of the ink's pixels in each of their cells.
#pragma once

#include "pdf/scan/analysis.h"

namespace vorn::pdf::scan {

// Where a JPEG's cells are judged by their variation too, and the
// kInkSamples cells in sight darkest on average (the border's aside), in
// one pass over the cells' averages.
void findNear(Analysis& a);

// What cell (cx, cy) holds, settled on the first asking.
CellState classify(Analysis& a, int cx, int cy);

inline bool isInk(CellState s) { return s == kInk || s == kMark; }

// The pixels of a cell's ink, absolute.
struct Pixels {
    int x0, y0, x1, y1;
};

inline Pixels inkPixels(const Analysis& a, int cx, int cy) {
    const unsigned char* b = &a.box[cellIndex(a, cx, cy) * 4];
    return Pixels{cx * kCell + b[0], cy * kCell + b[1], cx * kCell + b[2], cy * kCell + b[3]};
}

}  // namespace vorn::pdf::scan
