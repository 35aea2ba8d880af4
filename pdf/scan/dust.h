// Dust: a speck of ink with no other mark near it is not ink. A cell's ink
// is followed to the marks near it until they outgrow a speck.
#pragma once

#include "pdf/scan/analysis.h"

namespace vorn::pdf::scan {

// Dust: marks linked by gaps of at most kDustGap that together fit in
// kSpeck by kSpeck (points) are specks, not ink: a speck or two of dust, a
// dot of noise. A page number, a rule, a line of dots, a word are larger.
constexpr float kSpeck = 3;
constexpr float kDustGap = 6;

// Whether the ink of cell (cx, cy) belongs to a mark or is a speck of dust:
// the marks linked to it by gaps of at most the dust gap are followed until
// they outgrow a speck. Marks the cells found as kMark or kDust.
void judgeSpeck(Analysis& a, int cx, int cy);

}  // namespace vorn::pdf::scan
