// The paper of a scanned page: its colour, tile by tile, from the cells'
// averages; whether the image is a page at all (bright paper that most of
// it, and of its border, shares); and the noise on the paper, which sets
// the margin by which ink is darker than it.
#pragma once

#include "pdf/scan/analysis.h"

namespace vorn::pdf::scan {

// The paper's colour, tile by tile; false when the image is no page.
bool findPaper(Analysis& a);

// The margin, from the noise on cells of bare paper spread over the page;
// for a JPEG also the typical variation of bare paper's blocks (the median
// block's). Each sampled cell gives the most any of its pixels is darker
// than the paper.
void measureNoise(Analysis& a, int level);

}  // namespace vorn::pdf::scan
