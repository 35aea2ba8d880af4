#include <cmath>
#include <cstdint>
#include <limits>

#include "viewer/document.h"

namespace viewer {

bool fixedFromPoints(double points, Fixed& out) {
    if (!std::isfinite(points)) return false;
    const double units = std::round(points * 65536.0);  // exact: a power-of-two scale
    if (units < static_cast<double>(std::numeric_limits<Fixed>::min()) ||
        units > static_cast<double>(std::numeric_limits<Fixed>::max()))
        return false;
    out = static_cast<Fixed>(units);
    return true;
}

}  // namespace viewer
