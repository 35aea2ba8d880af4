// pageInkBox (ink_device.h): the page's contents run into the ink device
// (processor.h), within the media box.
//
// The page runs between MuPDF's setjmp based error frames: no object with a
// destructor is alive while it runs.
#include "pdf/ink/ink_device.h"

#include "pdf/ink/device_state.h"
#include "pdf/ink/processor.h"

namespace vorn::pdf {

// The room's own names, in this unit.
using namespace ink;

bool pageInkBox(fz_context* ctx, pdf_page* page, fz_rect* box, const fz_rect* limit, GlyphBoxCache* cache,
                InkWork* work) {
    // Nothing beyond the media box is seen (readers take a Letter page for a
    // page without one).
    fz_rect media = pdf_to_rect(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(MediaBox)));
    if (fz_is_empty_rect(media)) media = fz_make_rect(0, 0, 612, 792);
    Box area{media.x0, media.y0, media.x1, media.y1};
    if (limit) area = intersect(area, fromRect(*limit));
    if (!hasArea(area)) return false;

    fz_device* dev = newInkDevice(ctx, cache, area);
    fz_try(ctx) {
        runPageContents(ctx, page, self(dev));
        fz_close_device(ctx, dev);
    }
    fz_catch(ctx) {
        fz_drop_device(ctx, dev);
        fz_rethrow(ctx);
    }
    if (work) *work = InkWork{self(dev)->nestedRuns, self(dev)->nestedBytes};
    const Box ink = intersect(pageMarks(self(dev)), area);
    fz_drop_device(ctx, dev);
    if (!isSet(ink)) return false;
    *box = fz_make_rect(ink.x0, ink.y0, ink.x1, ink.y1);
    return true;
}

}  // namespace vorn::pdf
