// The ink on a scanned page: paper against ink in an image that is a page.
//
// A scanner's paper is seldom white: it comes grey (with a gradient and
// noise), yellowed, or dusty, and JPEG adds ringing around every mark. Here
// the paper's colour is found from the image itself, per component and per
// region of the page; a pixel is ink when it is clearly darker than the
// paper there (by a margin above the noise measured on the paper, and, in a
// cell with dark ink, by a share of that ink's darkness, which JPEG's ringing
// stays below); and a tiny speck, or a few, with no other mark near it is
// dust. What a scan of a book brings is no mark either: a dark band along
// an edge (a gutter's shadow, a scanner lid's frame) is the scan's border,
// and ink far lighter than the page's own (measured from the image, as the
// paper is) is the reverse page showing through.
//
// The image is read no more than the decision needs: a JPEG's coefficients
// are read once, without decoding its pixels; each 8 by 8 cell is judged
// from its average (the DC coefficient) and its variation (the energy of the
// others), and only the cells near the edges of the marks are decoded, to
// place each edge to the pixel. Other images are decoded at the reduced size
// the ink device uses, bilevel ones at their full size.
//
// Only images that are pages count as scans: large on the page, with a
// bright paper colour that most of the image and its borders share, and
// white paper when the image leaves much of the page uncovered (darker paper
// then shows against the page). Others are left to the ink device's own
// rule.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
}

namespace vorn::pdf {

// A float as an int in [lo, hi], rounded toward zero; NaN gives lo. Page
// numbers can be anything (inf, NaN, 1e38), and a cast of those is undefined.
inline int clampedInt(float value, int lo, int hi) {
    if (!(value > static_cast<float>(lo))) return lo;
    if (!(value < static_cast<float>(hi))) return hi;
    return static_cast<int>(value);
}

enum class ScanInk {
    kNotAScan,  // not a page of paper, or not readable here: judge it as any other image
    kBlank,     // a page with nothing on it but paper (and dust)
    kInk,       // *unitBox holds the box of the ink
};

// Judges `image`, drawn with `ctm` (the image's unit square to device
// space), as a scanned page. `visible` is the part of the device space the
// image may show through (the clip in force, met with the image's
// rectangle); `page` the part of the page a reader sees, in the same space:
// where the image leaves much of it uncovered, only white paper is paper.
// `level`: a pixel is ink on white paper only where 255 - v >
// level for a component v (the ink device's rule; it rises as the image's
// alpha falls). On kInk, *unitBox is the ink's box in the image's unit
// square (x along its rows, y down from its first row). Raises only MuPDF's
// abort and try-later errors; any other failure gives kNotAScan.
ScanInk scanInk(fz_context* ctx, fz_image* image, fz_matrix ctm, fz_rect visible, fz_rect page, int level,
                fz_color_params params, fz_rect* unitBox);

}  // namespace vorn::pdf
