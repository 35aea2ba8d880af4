// Text as ink: glyphs measured by their outlines (upright glyphs through the
// glyph-box cache), stroked glyphs by their stroked outlines, and Type 3
// glyphs by running them.
//
// A Type 3 glyph is a little content stream of its own: it is measured by
// running it (MuPDF's display list of it) through this device, into a frame
// of its own, so that its paint is judged like the page's. Glyphs measured
// in glyph space are kept in the glyph cache.
//
// It runs inside MuPDF callbacks, between MuPDF's setjmp based error
// frames: plain data only, no C++ object with a destructor (see
// device_state.h).
#include "pdf/ink/text.h"

#include "pdf/ink/fills.h"
#include "pdf/ink/glyph_cache.h"
#include "pdf/ink/processor.h"
#include "pdf/ink/strokes.h"

namespace vorn::pdf::ink {

namespace {

// The outline bounds of a glyph drawn with `m` (glyph space to wherever
// `m` leads), or within `clip` when it straddles it. May raise.
Box outlineBounds(fz_context* ctx, fz_font* font, int gid, fz_matrix m, const Box* clip) {
    fz_path* path = fz_outline_glyph(ctx, font, gid, m);
    // No outline (a bitmap font): what MuPDF measures.
    if (!path) return fromRect(fz_bound_glyph(ctx, font, gid, m));
    Box b = kNoBox;
    fz_try(ctx) {
        b = clip ? clippedFillBounds(ctx, path, fz_identity, *clip, false) : fillBounds(ctx, path, fz_identity);
    }
    fz_always(ctx) { fz_drop_path(ctx, path); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return b;
}

// Glyph space is measured at this scale, so that the images of bitmap fonts
// are decoded whole.
constexpr float kType3Scale = 1000;

// The ink of Type 3 glyph `gid` drawn with `trm`, limited to `clip`. May
// raise.
Box runType3Glyph(fz_context* ctx, InkDevice* d, fz_font* font, int gid, fz_matrix trm, const Box& clip) {
    const int base = d->depth;
    Frame& f = pushFrame(ctx, d, kGlyphFrame);
    f.clip = clip;
    f.alpha = 1;
    f.collector = base;
    // A glyph that says it is both coloured and not is uncoloured, as MuPDF
    // draws it.
    const int flags = font->t3flags ? font->t3flags[gid] : 0;
    f.anyPaint = (flags & FZ_DEVFLAG_MASK) || !(flags & FZ_DEVFLAG_COLOR);
    const int floor = d->floor;
    ++d->type3Depth;
    d->floor = base + 1;
    fz_try(ctx) {
        // MuPDF recorded the glyph reading optional content its own way.
        if (glyphMayBeOptional(ctx, font, gid)) {
            runType3Content(ctx, d, font, gid, trm);
        } else {
            fz_run_t3_glyph(ctx, font, gid, trm, &d->super);
        }
    }
    fz_always(ctx) {
        --d->type3Depth;
        d->floor = floor;
    }
    fz_catch(ctx) {
        d->depth = base;
        fz_rethrow(ctx);
    }
    const Frame& done = d->frames[base];
    const Box drawn = done.any ? done.drawn : kNoBox;
    d->depth = base;  // with any frame the glyph left open
    return drawn;
}

bool isType3(const fz_font* font, int gid) {
    return font->t3lists && gid >= 0 && gid < 256 && font->t3lists[gid] != nullptr;
}

// The ink of Type 3 glyph `gid` drawn with `trm`, within `clip`.
Box type3GlyphBounds(fz_context* ctx, InkDevice* d, fz_font* font, int gid, fz_matrix trm, const Box& clip) {
    if (d->type3Depth >= kMaxType3Depth || nestingFull(d)) return fromRect(fz_bound_glyph(ctx, font, gid, trm));
    if (!isAxisAligned(trm)) return runType3Glyph(ctx, d, font, gid, trm, clip);
    Box unit;
    if (const Box* kept = cachedGlyph(ctx, d->glyphs, font, gid)) {
        unit = *kept;
    } else {
        const Box scaled = runType3Glyph(ctx, d, font, gid, fz_scale(kType3Scale, kType3Scale), kAllBox);
        unit = transformBox(scaled, fz_scale(1 / kType3Scale, 1 / kType3Scale));
        cacheGlyph(ctx, d->glyphs, font, gid, unit);
    }
    const Box b = transformBox(unit, trm);
    // Partly outside the clip: what of its paint lies inside.
    return straddles(b, clip) ? runType3Glyph(ctx, d, font, gid, trm, clip) : b;
}

// The outline bounds of a glyph in glyph space, through the cache.
Box unitGlyphBox(fz_context* ctx, InkDevice* d, fz_font* font, int gid) {
    if (const Box* kept = cachedGlyph(ctx, d->glyphs, font, gid)) return *kept;
    const Box unit = outlineBounds(ctx, font, gid, fz_identity, nullptr);
    cacheGlyph(ctx, d->glyphs, font, gid, unit);
    return unit;
}

// The outline bounds of a glyph drawn with `trm` (glyph space to device),
// within `clip`.
Box glyphBounds(fz_context* ctx, InkDevice* d, fz_font* font, int gid, fz_matrix trm, const Box& clip) {
    if (isType3(font, gid)) return type3GlyphBounds(ctx, d, font, gid, trm, clip);
    Box b;
    if (isAxisAligned(trm)) {
        b = transformBox(unitGlyphBox(ctx, d, font, gid), trm);
    } else {
        b = outlineBounds(ctx, font, gid, trm, nullptr);
    }
    // Partly outside the clip (a huge glyph running off the page): the part
    // of its outline inside.
    if (straddles(b, clip)) b = outlineBounds(ctx, font, gid, trm, &clip);
    return b;
}

// The bounds of a glyph's outline stroked in user space: `tm` maps glyph
// space to user space and `ctm` user space to device.
Box strokedGlyphBounds(fz_context* ctx, InkDevice* d, fz_font* font, int gid, fz_matrix tm,
                       const fz_stroke_state* stroke, fz_matrix ctm, const Box& clip) {
    // A glyph whose stroke cannot reach the clip costs its box, not its
    // stroked outline: huge text runs far off the page. Its box is that of
    // its outline and of every point of it (a contour of one point strokes
    // a dot).
    if (font->ft_face && !isType3(font, gid)) {
        Box unit = unitGlyphBox(ctx, d, font, gid);
        include(unit, fromRect(fz_bound_glyph(ctx, font, gid, fz_identity)));
        const Box reach = strokeReachBox(transformBox(unit, tm), stroke, ctm);
        if (isSet(reach) && !isSet(clipMark(reach, clip))) return kNoBox;
    }
    fz_path* path = isType3(font, gid) ? nullptr : fz_outline_glyph(ctx, font, gid, tm);
    if (!path) {
        // No outline to stroke (a Type 3 glyph or a bitmap font): the glyph's
        // box grown by what a stroke of its outline would add, half the line
        // width on each side.
        const fz_matrix trm = fz_concat(tm, ctm);
        Box b = isType3(font, gid) ? type3GlyphBounds(ctx, d, font, gid, trm, kAllBox)
                                   : fromRect(fz_bound_glyph(ctx, font, gid, trm));
        const float grow = std::max(0.0f, stroke->linewidth) / 2 * fz_matrix_expansion(ctm);
        if (isSet(b)) b = Box{b.x0 - grow, b.y0 - grow, b.x1 + grow, b.y1 + grow};
        return clipMark(b, clip);
    }
    Box b = kNoBox;
    fz_try(ctx) { b = strokeBounds(ctx, path, stroke, ctm, d->pts, d->ptsCap); }
    fz_always(ctx) { fz_drop_path(ctx, path); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return clipMark(b, clip);
}

}  // namespace

Box textBounds(fz_context* ctx, InkDevice* d, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm) {
    const Box clip = currentClip(d);
    Box box = kNoBox;
    for (const fz_text_span* span = text->head; span; span = span->next) {
        fz_matrix tm = span->trm;
        for (int i = 0; i < span->len; ++i) {
            const int gid = span->items[i].gid;
            if (gid < 0) continue;
            tm.e = span->items[i].x;
            tm.f = span->items[i].y;
            const fz_matrix trm = fz_concat(tm, ctm);
            if (isFlat(trm)) continue;
            if (stroke) {
                include(box, strokedGlyphBounds(ctx, d, span->font, gid, tm, stroke, ctm, clip));
            } else {
                include(box, clipMark(glyphBounds(ctx, d, span->font, gid, trm, clip), clip));
            }
        }
    }
    return box;
}

}  // namespace vorn::pdf::ink
