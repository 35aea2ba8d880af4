// The glyph-box cache: fonts by address in a table with open addressing,
// their glyph boxes in blocks allocated as glyphs are measured; and the
// public newGlyphBoxCache and dropGlyphBoxCache. A failed allocation leaves
// the table whole, so the cache stays usable across MuPDF error frames.
#include "pdf/ink/glyph_cache.h"

#include "pdf/base/pointer_hash.h"

namespace vorn::pdf::ink {

// Glyph boxes are kept in blocks of this many glyphs, each allocated when a
// glyph in it is first measured: a font with tens of thousands of glyphs
// costs only for the few a document uses.
constexpr int kBlockGlyphs = 256;

struct GlyphBlock {
    Box boxes[kBlockGlyphs];
    unsigned char known[kBlockGlyphs];
};

// The outline bounds of the glyphs of a font measured so far, in glyph space
// (one unit per em).
struct FontBoxes {
    fz_font* font;        // kept; null in a free slot
    int count;            // glyphs 0 to count - 1 are measured through the cache
    GlyphBlock** blocks;  // count / kBlockGlyphs rounded up, each null until needed
};

namespace {

// The slot holding `font`, or the free slot where it belongs.
FontBoxes* slotFor(const GlyphBoxCache* c, const fz_font* font) {
    for (int i = firstSlotOf(font, c->cap);; i = (i + 1) & (c->cap - 1)) {
        FontBoxes* slot = &c->slots[i];
        if (slot->font == font || !slot->font) return slot;
    }
}

// Doubles the table. On a failed allocation it is left as it was.
void growTable(fz_context* ctx, GlyphBoxCache* c) {
    const int cap = c->cap ? c->cap * 2 : 16;
    GlyphBoxCache grown{static_cast<FontBoxes*>(fz_calloc(ctx, cap, sizeof(FontBoxes))), cap, c->used, nullptr};
    for (int i = 0; i < c->cap; ++i) {
        if (c->slots[i].font) *slotFor(&grown, c->slots[i].font) = c->slots[i];
    }
    fz_free(ctx, c->slots);
    *c = grown;
}

// The font's entry in the cache, added if it is new. A failed allocation
// leaves the table whole: the entry is filled in only once all is there.
FontBoxes* fontBoxes(fz_context* ctx, GlyphBoxCache* c, fz_font* font) {
    if (c->last && c->last->font == font) return c->last;
    if (c->cap > 0) {
        FontBoxes* slot = slotFor(c, font);
        if (slot->font) return c->last = slot;
    }
    if (2 * (c->used + 1) > c->cap) growTable(ctx, c);
    const int count = std::max(font->glyph_count, 256);
    auto** blocks =
        static_cast<GlyphBlock**>(fz_calloc(ctx, (count + kBlockGlyphs - 1) / kBlockGlyphs, sizeof(GlyphBlock*)));
    FontBoxes* slot = slotFor(c, font);
    *slot = FontBoxes{fz_keep_font(ctx, font), count, blocks};
    ++c->used;
    return c->last = slot;
}

}  // namespace

void clearTable(fz_context* ctx, GlyphBoxCache* c) {
    for (int i = 0; i < c->cap; ++i) {
        FontBoxes& fb = c->slots[i];
        if (!fb.font) continue;
        fz_drop_font(ctx, fb.font);
        const int blocks = (fb.count + kBlockGlyphs - 1) / kBlockGlyphs;
        for (int b = 0; b < blocks; ++b) fz_free(ctx, fb.blocks[b]);
        fz_free(ctx, fb.blocks);
    }
    fz_free(ctx, c->slots);
    *c = GlyphBoxCache{nullptr, 0, 0, nullptr};
}

const Box* cachedGlyph(fz_context* ctx, GlyphBoxCache* c, fz_font* font, int gid) {
    FontBoxes* fb = fontBoxes(ctx, c, font);
    if (gid >= fb->count) return nullptr;
    const GlyphBlock* block = fb->blocks[gid / kBlockGlyphs];
    if (!block || !block->known[gid % kBlockGlyphs]) return nullptr;
    return &block->boxes[gid % kBlockGlyphs];
}

// Keeps the box of glyph `gid` of `font` (the font's entry is looked up
// afresh: measuring a glyph may have grown the table).
void cacheGlyph(fz_context* ctx, GlyphBoxCache* c, fz_font* font, int gid, const Box& box) {
    FontBoxes* fb = fontBoxes(ctx, c, font);
    if (gid >= fb->count) return;
    GlyphBlock*& block = fb->blocks[gid / kBlockGlyphs];
    if (!block) block = static_cast<GlyphBlock*>(fz_calloc(ctx, 1, sizeof(GlyphBlock)));
    block->boxes[gid % kBlockGlyphs] = box;
    block->known[gid % kBlockGlyphs] = 1;
}

}  // namespace vorn::pdf::ink

namespace vorn::pdf {

GlyphBoxCache* newGlyphBoxCache(fz_context* ctx) {
    auto* cache = static_cast<GlyphBoxCache*>(fz_calloc(ctx, 1, sizeof(GlyphBoxCache)));
    *cache = GlyphBoxCache{nullptr, 0, 0, nullptr};
    return cache;
}

void dropGlyphBoxCache(fz_context* ctx, GlyphBoxCache* cache) {
    if (!cache) return;
    ink::clearTable(ctx, cache);
    fz_free(ctx, cache);
}

}  // namespace vorn::pdf
