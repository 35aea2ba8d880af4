// A box in points as a PDF file has it, and the Fixed box a viewer gets.
#pragma once

#include "pdf/base/viewer_terms.h"

namespace vorn::pdf {

// A box in points, y up, normalised.
struct PointBox {
    double left, bottom, right, top;
};

// The box in Fixed units, rounded to the nearest; false (box untouched)
// where a side is out of the Fixed range.
inline bool toFixed(const PointBox& p, FixedRect& box) {
    FixedRect r{};
    if (!fixedFromPoints(p.left, r.left) || !fixedFromPoints(p.top, r.top) || !fixedFromPoints(p.right, r.right) ||
        !fixedFromPoints(p.bottom, r.bottom))
        return false;
    box = r;
    return true;
}

}  // namespace vorn::pdf
