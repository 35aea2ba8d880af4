// A one-page PDF file around a given content stream, with resources that
// every kind of operator can reach, for fuzzing the ink measure and for
// replaying what that fuzzing found.
//
// The page (media box [0 0 612 792]) has, under these names:
//   /Font       /T3 a Type 3 font (a: d1 glyph, b: d0 glyph drawing /Im
//               and /Sh), /F1 Helvetica
//   /XObject    /Im a 4x4 RGB image with a soft mask, /Mk an 8x8 stencil
//               mask, /Fm a form with text and an image, /Fg a form that
//               is a transparency group
//   /Shading    /Sh axial, /Sr radial, /Sm a free-form triangle mesh
//   /Pattern    /P1 coloured tiling, /P2 uncoloured tiling, /P3 shading
//   /ExtGState  /GS alpha, blend mode and a luminosity soft mask, /Gd a
//               dash and line style, /Gn no soft mask
//   /ColorSpace /Ix indexed, /Sp separation, /Pt pattern over RGB
//   /Properties /MC marked content properties
#pragma once

#include <string>
#include <string_view>

namespace vorn::fuzz {

// The whole file, with a correct cross-reference table.
std::string contentPagePdf(std::string_view content);

}  // namespace vorn::fuzz
