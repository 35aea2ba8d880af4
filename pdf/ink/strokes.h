// The bounds of a stroked path by its outline: caps, joins and dashes. See
// strokes.cpp.
#pragma once

#include "pdf/ink/geometry.h"

namespace vorn::pdf::ink {

// A vertex of the flattened path. The caller owns the buffer of them that
// the walks reuse and grow (fz_realloc), and frees it.
struct Vertex;

// The bounds of the outline of `path` stroked with `stroke` in user space,
// mapped to device space by `m`. `pts`/`cap` is a reusable vertex buffer.
Box strokeBounds(fz_context* ctx, const fz_path* path, const fz_stroke_state* stroke, fz_matrix m, Vertex*& pts,
                 int& cap);

}  // namespace vorn::pdf::ink
