// Crop-box geometry of the page commands.
//
// Sums and differences of Fixed values are taken in 64 bits: for boxes near
// the ends of the Fixed range a 32-bit result could wrap. A move whose
// result would leave the range has no room.
#include <cmath>
#include <cstdint>
#include <limits>

#include "plugin/commands/commands.h"

namespace vorn::plugin {

namespace {

constexpr std::int64_t kOnePoint = kFixedOne;
constexpr std::int64_t kNinePoints = 9 * kFixedOne;

bool fitsFixed(std::int64_t v) {
    return v >= std::numeric_limits<Fixed>::min() && v <= std::numeric_limits<Fixed>::max();
}

// A margin in points, rounded once to single precision.
float margin(Fixed from, Fixed to) {
    const std::int64_t difference = std::int64_t{to} - std::int64_t{from};
    return static_cast<float>(static_cast<double>(difference) / 65536.0);
}

// The largest multiple of 9 pt that leaves at least 9 pt of the margin; 0
// for margins under 18 pt.
float step(float margin) {
    const auto q = static_cast<std::int32_t>(static_cast<double>(margin) / 9.0);
    const float s = static_cast<float>((q - 1) * 9);
    return s < 0.0f ? 0.0f : s;
}

Fixed edge(Fixed mediaEdge, double offsetPoints) {
    const double points = static_cast<double>(mediaEdge) / 65536.0 + offsetPoints;
    return static_cast<Fixed>(std::llround(points * 65536.0));
}

}  // namespace

FixedRect autoCropBox(const FixedRect& media, const FixedRect& contents) {
    const float left = margin(media.left, contents.left);
    const float right = margin(contents.right, media.right);
    const float top = margin(contents.top, media.top);
    const float bottom = margin(media.bottom, contents.bottom);

    const double horizontal = step(left < right ? left : right);
    const double topStep = step(top);
    const double bottomStep = step(bottom);
    return {edge(media.left, horizontal), edge(media.top, -topStep), edge(media.right, -horizontal),
            edge(media.bottom, bottomStep)};
}

std::optional<FixedRect> movedCropBox(PageCommand command, const FixedRect& media, const FixedRect& crop) {
    std::int64_t left = crop.left;
    std::int64_t right = crop.right;
    bool allowed = false;
    switch (command) {
    case BumpPageLeft:
        allowed = right + kOnePoint <= media.right;
        left += kOnePoint;
        right += kOnePoint;
        break;
    case BumpPageRight:
        allowed = left - kOnePoint >= media.left;
        left -= kOnePoint;
        right -= kOnePoint;
        break;
    case TrimPageLeft:
        allowed = left + kNinePoints < right;
        left += kNinePoints;
        break;
    case TrimPageRight:
        allowed = right - kNinePoints > left;
        right -= kNinePoints;
        break;
    case ExtendPageLeft:
        allowed = left - kNinePoints >= media.left;
        left -= kNinePoints;
        break;
    case ExtendPageRight:
        allowed = right + kNinePoints <= media.right;
        right += kNinePoints;
        break;
    case CropPage: break;
    }
    if (!allowed || !fitsFixed(left) || !fitsFixed(right)) return std::nullopt;
    FixedRect moved = crop;
    moved.left = static_cast<Fixed>(left);
    moved.right = static_cast<Fixed>(right);
    return moved;
}

const char* noRoomNote(PageCommand command) {
    switch (command) {
    case BumpPageLeft: return "No more room on page to nudge left.";
    case BumpPageRight: return "No more room on page to nudge right.";
    case TrimPageLeft: return "No more room on page to trim left.";
    case TrimPageRight: return "No more room on page to trim right.";
    case ExtendPageLeft: return "No more room on page to extend left.";
    case ExtendPageRight: return "No more room on page to extend right.";
    case CropPage: break;
    }
    return "";
}

}  // namespace vorn::plugin
