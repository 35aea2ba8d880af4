// Dust: specks of ink, alone or a few together, with no other mark near
// them are not ink. A cell's ink is followed to the marks near it until they
// outgrow a cluster of specks.
#pragma once

#include "pdf/scan/analysis.h"

namespace vorn::pdf::scan {

// Dust: marks linked by gaps of at most kDustGap, at most kMaxSpecks of
// them, each of which fits in kSpeck by kSpeck, all of them at least
// kSpecksApart from each other and all of them together within kDustCluster
// by kDustCluster (points), are specks, not ink: a speck or a few of dust, a
// dot of noise. What a reader reads is larger, or closer together: a page
// number's digits, a rule, a word's letters (even a small font's, which
// stand closer than that), a line of dots; a full stop ends a word, within
// the gap.
//
// A mark is near a speck within kMarkGap: then the speck is the mark's (a
// full stop, a dash before a word, a dot over a letter). A mark farther off
// leaves it dust, while another speck within kDustGap joins its cluster (a
// line of dots is a mark).
constexpr float kSpeck = 3;
constexpr float kDustGap = 6;
constexpr float kMarkGap = 3;
constexpr float kSpecksApart = 1.2f;
constexpr float kDustCluster = 16;
constexpr int kMaxSpecks = 4;

// Whether the ink of cell (cx, cy) belongs to a mark or is dust: the marks
// linked to it by gaps of at most the dust gap are followed until they
// outgrow a cluster of specks. Marks the cells found as kMark or kDust.
void judgeSpeck(Analysis& a, int cx, int cy);

}  // namespace vorn::pdf::scan
