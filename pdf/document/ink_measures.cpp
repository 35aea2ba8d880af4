// PdfDocument's ink box: the bounding box of a page's marks, from a
// measure made elsewhere (the box workers) where that is the one this
// document would make, else from its own measure.
#include <algorithm>
#include <cstring>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf/document/page_loading.h"
#include "pdf/document/pdf_document.h"
#include "pdf/document/point_box.h"
#include "pdf/ink/ink_device.h"

namespace vorn::pdf {
namespace {

// What pageInkBox runs a page's contents through: the page's transform,
// which pdf_run_page_contents applies, times its inverse. May raise.
fz_matrix contentsTransform(fz_context* ctx, pdf_obj* page) {
    fz_rect media;
    fz_matrix ctm;
    pdf_page_obj_transform(ctx, page, &media, &ctm);
    return fz_concat(ctm, fz_invert_matrix(ctm));
}

}  // namespace

Status PdfDocument::contentsBoundingBox(int page, FixedRect& box) {
    if (Status s = checkPage(page); s != kOk) return s;
    InkMeasure measure;
    if (!inkSource_ || !inkSource_->take(page, measure) || !agrees(page, measure)) measure = measureInk(page);
    if (!measure.ran)
        return fail(kErrorDocument,
                    "cannot read the contents of page " + std::to_string(page + 1) + ": " + measure.message);
    if (!measure.marked) return mediaBox(page, box);
    // Marks beyond what a Fixed holds are taken to its limits: they lie
    // outside any media box, which is what matters to a caller.
    constexpr double kLimit = 32767.0;
    auto clamp = [&](float v) { return std::clamp(static_cast<double>(v), -kLimit, kLimit); };
    const float* ink = measure.box;
    if (!toFixed({clamp(ink[0]), clamp(ink[1]), clamp(ink[2]), clamp(ink[3])}, box)) return mediaBox(page, box);
    return kOk;
}

InkMeasure PdfDocument::measureInk(int page) {
    InkMeasure measure;
    if (checkPage(page) != kOk) {
        fz_strlcpy(measure.message, lastError_.c_str(), sizeof measure.message);
        return measure;
    }
    fz_rect ink = fz_empty_rect;
    fz_matrix through = fz_identity;
    bool marked = false;
    measure.ran = underMupdf([&] {
        if (!glyphs_) glyphs_ = newGlyphBoxCache(ctx_);
        // The marks need the contents alone, not the links.
        pdf_page* loaded = loadContentsPage(ctx_, doc_, page);
        fz_try(ctx_) {
            marked = pageInkBox(ctx_, loaded, &ink, nullptr, glyphs_);
            through = contentsTransform(ctx_, loaded->obj);
        }
        fz_always(ctx_) fz_drop_page(ctx_, &loaded->super);
        fz_catch(ctx_) fz_rethrow(ctx_);
    });
    if (!measure.ran) fz_strlcpy(measure.message, mupdfMessage().c_str(), sizeof measure.message);
    measure.outOfMemory = !measure.ran && mupdf_.code() == FZ_ERROR_MEMORY;
    measure.marked = marked;
    measure.repaired = wasRepaired();
    const float box[4] = {ink.x0, ink.y0, ink.x1, ink.y1};
    const float transform[6] = {through.a, through.b, through.c, through.d, through.e, through.f};
    std::memcpy(measure.box, box, sizeof box);
    std::memcpy(measure.transform, transform, sizeof transform);
    return measure;
}

// Whether a measure made elsewhere is the one this document would make:
// the page's contents run through the very same transform (bit for bit; the
// crop box set here may differ from the file's) in a file in the same
// repair state. Failures are measured here again, for their messages.
bool PdfDocument::agrees(int page, const InkMeasure& measure) {
    if (!measure.ran || measure.repaired != wasRepaired()) return false;
    fz_matrix here = fz_identity;
    if (!underMupdf([&] { here = contentsTransform(ctx_, pageObject(page)); })) return false;
    const float transform[6] = {here.a, here.b, here.c, here.d, here.e, here.f};
    return std::memcmp(transform, measure.transform, sizeof transform) == 0;
}

}  // namespace vorn::pdf
