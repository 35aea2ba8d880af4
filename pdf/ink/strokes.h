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

// How far beyond its path, in user space, the outline of a stroke reaches
// at most: half the line width, times the miter limit for miter joins and
// the square root of 2 for square caps.
float strokeReach(const fz_stroke_state* stroke);

// A box in device space that holds the stroke of any path lying within
// `user` (user space), stroked with `stroke` and drawn with `ctm`, with room
// for the rounding of large coordinates: a path whose box is far off the
// page cannot reach it, whatever its outline.
Box strokeReachBox(const Box& user, const fz_stroke_state* stroke, fz_matrix ctm);

}  // namespace vorn::pdf::ink
