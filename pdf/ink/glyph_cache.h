// The glyph-box cache (GlyphBoxCache, ink_device.h): a table of fonts by
// address, each with the outline boxes of its glyphs measured so far, in
// glyph space. Plain data: it may be held across MuPDF error frames.
#pragma once

#include "pdf/ink/geometry.h"
#include "pdf/ink/ink_device.h"

namespace vorn::pdf::ink {

// One font's boxes (glyph_cache.cpp).
struct FontBoxes;

}  // namespace vorn::pdf::ink

namespace vorn::pdf {

// A hash table of fonts by address, with open addressing: a font is kept
// as long as its boxes are, so its address cannot come back as another
// font's.
struct GlyphBoxCache {
    ink::FontBoxes* slots;
    int cap;  // a power of two, or 0
    int used;
    ink::FontBoxes* last;  // the font found last: text runs in one font for long
};

}  // namespace vorn::pdf

namespace vorn::pdf::ink {

// Drops the fonts and frees the boxes, leaving the table empty. Does not
// raise.
void clearTable(fz_context* ctx, GlyphBoxCache* c);

// The cached box of glyph `gid` of `font`, or null when it is not measured
// yet (or beyond the font's table).
// The font is added to the cache if it is new. Raises MuPDF errors (out of
// memory).
const Box* cachedGlyph(fz_context* ctx, GlyphBoxCache* c, fz_font* font, int gid);

// Keeps the box of glyph `gid` of `font`. Raises MuPDF errors (out of
// memory).
void cacheGlyph(fz_context* ctx, GlyphBoxCache* c, fz_font* font, int gid, const Box& box);

}  // namespace vorn::pdf::ink
