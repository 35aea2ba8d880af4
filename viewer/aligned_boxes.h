// Crop boxes made alike across pages, after the picks: one box for every
// selected page (or one for the odd pages and one for the even ones, for
// book spreads), and every box grown to the largest size among them, so
// that a reader in fit-width mode keeps one zoom from page to page.
//
// Boxes are compared as the pages are shown: relative to the lower left
// corner of the media box, turned by the page's /Rotate. A margin on the
// left of the screen is the same margin on every page, whichever way each
// page is stored; so a page stored sideways and shown upright (/Rotate 90)
// lines up with the upright pages around it.
#pragma once

#include <vector>

#include "viewer/document.h"

namespace vorn::viewer {

struct Alignment {
    enum class Uniform { kNone, kAll, kOddEven };
    // kAll: every page gets the union of the pages' boxes, clipped to its
    // media box; kOddEven: the same for odd and for even pages apart
    // (pages counted from 1 in the document, not in the selection).
    Uniform uniform = Uniform::kNone;
    // Each page's box grown about its centre to the largest width and the
    // largest height among the pages (after uniform), as far as its media
    // box allows: moved inside it where it would cross an edge, and no
    // larger than it.
    bool sameSize = false;

    bool any() const { return uniform != Uniform::kNone || sameSize; }
};

// A page as the alignment sees it: boxes normalised, in user space.
struct PageBoxes {
    int page = 0;  // from 0
    FixedRect media{};
    FixedRect crop{};
    int rotation = 0;  // 0, 90, 180 or 270
};

// The box to write on each page, in the order given. The union clipped to
// a page's media box always holds the page's own box.
std::vector<FixedRect> alignedBoxes(const std::vector<PageBoxes>& pages, const Alignment& alignment);

// The box as shown, relative to the lower left corner of the media box
// shown, and back. Exact: Fixed values are moved and swapped, never scaled.
FixedRect shownBox(const FixedRect& box, const FixedRect& media, int rotation);
FixedRect storedBox(const FixedRect& shown, const FixedRect& media, int rotation);

// Reads each page's boxes and rotation from the document, and sets the
// aligned box on each page whose box it changes. `written` (if given) gets
// the box of each page, in the order given, as the document shows it
// afterwards. Stops at the first status that is not kOk and gives it.
Status alignCropBoxes(Document& document, const std::vector<int>& pages, const Alignment& alignment,
                      std::vector<FixedRect>* written = nullptr);

}  // namespace vorn::viewer
