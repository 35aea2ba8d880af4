// The ink device's state: the device struct, its stack of frames (clips,
// soft masks, groups, tiles, Type 3 glyphs being run), which paint shows on
// paper, where a mark goes (the page's marks kept in boxes that paper
// painted later may take away), and how deep content nests. ink_device.cpp holds the callbacks that
// drive it; the units for each kind of mark measure into it.
//
// All of it runs inside MuPDF callbacks, between MuPDF's setjmp based error
// frames. The device therefore keeps only plain data (arrays from
// fz_malloc) and no C++ object with a destructor, so a MuPDF error thrown
// through a callback leaks nothing and skips no destructor. The units that
// measure marks for it keep to the same rule.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf/ink/geometry.h"
#include "pdf/ink/glyph_cache.h"
#include "pdf/ink/strokes.h"

namespace vorn::pdf::ink {

// Paint with less alpha than this leaves nothing an 8-bit rendering shows.
inline constexpr float kMinAlpha = 0.5f / 255.0f;

enum FrameKind { kClipFrame, kMaskFrame, kGroupFrame, kTileFrame, kGlyphFrame };

struct Frame {
    int kind;
    Box clip;            // marks inside are limited to this (device space)
    float alpha;         // group opacity in force
    int collector;       // frame whose box collects the marks, -1 for the page
    bool defining;       // a soft mask whose contents are being drawn
    bool any;            // mask, tile or glyph: something was drawn inside
    Box drawn;           // mask, tile or glyph: the box of what was drawn inside
    Box area;            // mask or tile: the device area it may cover
    bool clearBackdrop;  // mask: outside what is drawn, the mask hides
    bool anyPaint;       // glyph: an uncoloured Type 3 glyph, whose paint of any colour shows in the text's colour
    bool exact;          // clip: it lets through all of its box (a rectangle)
    bool normal;         // group: it blends normally
    bool luminosity;     // mask: a luminosity mask over black, where black paint lets nothing through
};

// Marks on the page are kept in up to this many boxes (neighbours merged),
// so that paper painted over them later can take them away.
inline constexpr int kPageMarkBoxes = 64;

struct InkDevice;

// Forms drawn while a form is drawn, and so on. MuPDF keeps a few error
// frames for each level and has room for about 85 levels in all before it
// fails the whole page; past this depth a form counts as its box.
inline constexpr int kMaxFormDepth = 24;

// Painting operators running while another runs: a pattern's cell (or a
// soft mask) painting with a pattern, and so on. Past this depth what is
// painted counts as the clip in force (a pattern that paints with itself).
inline constexpr int kMaxPaintDepth = 8;

// Type 3 glyphs drawn by Type 3 glyphs, and so on; past this depth a glyph
// counts as MuPDF's box of it.
inline constexpr int kMaxType3Depth = 8;

// Forms, painting operators and Type 3 glyphs nested in all: each level
// takes a few of MuPDF's 256 error frames.
inline constexpr int kMaxNesting = 32;

// Forms and Type 3 glyphs run on one page in all. Forms and glyphs that
// each draw a few others, nested as deep as the bounds above allow, would
// otherwise run billions of times; past this many a form counts as its
// box and a glyph as MuPDF's box of it, as past the depth bounds. Real
// pages run a few thousand (a map's symbols, a page of Type 3 text).
inline constexpr long kMaxNestedRuns = 20000;

// The bytes of content those forms and Type 3 glyphs hold, counted at each
// run, on one page in all. A few runs of a large form, or many of a glyph
// whose broken content MuPDF reads again, with warnings, at every run,
// would otherwise cost far more than the page's file holds; past this many
// a form or glyph counts as its box, as past the bound on runs. Real pages
// read far less so: at most some 50 KB among the pages of 300 real files
// (see InkWork).
inline constexpr long kMaxNestedBytes = 8L * 1024 * 1024;

// A processor the measure runs content with (processor.cpp).
struct RunGuard;

// A Type 3 font whose glyph operator the measure replaced while it runs
// (processor.cpp), kept.
struct PatchedFont {
    fz_font* font;
    void (*t3run)(fz_context*, void*, void*, fz_buffer*, fz_device*, fz_matrix, void*, fz_default_colorspaces*);
};

struct InkDevice {
    fz_device super;
    Box marks[kPageMarkBoxes];  // the page's marks so far, in the order made
    int markCount;
    Box limit;  // the clip outside every frame
    Frame* frames;
    int depth, frameCap;
    GlyphBoxCache* glyphs;    // the caller's, or ownGlyphs
    GlyphBoxCache ownGlyphs;  // for this page only
    Vertex* pts;
    int ptsCap;
    int type3Depth;  // Type 3 glyphs being run, one inside the other
    int floor;       // frames below this belong to a glyph being run: its list cannot end them
    // Content running into the device (processor.cpp).
    int formDepth;       // forms being drawn, one inside the other
    int paintDepth;      // painting operators running, one inside the other
    long nestedRuns;     // forms and Type 3 glyphs run on this page so far
    long nestedBytes;    // the bytes of content they held
    RunGuard* guards;    // the processors running, innermost first
    PatchedFont* fonts;  // fonts whose glyph operator is replaced
    int fontCount, fontCap;
    // Transfer functions were set on the page (which MuPDF 1.21 ignores and
    // other readers apply): of colours (white may then show), of soft masks
    // (black may then let through).
    bool colourTransfer, maskTransfer;
};

// Whether content may nest no deeper.
inline bool nestingFull(const InkDevice* d) {
    return d->formDepth + d->paintDepth + d->type3Depth >= kMaxNesting || d->nestedRuns >= kMaxNestedRuns ||
           d->nestedBytes >= kMaxNestedBytes;
}

inline InkDevice* self(fz_device* dev) { return reinterpret_cast<InkDevice*>(dev); }

inline const Frame* top(const InkDevice* d) { return d->depth > 0 ? &d->frames[d->depth - 1] : nullptr; }

inline Box currentClip(const InkDevice* d) {
    const Frame* f = top(d);
    return f ? f->clip : d->limit;
}

inline float currentAlpha(const InkDevice* d) {
    const Frame* f = top(d);
    return f ? f->alpha : 1.0f;
}

inline int currentCollector(const InkDevice* d) {
    const Frame* f = top(d);
    return f ? f->collector : -1;
}

// Whether marks now go into a soft mask being defined, where any paint (white
// too) lets what it masks through, or into an uncoloured Type 3 glyph, which
// shows in the colour of its text whatever colours its paint has.
inline bool anyPaintCounts(const InkDevice* d) {
    const int c = currentCollector(d);
    if (c < 0) return false;
    const Frame& f = d->frames[c];
    return f.kind == kMaskFrame || (f.kind == kGlyphFrame && f.anyPaint);
}

// A new frame on the stack, inheriting the clip, opacity and collector in
// force. Raises MuPDF errors (out of memory).
Frame& pushFrame(fz_context* ctx, InkDevice* d, int kind);

// The part of a mark with bounds `b` inside `clip`: nothing when the mark
// has an inside but only touches the clip (a fill ending at the edge of the
// page from outside), the intersection otherwise (a hairline on the clip is
// a hairline).
inline Box clipMark(const Box& b, const Box& clip) {
    const Box inside = intersect(b, clip);
    return hasArea(b) && !hasArea(inside) ? kNoBox : inside;
}

// Keeps a mark on the page. When the boxes are all taken, each two made
// one after the other become one: a box then holds both marks, and paper
// painted over it takes away only what it covers whole.
inline void addPageMark(InkDevice* d, const Box& b) {
    if (d->markCount > 0) {
        const Box& last = d->marks[d->markCount - 1];
        if (b.x0 >= last.x0 && b.y0 >= last.y0 && b.x1 <= last.x1 && b.y1 <= last.y1) return;
    }
    if (d->markCount == kPageMarkBoxes) {
        for (int i = 0; i < kPageMarkBoxes / 2; ++i) {
            d->marks[i] = d->marks[2 * i];
            include(d->marks[i], d->marks[2 * i + 1]);
        }
        d->markCount = kPageMarkBoxes / 2;
    }
    d->marks[d->markCount++] = b;
}

// The box of all the marks kept on the page.
inline Box pageMarks(const InkDevice* d) {
    Box all = kNoBox;
    for (int i = 0; i < d->markCount; ++i) include(all, d->marks[i]);
    return all;
}

// Records a mark covering `bounds`. `ink` says whether its paint shows on
// paper; it is only asked for when the mark survives the clip.
template <typename InkTest>
void mark(InkDevice* d, const Box& bounds, InkTest&& ink) {
    if (!isSet(bounds)) return;
    const Box clip = currentClip(d);
    if (!hasArea(clip)) return;  // clipped to nothing
    const Box b = clipMark(bounds, clip);
    if (!isSet(b)) return;
    const int c = currentCollector(d);
    if (anyPaintCounts(d)) {
        if (currentAlpha(d) < kMinAlpha) return;
    } else if (!ink()) {
        return;
    }
    if (c >= 0) {
        d->frames[c].any = true;
        include(d->frames[c].drawn, b);
    } else {
        addPageMark(d, b);
    }
}

// A device that collects the ink of what it is given, limited to `limit`,
// with glyph boxes from `glyphs` (null: a cache for this device only).
// Raises MuPDF errors (out of memory).
fz_device* newInkDevice(fz_context* ctx, GlyphBoxCache* glyphs, const Box& limit);

}  // namespace vorn::pdf::ink
