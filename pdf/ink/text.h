// Text as ink: the bounds of a text object's glyphs, filled or stroked. See
// text.cpp.
#pragma once

#include "pdf/ink/device_state.h"

namespace vorn::pdf::ink {

// The glyphs' bounds, each limited by the clip in force: of a line running
// off the page, only the glyphs on it count. A glyph drawn with a flat
// matrix (text at size 0) has no size and is no mark.
Box textBounds(fz_context* ctx, InkDevice* d, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm);

}  // namespace vorn::pdf::ink
