// Images decoded at a reduced size, as the ink measure decodes them (the
// reasons are in pdf/ink/image_ink.cpp): the size asked of MuPDF, and the
// power of two MuPDF reduced a side by. The ink of images and the paper of
// scans both decode this way and must agree on what a decoded pixel covers.
#pragma once

#include <algorithm>
#include <cmath>

extern "C" {
#include <mupdf/fitz.h>
}

namespace vorn::pdf {

// Decoded pixels per point of the image's extent on the page, at least;
// fewer for an image larger on the page than kReducedArea square points (a
// Letter or A4 page), so that it stays under about 4 * kReducedArea *
// kReducedDensity^2 pixels.
inline constexpr float kReducedDensity = 2;
inline constexpr float kReducedArea = 5.1e5f;  // square points

// The size to ask MuPDF to decode `image` at (as the matrix that
// fz_get_pixmap_from_image takes), for an image whose sides span `across`
// and `down` points on the page. MuPDF halves the image as long as it stays
// larger than that.
inline fz_matrix reducedSize(const fz_image* image, float across, float down) {
    float density = kReducedDensity;
    const float area = across * down;
    if (area > kReducedArea) density *= std::sqrt(kReducedArea / area);
    const float wantW = std::min(static_cast<float>(image->w), std::ceil(across * density));
    const float wantH = std::min(static_cast<float>(image->h), std::ceil(down * density));
    return fz_scale(std::max(1.0f, wantW), std::max(1.0f, wantH));
}

// The power of two f by which MuPDF reduced a side of `full` pixels to
// `decoded` (each reduced pixel covering f source pixels, the last one
// fewer); 0 when no power of two gives it, for a decoder that reduces
// otherwise (its pixels are then taken to spread evenly).
inline int reductionFactor(int full, int decoded) {
    for (int f = 1; f <= (1 << 15); f *= 2) {
        if ((full + f - 1) / f == decoded) return f;
    }
    return 0;
}

}  // namespace vorn::pdf
