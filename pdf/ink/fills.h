// The bounds of a filled path: exact (curves by their extremes), and of the
// part inside a clip. See fills.cpp.
#pragma once

#include "pdf/ink/geometry.h"

namespace vorn::pdf::ink {

// The exact bounds of the area a path encloses, mapped by `m`.
Box fillBounds(fz_context* ctx, const fz_path* path, fz_matrix m);

// The bounds of the part inside `clip` (which must have an inside) of the
// area a path encloses, mapped by `m`.
Box clippedFillBounds(fz_context* ctx, const fz_path* path, fz_matrix m, const Box& clip, bool evenOdd);

}  // namespace vorn::pdf::ink
