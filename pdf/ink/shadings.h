// Shadings as ink: the area a shading paints within the clip. See
// shadings.cpp.
#pragma once

#include "pdf/ink/geometry.h"

namespace vorn::pdf::ink {

// What `shade` paints within `clip`, or for a mesh that cannot be read, as
// far as its bounds reach. Raises only MuPDF's abort, try-later and
// out-of-memory errors.
Box shadeInk(fz_context* ctx, fz_shade* shade, fz_matrix ctm, const Box& clip);

}  // namespace vorn::pdf::ink
