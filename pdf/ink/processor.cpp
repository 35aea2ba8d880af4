// Content run into the ink device with MuPDF's run processor, its
// operators wrapped (processor.h).
//
// Optional content: the processor is made with no usage, so MuPDF hides
// nothing itself, and the wrapped operators hide what
// optionalContentHides says: marked content through the processor's count
// of hidden levels (`hidden`, which MuPDF's own operators obey), forms and
// images by their /OC. An image operator is not told the image's
// dictionary: it is found by its name among the resources of the content
// running (and of the patterns and soft masks set), and known for the very
// image MuPDF loaded from it (MuPDF's store holds the image under its
// dictionary); an image not found so is shown.
//
// Nesting: forms, painting operators (a pattern's cell painting with a
// pattern) and Type 3 glyphs each have a bound, and so does their sum
// (kMaxNesting), within MuPDF's 256 error frames; the forms and glyphs
// run on a page are bounded in number and in the bytes of content they
// hold (kMaxNestedRuns, kMaxNestedBytes). MuPDF runs some Type 3
// glyphs itself (those that take the text's colour, and glyphs within
// glyphs), each with a processor of its own: while the page runs, the
// fonts met have their glyph operator replaced by one that runs the glyph
// with a wrapped processor, so those glyphs are bounded and read as the
// page is; the fonts get their own operator back when the page is done.
//
// Transfer functions, which MuPDF 1.21 ignores and other readers apply,
// are noted on the device where a graphics state sets them (see
// InkDevice).
//
// Everything here runs between MuPDF's setjmp based error frames: plain
// data only, the guards allocated with fz_malloc, and locals changed inside
// fz_try are volatile.
#include "pdf/ink/processor.h"

#include "pdf/ink/optional_content.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vorn::pdf::ink {

// Resources of patterns and soft masks kept per processor, for finding
// images.
constexpr int kSeenResources = 8;

// A processor of the measure: its own operators, and what the wrapped
// ones need.
struct RunGuard {
    pdf_processor* proc;
    pdf_processor mupdf;  // the processor's own operators
    InkDevice* device;    // the measure
    bool intoDevice;      // it draws into the measure's device, not into a recording MuPDF makes
    pdf_document* doc;
    pdf_obj* resources;             // of the content running now (not kept)
    pdf_obj* seen[kSeenResources];  // kept
    int seenCount;
    RunGuard* outer;
};

namespace {

// The measure running on this thread: the glyph operator of a font has no
// argument to find it by.
thread_local InkDevice* tMeasure = nullptr;

// Not inlined: its loop would live in the frames of the wrappers' fz_try.
[[gnu::noinline]] RunGuard* guardOf(fz_context* ctx, pdf_processor* proc) {
    for (RunGuard* g = tMeasure ? tMeasure->guards : nullptr; g; g = g->outer) {
        if (g->proc == proc) return g;
    }
    fz_throw(ctx, FZ_ERROR_GENERIC, "ink measure: a processor it does not know");
}

void markAll(InkDevice* d, const Box& b) {
    mark(d, b, [] { return true; });
}

// Counts a form nested too deep as its box: the form's /BBox through its
// matrix, as a clip (which the processor puts in device space), all of it
// ink.
void markFormBox(fz_context* ctx, pdf_processor* proc, InkDevice* d, pdf_obj* form) {
    const fz_rect bbox = pdf_xobject_bbox(ctx, form);
    if (!fz_is_valid_rect(bbox) || fz_is_infinite_rect(bbox)) {
        markAll(d, currentClip(d));
        return;
    }
    const fz_matrix m = pdf_xobject_matrix(ctx, form);
    proc->op_q(ctx, proc);
    fz_try(ctx) {
        proc->op_cm(ctx, proc, m.a, m.b, m.c, m.d, m.e, m.f);
        proc->op_re(ctx, proc, bbox.x0, bbox.y0, bbox.x1 - bbox.x0, bbox.y1 - bbox.y0);
        proc->op_W(ctx, proc);
        proc->op_n(ctx, proc);
        markAll(d, currentClip(d));
    }
    fz_always(ctx) { proc->op_Q(ctx, proc); }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

// The bytes of a form's content as the file holds them (its /Length; at
// least 1, for a form that says nothing of its length).
long formBytes(fz_context* ctx, pdf_obj* form) {
    const std::int64_t length = pdf_to_int64(ctx, pdf_dict_get(ctx, form, PDF_NAME(Length)));
    return length > 0 ? static_cast<long>(std::min<std::int64_t>(length, kMaxNestedBytes)) : 1;
}

void drawForm(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* resources) {
    RunGuard* const g = guardOf(ctx, proc);
    InkDevice* const d = g->device;
    if (optionalContentHides(ctx, g->doc, pdf_dict_get(ctx, form, PDF_NAME(OC)))) return;
    if (d->formDepth >= kMaxFormDepth || nestingFull(d)) {
        if (g->intoDevice) markFormBox(ctx, proc, d, form);
        return;
    }
    pdf_obj* const outerResources = g->resources;
    pdf_obj* const own = pdf_xobject_resources(ctx, form);
    g->resources = own ? own : resources;
    ++d->formDepth;
    ++d->nestedRuns;
    d->nestedBytes += formBytes(ctx, form);
    fz_try(ctx) { g->mupdf.op_Do_form(ctx, proc, name, form, resources); }
    fz_always(ctx) {
        --d->formDepth;
        g->resources = outerResources;
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

// Whether a painting operator may run: not past the bound, where what it
// would paint counts as the clip in force.
bool paintMayRun(RunGuard* g) {
    InkDevice* const d = g->device;
    if (d->paintDepth < kMaxPaintDepth && !nestingFull(d)) return true;
    if (g->intoDevice) markAll(d, currentClip(d));
    return false;
}

// A painting operator: paths (ended unpainted past the bound, which keeps
// their clip), text and images (left out past it).
template <auto Op, bool kPath, typename... Args>
void paint(fz_context* ctx, pdf_processor* proc, Args... args) {
    RunGuard* const g = guardOf(ctx, proc);
    if (!paintMayRun(g)) {
        if (kPath) g->mupdf.op_n(ctx, proc);
        return;
    }
    InkDevice* const d = g->device;
    ++d->paintDepth;
    fz_try(ctx) { (g->mupdf.*Op)(ctx, proc, args...); }
    fz_always(ctx) { --d->paintDepth; }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

// XObject `name` of `resources` if it is the very image `image`.
pdf_obj* sameImage(fz_context* ctx, pdf_obj* resources, const char* name, fz_image* image) {
    pdf_obj* xobj = pdf_dict_gets(ctx, pdf_dict_get(ctx, resources, PDF_NAME(XObject)), name);
    if (!xobj) return nullptr;
    auto* stored = static_cast<fz_image*>(pdf_find_item(ctx, fz_drop_image_imp, xobj));
    const bool same = stored == image;
    fz_drop_image(ctx, stored);
    return same ? xobj : nullptr;
}

// The image XObject drawn, when it is found (see above).
pdf_obj* imageXObject(fz_context* ctx, RunGuard* g, const char* name, fz_image* image) {
    pdf_obj* volatile found = nullptr;
    fz_try(ctx) {
        pdf_obj* xobj = sameImage(ctx, g->resources, name, image);
        for (int i = 0; !xobj && i < g->seenCount; ++i) xobj = sameImage(ctx, g->seen[i], name, image);
        found = xobj;
    }
    fz_catch(ctx) { found = nullptr; }
    return found;
}

// An image this large is let go of from MuPDF's store once it is measured:
// a scanned page's image serves its page alone, and the store of a process
// measuring a book (a box worker's, several at a time) would otherwise fill
// with them. One drawn again is read again from the file, which costs
// little beside measuring it.
constexpr std::size_t kKeptImageBytes = 256u << 10;

void drawImage(fz_context* ctx, pdf_processor* proc, const char* name, fz_image* image) {
    RunGuard* const g = guardOf(ctx, proc);
    pdf_obj* const xobj = imageXObject(ctx, g, name, image);
    if (optionalContentHides(ctx, g->doc, xobj ? pdf_dict_get(ctx, xobj, PDF_NAME(OC)) : nullptr)) return;
    paint<&pdf_processor::op_Do_image, false>(ctx, proc, name, image);
    if (xobj && fz_image_size(ctx, image) >= kKeptImageBytes) pdf_remove_item(ctx, fz_drop_image_imp, xobj);
}

// Marked content that optional content hides raises the processor's count
// of hidden levels to 1 when none is hidden yet; MuPDF's interpreter then
// adds one for the level, as it does for every level inside, and takes one
// away at each end. So the level hidden here ends when the count is back to
// 2, and is taken to 1 for MuPDF to take to 0.
void beginMarked(fz_context* ctx, pdf_processor* proc, const char* tag, pdf_obj* raw, pdf_obj* cooked) {
    RunGuard* const g = guardOf(ctx, proc);
    if (proc->hidden == 0 && tag && std::strcmp(tag, "OC") == 0 && optionalContentHides(ctx, g->doc, cooked))
        proc->hidden = 1;
    g->mupdf.op_BDC(ctx, proc, tag, raw, cooked);
}

void endMarked(fz_context* ctx, pdf_processor* proc) {
    RunGuard* const g = guardOf(ctx, proc);
    if (proc->hidden == 2) proc->hidden = 1;
    g->mupdf.op_EMC(ctx, proc);
}

void runGlyph(fz_context* ctx, void* doc, void* resources, fz_buffer* contents, fz_device* dev, fz_matrix ctm,
              void* gstate, fz_default_colorspaces* colorspaces);

// Gives a Type 3 font met on the page the measure's glyph operator.
void patchType3Font(fz_context* ctx, InkDevice* d, fz_font* font) {
    if (!font->t3procs || !font->t3run || font->t3run == runGlyph) return;
    if (d->fontCount == d->fontCap) {
        const int cap = d->fontCap ? d->fontCap * 2 : 8;
        d->fonts = static_cast<PatchedFont*>(fz_realloc(ctx, d->fonts, sizeof(PatchedFont) * cap));
        d->fontCap = cap;
    }
    d->fonts[d->fontCount++] = PatchedFont{fz_keep_font(ctx, font), font->t3run};
    font->t3run = runGlyph;
}

void restoreFonts(fz_context* ctx, InkDevice* d) {
    for (int i = 0; i < d->fontCount; ++i) {
        d->fonts[i].font->t3run = d->fonts[i].t3run;
        fz_drop_font(ctx, d->fonts[i].font);
    }
    fz_free(ctx, d->fonts);
    d->fonts = nullptr;
    d->fontCount = d->fontCap = 0;
}

void setFont(fz_context* ctx, pdf_processor* proc, const char* name, pdf_font_desc* font, float size) {
    RunGuard* const g = guardOf(ctx, proc);
    if (font && font->font) patchType3Font(ctx, g->device, font->font);
    g->mupdf.op_Tf(ctx, proc, name, font, size);
}

// Keeps resources an image may be found in.
void remember(fz_context* ctx, RunGuard* g, pdf_obj* resources) {
    if (!resources || g->seenCount == kSeenResources) return;
    for (int i = 0; i < g->seenCount; ++i) {
        if (g->seen[i] == resources) return;
    }
    g->seen[g->seenCount++] = pdf_keep_obj(ctx, resources);
}

void setFillPattern(fz_context* ctx, pdf_processor* proc, const char* name, pdf_pattern* pattern, int n, float* color) {
    RunGuard* const g = guardOf(ctx, proc);
    if (pattern) remember(ctx, g, pattern->resources);
    g->mupdf.op_sc_pattern(ctx, proc, name, pattern, n, color);
}

void setStrokePattern(fz_context* ctx, pdf_processor* proc, const char* name, pdf_pattern* pattern, int n,
                      float* color) {
    RunGuard* const g = guardOf(ctx, proc);
    if (pattern) remember(ctx, g, pattern->resources);
    g->mupdf.op_SC_pattern(ctx, proc, name, pattern, n, color);
}

void setSoftMask(fz_context* ctx, pdf_processor* proc, pdf_obj* mask, pdf_obj* resources, float* backdrop,
                 int luminosity) {
    RunGuard* const g = guardOf(ctx, proc);
    if (mask) {
        pdf_obj* own = pdf_xobject_resources(ctx, mask);
        remember(ctx, g, own ? own : resources);
    }
    g->mupdf.op_gs_SMask(ctx, proc, mask, resources, backdrop, luminosity);
}

// A transfer function other than the identity.
bool isTransfer(fz_context* ctx, pdf_obj* tr) {
    return tr && !pdf_name_eq(ctx, tr, PDF_NAME(Identity)) && !pdf_name_eq(ctx, tr, PDF_NAME(Default));
}

// Notes the transfer functions a graphics state sets (see InkDevice).
void setGraphicsState(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* state) {
    RunGuard* const g = guardOf(ctx, proc);
    InkDevice* const d = g->device;
    if (isTransfer(ctx, pdf_dict_get(ctx, state, PDF_NAME(TR))) ||
        isTransfer(ctx, pdf_dict_get(ctx, state, PDF_NAME(TR2))))
        d->colourTransfer = true;
    pdf_obj* mask = pdf_dict_get(ctx, state, PDF_NAME(SMask));
    if (pdf_is_dict(ctx, mask) && isTransfer(ctx, pdf_dict_get(ctx, mask, PDF_NAME(TR)))) d->maskTransfer = true;
    g->mupdf.op_gs_begin(ctx, proc, name, state);
}

void wrapOperators(pdf_processor* p) {
    p->op_gs_begin = setGraphicsState;
    p->op_Do_form = drawForm;
    p->op_Do_image = drawImage;
    p->op_BDC = beginMarked;
    p->op_EMC = endMarked;
    p->op_Tf = setFont;
    p->op_sc_pattern = setFillPattern;
    p->op_SC_pattern = setStrokePattern;
    p->op_gs_SMask = setSoftMask;
    p->op_S = paint<&pdf_processor::op_S, true>;
    p->op_s = paint<&pdf_processor::op_s, true>;
    p->op_F = paint<&pdf_processor::op_F, true>;
    p->op_f = paint<&pdf_processor::op_f, true>;
    p->op_fstar = paint<&pdf_processor::op_fstar, true>;
    p->op_B = paint<&pdf_processor::op_B, true>;
    p->op_Bstar = paint<&pdf_processor::op_Bstar, true>;
    p->op_b = paint<&pdf_processor::op_b, true>;
    p->op_bstar = paint<&pdf_processor::op_bstar, true>;
    p->op_TJ = paint<&pdf_processor::op_TJ, false, pdf_obj*>;
    p->op_Tj = paint<&pdf_processor::op_Tj, false, char*, size_t>;
    p->op_squote = paint<&pdf_processor::op_squote, false, char*, size_t>;
    p->op_dquote = paint<&pdf_processor::op_dquote, false, float, float, char*, size_t>;
    p->op_BI = paint<&pdf_processor::op_BI, false, fz_image*, const char*>;
}

// Runs page contents (`contents`) or a Type 3 glyph's (`glyph`) with a
// wrapped processor drawing into `dev`.
void runGuarded(fz_context* ctx, InkDevice* d, fz_device* dev, pdf_document* doc, pdf_obj* resources, fz_matrix ctm,
                void* gstate, fz_default_colorspaces* colorspaces, pdf_obj* contents, fz_buffer* glyph) {
    auto* const g = static_cast<RunGuard*>(fz_calloc(ctx, 1, sizeof(RunGuard)));
    pdf_processor* volatile proc = nullptr;
    // A glyph's d0 and d1 set the flags of the device it draws into.
    const int flags = dev->flags;
    const fz_rect d1 = dev->d1_rect;
    fz_try(ctx) {
        proc = pdf_new_run_processor(ctx, dev, ctm, nullptr, static_cast<pdf_gstate*>(gstate), colorspaces, nullptr);
        *g = RunGuard{proc, *proc, d, dev == &d->super, doc, resources, {}, 0, d->guards};
        wrapOperators(proc);
        d->guards = g;
        if (glyph) {
            pdf_process_glyph(ctx, proc, doc, resources, glyph);
        } else {
            pdf_process_contents(ctx, proc, doc, resources, contents, nullptr);
        }
        pdf_close_processor(ctx, proc);
    }
    fz_always(ctx) {
        if (d->guards == g) d->guards = g->outer;
        for (int i = 0; i < g->seenCount; ++i) pdf_drop_obj(ctx, g->seen[i]);
        fz_free(ctx, g);
        pdf_drop_processor(ctx, proc);
        if (glyph) {
            dev->flags = flags;
            dev->d1_rect = d1;
        }
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

// A glyph too deep to run counts as MuPDF's box of it, found by its
// content among the fonts met.
void markGlyphBox(fz_context* ctx, InkDevice* d, const fz_buffer* contents, fz_matrix ctm) {
    for (int f = 0; f < d->fontCount; ++f) {
        fz_font* font = d->fonts[f].font;
        for (int gid = 0; gid < 256; ++gid) {
            if (font->t3procs[gid] != contents) continue;
            const fz_matrix trm = fz_concat(fz_invert_matrix(font->t3matrix), ctm);
            markAll(d, fromRect(fz_bound_glyph(ctx, font, gid, trm)));
            return;
        }
    }
    markAll(d, currentClip(d));
}

// The glyph operator of the fonts met (see above); outside a measure, the
// one MuPDF gives its fonts.
void runGlyph(fz_context* ctx, void* doc, void* resources, fz_buffer* contents, fz_device* dev, fz_matrix ctm,
              void* gstate, fz_default_colorspaces* colorspaces) {
    InkDevice* const d = tMeasure;
    auto* const pdf = static_cast<pdf_document*>(doc);
    auto* const res = static_cast<pdf_obj*>(resources);
    if (!d) {
        pdf_run_glyph(ctx, pdf, res, contents, dev, ctm, gstate, colorspaces);
        return;
    }
    if (d->type3Depth >= kMaxType3Depth || nestingFull(d)) {
        if (dev == &d->super) markGlyphBox(ctx, d, contents, ctm);
        return;
    }
    ++d->type3Depth;
    ++d->nestedRuns;
    d->nestedBytes += static_cast<long>(contents->len);
    fz_try(ctx) { runGuarded(ctx, d, dev, pdf, res, ctm, gstate, colorspaces, nullptr, contents); }
    fz_always(ctx) { --d->type3Depth; }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

bool contains(const fz_buffer* b, const char* word) {
    const size_t n = std::strlen(word);
    for (size_t i = 0; i + n <= b->len; ++i) {
        if (std::memcmp(b->data + i, word, n) == 0) return true;
    }
    return false;
}

}  // namespace

void runPageContents(fz_context* ctx, pdf_page* page, InkDevice* d) {
    fz_device* const dev = &d->super;
    fz_default_colorspaces* volatile colorspaces = nullptr;
    InkDevice* const outer = tMeasure;
    fz_try(ctx) {
        colorspaces = pdf_load_default_colorspaces(ctx, page->doc, page);
        if (colorspaces) fz_set_default_colorspaces(ctx, dev, colorspaces);
        tMeasure = d;
        runGuarded(ctx, d, dev, page->doc, pdf_page_resources(ctx, page), fz_identity, nullptr, colorspaces,
                   pdf_page_contents(ctx, page), nullptr);
    }
    fz_always(ctx) {
        tMeasure = outer;
        restoreFonts(ctx, d);
        fz_drop_default_colorspaces(ctx, colorspaces);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

bool glyphMayBeOptional(fz_context* ctx, fz_font* font, int gid) {
    if (!font->t3procs || gid < 0 || gid > 255 || !font->t3procs[gid]) return false;
    bool volatile optional = false;
    fz_try(ctx) {
        const fz_buffer* contents = font->t3procs[gid];
        if (pdf_count_layers(ctx, static_cast<pdf_document*>(font->t3doc)) > 0) {
            if (contains(contents, "BDC")) {
                optional = true;
            } else if (contains(contents, "Do")) {
                pdf_obj* xobjects = pdf_dict_get(ctx, static_cast<pdf_obj*>(font->t3resources), PDF_NAME(XObject));
                const int n = pdf_dict_len(ctx, xobjects);
                for (int i = 0; i < n && !optional; ++i) {
                    pdf_obj* x = pdf_dict_get_val(ctx, xobjects, i);
                    optional = pdf_dict_get(ctx, x, PDF_NAME(OC)) != nullptr ||
                               pdf_name_eq(ctx, pdf_dict_get(ctx, x, PDF_NAME(Subtype)), PDF_NAME(Form));
                }
            }
        }
    }
    fz_catch(ctx) { optional = false; }
    return optional;
}

void runType3Content(fz_context* ctx, InkDevice* d, fz_font* font, int gid, fz_matrix trm) {
    runGuarded(ctx, d, &d->super, static_cast<pdf_document*>(font->t3doc), static_cast<pdf_obj*>(font->t3resources),
               fz_concat(font->t3matrix, trm), nullptr, nullptr, nullptr, font->t3procs[gid]);
}

}  // namespace vorn::pdf::ink
