// Running a page's contents through the ink device, with MuPDF's form
// operator wrapped to count how deep forms nest (see kMaxFormDepth), and
// pageInkBox (ink_device.h).
//
// The page runs between MuPDF's setjmp based error frames: no object with a
// destructor is alive while it runs, and locals changed inside fz_try are
// volatile.
#include "pdf/ink/ink_device.h"

#include "pdf/ink/device_state.h"

namespace vorn::pdf::ink {

namespace {

// The guard of the page running on this thread: the processor's form
// operator has no argument to find it by.
thread_local FormGuard* tFormGuard = nullptr;

// Counts a form nested too deep as its box: the form's /BBox through its
// matrix, as a clip (which the processor puts in device space), all of it
// ink.
void markFormBox(fz_context* ctx, pdf_processor* proc, InkDevice* d, pdf_obj* form) {
    const fz_rect bbox = pdf_xobject_bbox(ctx, form);
    auto all = [] { return true; };
    if (!fz_is_valid_rect(bbox) || fz_is_infinite_rect(bbox)) {
        mark(d, currentClip(d), all);
        return;
    }
    const fz_matrix m = pdf_xobject_matrix(ctx, form);
    proc->op_q(ctx, proc);
    fz_try(ctx) {
        proc->op_cm(ctx, proc, m.a, m.b, m.c, m.d, m.e, m.f);
        proc->op_re(ctx, proc, bbox.x0, bbox.y0, bbox.x1 - bbox.x0, bbox.y1 - bbox.y0);
        proc->op_W(ctx, proc);
        proc->op_n(ctx, proc);
        mark(d, currentClip(d), all);
    }
    fz_always(ctx) { proc->op_Q(ctx, proc); }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

void drawGuardedForm(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* resources) {
    FormGuard* const guard = tFormGuard;
    if (guard->depth >= kMaxFormDepth) {
        markFormBox(ctx, proc, guard->device, form);
        return;
    }
    ++guard->depth;
    fz_try(ctx) { guard->drawForm(ctx, proc, name, form, resources); }
    fz_always(ctx) { --guard->depth; }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

// Runs the page's contents in default user space, as pdf_run_page_contents
// does (for viewing) but for the form guard. The page's transparency group
// is left out: at full opacity it changes no mark.
void runContents(fz_context* ctx, pdf_page* page, InkDevice* d) {
    fz_device* const dev = &d->super;
    pdf_processor* volatile proc = nullptr;
    fz_default_colorspaces* volatile colorspaces = nullptr;
    FormGuard* const outer = tFormGuard;
    fz_try(ctx) {
        colorspaces = pdf_load_default_colorspaces(ctx, page->doc, page);
        if (colorspaces) fz_set_default_colorspaces(ctx, dev, colorspaces);
        proc = pdf_new_run_processor(ctx, dev, fz_identity, "View", nullptr, colorspaces, nullptr);
        d->forms = FormGuard{proc->op_Do_form, d, 0};
        proc->op_Do_form = drawGuardedForm;
        tFormGuard = &d->forms;
        pdf_process_contents(ctx, proc, page->doc, pdf_page_resources(ctx, page), pdf_page_contents(ctx, page),
                             nullptr);
        pdf_close_processor(ctx, proc);
    }
    fz_always(ctx) {
        tFormGuard = outer;
        pdf_drop_processor(ctx, proc);
        fz_drop_default_colorspaces(ctx, colorspaces);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

}  // namespace

}  // namespace vorn::pdf::ink

namespace vorn::pdf {

// The room's own names, in this unit.
using namespace ink;

bool pageInkBox(fz_context* ctx, pdf_page* page, fz_rect* box, const fz_rect* limit, GlyphBoxCache* cache) {
    // Nothing beyond the media box is seen (readers take a Letter page for a
    // page without one).
    fz_rect media = pdf_to_rect(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(MediaBox)));
    if (fz_is_empty_rect(media)) media = fz_make_rect(0, 0, 612, 792);
    Box area{media.x0, media.y0, media.x1, media.y1};
    if (limit) area = intersect(area, fromRect(*limit));
    if (!hasArea(area)) return false;

    fz_device* dev = newInkDevice(ctx, cache, area);
    fz_try(ctx) {
        runContents(ctx, page, self(dev));
        fz_close_device(ctx, dev);
    }
    fz_catch(ctx) {
        fz_drop_device(ctx, dev);
        fz_rethrow(ctx);
    }
    const Box ink = intersect(self(dev)->ink, area);
    fz_drop_device(ctx, dev);
    if (!isSet(ink)) return false;
    *box = fz_make_rect(ink.x0, ink.y0, ink.x1, ink.y1);
    return true;
}

}  // namespace vorn::pdf
