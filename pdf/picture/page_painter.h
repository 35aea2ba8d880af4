// The picture of a page with its boxes, for the preview and the viewer's
// renderer alike: the page loaded with the checks of page_loading.h, drawn
// onto white paper as a viewer shows it (turned by its /Rotate) through
// the boxes it is given rather than the file's own, and, when marked, the
// area outside the crop box dimmed with both boxes outlined.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf/base/viewer_terms.h"

namespace vorn::pdf {

// A viewer's box as MuPDF's rectangle in default user space, its corners
// in order whichever way round the box has them.
fz_rect userRect(const FixedRect& box);

// The page's /Rotate snapped to 0, 90, 180 or 270, as MuPDF shows it.
// page: the page's object. May raise.
int shownRotation(fz_context* ctx, pdf_obj* page);

// What a picture shows and how. Boxes are in default user space, y up.
// Plain values only: it is read where MuPDF may raise.
struct PageLook {
    enum class Size {
        // The region at `scale` pixels a point, in whole pixels (none more
        // for a rounding error), at least one each way; the paper is the
        // whole picture, the media box outlined on its edge.
        kAtScale,
        // The region fitted into `side` pixels on its longer side, margins
        // included, on a grey margin; the paper is where the region falls,
        // the media box outlined just outside it, in the margin.
        kFitted,
    };
    Size size = Size::kAtScale;
    fz_rect region{};  // the part of the page shown, the media box or less
    fz_rect crop{};    // the crop box kept bright and outlined, when marked
    float scale = 1;   // kAtScale
    int side = 0;      // kFitted
    int margin = 0;    // kFitted: pixels of grey around the paper
    // The crop box marked: the paper outside it dimmed to this many fifths
    // of its light, the crop box outlined in red just outside it, the media
    // box in dark grey.
    bool marked = false;
    int dimFifths = 5;
    // kAtScale: no picture larger than these (pixels on a side, in all);
    // both must be given.
    int maxSide = 0;
    long long maxPixels = 0;
    // kAtScale: only this part of the picture, in its pixels from the top
    // left, cut at its right and bottom edges: a tile of a picture that may
    // be too large to draw whole, the tile kept to the limits above. No
    // width: the whole picture.
    int tileX = 0, tileY = 0, tileWidth = 0, tileHeight = 0;
    // MuPDF's way to stop the drawing of the page between two of its
    // operators, set from another thread; none: drawn to the end.
    fz_cookie* cookie = nullptr;
};

// The picture of page `number` (from 0) of doc as RGB without alpha,
// owned by the caller; null (nothing raised) when it would be larger than
// look allows. Raises for a page that cannot be loaded (loadCheckedPage)
// or drawn. A drawing stopped by look.cookie gives the picture as far as
// it got.
fz_pixmap* paintPage(fz_context* ctx, pdf_document* doc, int number, const PageLook& look);

}  // namespace vorn::pdf
