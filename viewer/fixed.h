// Fixed values as text: the shortest decimal number of points that reads
// back as the same Fixed value, as PDF files and reports write it.
#pragma once

#include <string>

#include "viewer/document.h"

namespace vorn::viewer {

// The shortest decimal d with fixedFromPoints(d) == value, given any exact
// reading of d: "577.28" for the value nearest 577.28 (not its exact value,
// 577.279998779296875), "612" for 612, "-0.00002" for -1/65536. At most five
// places after the point; no exponent, no trailing zeros.
std::string pointsText(Fixed value);

}  // namespace vorn::viewer
