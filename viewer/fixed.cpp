// Conversions between points and Fixed values (16.16 fixed point).
#include "viewer/fixed.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "viewer/document.h"

namespace vorn::viewer {

bool fixedFromPoints(double points, Fixed& out) {
    if (!std::isfinite(points)) return false;
    const double units = std::round(points * 65536.0);  // exact: a power-of-two scale
    if (units < static_cast<double>(std::numeric_limits<Fixed>::min()) ||
        units > static_cast<double>(std::numeric_limits<Fixed>::max()))
        return false;
    out = static_cast<Fixed>(units);
    return true;
}

std::string pointsText(Fixed value) {
    const std::int64_t v = value;
    std::int64_t scale = 1;  // 10 to the number of places
    for (int places = 0; places <= 5; ++places, scale *= 10) {
        // The decimal of this many places nearest to v / 65536 is c / scale;
        // it reads back as v if c * 65536 / scale lies less than half a unit
        // from v. At five places the nearest is at most 0.33 units off.
        const std::int64_t scaled = v * scale;  // v / 65536 points, in 1 / (65536 * scale)
        const std::int64_t nearest = (std::llabs(scaled) + 32768) / 65536;
        const std::int64_t c = scaled < 0 ? -nearest : nearest;
        if (2 * std::llabs(c * 65536 - scaled) >= scale) continue;
        const std::int64_t magnitude = std::llabs(c);
        std::string text(c < 0 ? 1 : 0, '-');
        text += std::to_string(magnitude / scale);
        if (places > 0) {
            char fraction[8];
            std::int64_t rest = magnitude % scale;
            for (int i = places - 1; i >= 0; --i, rest /= 10) fraction[i] = static_cast<char>('0' + rest % 10);
            text += '.';
            text.append(fraction, static_cast<std::size_t>(places));
        }
        return text;
    }
    return {};  // not reached: five places always do
}

}  // namespace vorn::viewer
