// Images as ink: the box of the pixels of an image that show on paper,
// found by decoding it at a reduced size. See image_ink.cpp.
#pragma once

#include "pdf/ink/geometry.h"

namespace vorn::pdf::ink {

// How the pixels of a decoded image are judged.
struct PixelTest {
    enum Kind { kColour, kCoverage } kind;
    // kColour: a pixel is ink when, for some colour component v and the
    // pixel's alpha a (255 without alpha), a - v > level (MuPDF's samples are
    // premultiplied). kCoverage: an alpha-only pixmap, ink where the sample
    // is above level.
    int level;
};

// The box in device space of what `image`, drawn with `ctm`, shows within
// `clip`, judged by `test`; kNoBox when nothing. `page` is the part of the
// page a reader sees. When the image cannot be decoded, its whole
// rectangle. Raises only MuPDF's abort and try-later.
Box imageInk(fz_context* ctx, fz_image* image, fz_matrix ctm, const Box& clip, const Box& page, const PixelTest& test,
             fz_color_params params);

// The level of PixelTest::kColour for an image drawn with this alpha: its
// pixels show where, laid over white, they are darker than kImagePaper.
int colourLevel(float alpha);

}  // namespace vorn::pdf::ink
