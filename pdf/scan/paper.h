// The paper of a scanned page: its colour, tile by tile, from the cells'
// averages; whether the image is a page at all (bright paper that most of
// it, and of its border, shares); the noise on the paper, which sets the
// margin by which ink is darker than it; and the darkness of the page's own
// ink, of which a mark's pixels have at least a share (what shows through
// from the reverse page has less).
#pragma once

#include "pdf/scan/analysis.h"

namespace vorn::pdf::scan {

// The paper's colour, tile by tile; false when the image is no page.
bool findPaper(Analysis& a);

// Whether the cells along the image's edges, inside the scan's border, are
// mostly bare paper, as a page's are (false: the image is no page).
bool borderIsPaper(const Analysis& a);

// The margin, from the noise on cells of bare paper spread over the page;
// for a JPEG also the typical variation of bare paper's blocks (the median
// block's). Each sampled cell gives the most any of its pixels is darker
// than the paper.
void measureNoise(Analysis& a, int level);

// The darkness of the page's own ink, from the darkest cells of its
// visible part (the border aside; findNear has found them), and the least
// darkness of a mark's pixel that follows from it and the margin.
void measureInk(Analysis& a);

}  // namespace vorn::pdf::scan
