// A box's sides as both front ends write them, in their report lines,
// their JSON and the viewer's HTTP answers: each side the shortest decimal
// number of points that reads back as its Fixed value, as the crop boxes
// are written in the PDF file (595.28, not 595.2799987792969).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "interface/types.h"

namespace vorn::app {

// A side as a JSON number: the double nearest its shortest decimal, which
// a JSON writer gives back as that decimal.
double pointsValue(Fixed value);
// "[left bottom right top]", as PDF writes a box.
std::string boxText(const FixedRect& box);
// "left bottom right top": the sides alone, as the viewer's page pictures
// name their boxes.
std::string boxSides(const FixedRect& box);
// [left, bottom, right, top], as JSON numbers.
nlohmann::json boxJson(const FixedRect& box);

}  // namespace vorn::app
