// Boxes as text and as JSON numbers, from the one shortest decimal of each side.
#include "app/box_text.h"

#include <charconv>

#include "viewer/fixed.h"

namespace vorn::app {

double pointsValue(Fixed value) {
    // Read back as C reads it, whatever the locale: the decimal's nearest double.
    const std::string text = viewer::pointsText(value);
    double points = 0;
    std::from_chars(text.data(), text.data() + text.size(), points);
    return points;
}

namespace {

// The sides after `text`, one space between them.
std::string& appendSides(std::string& text, const FixedRect& box) {
    const char* space = "";
    for (Fixed value : {box.left, box.bottom, box.right, box.top}) {
        text += space;
        text += viewer::pointsText(value);
        space = " ";
    }
    return text;
}

}  // namespace

std::string boxSides(const FixedRect& box) {
    std::string text;
    return appendSides(text, box);
}

std::string boxText(const FixedRect& box) {
    std::string text = "[";
    appendSides(text, box) += ']';
    return text;
}

nlohmann::json boxJson(const FixedRect& box) {
    nlohmann::json sides = nlohmann::json::array();
    for (Fixed value : {box.left, box.bottom, box.right, box.top}) sides.push_back(pointsValue(value));
    return sides;
}

}  // namespace vorn::app
