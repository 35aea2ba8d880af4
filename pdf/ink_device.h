// The marks on a page as a reader sees them: a MuPDF device that collects
// the bounding box of visible ink.
//
// Unlike MuPDF's stock bbox device it does not count white paint on the
// paper, limits marks by the clipping in force, measures glyphs by their
// outlines and strokes by their real outline, and counts images by their
// pixels that are not (near) white, decoding them at a reduced size (each
// edge within half a point for images up to a page in size).
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace viewer::pdf {

// The outline boxes of the glyphs measured so far, font by font, for
// measuring many pages of a document without outlining each glyph again on
// every page. It keeps a reference to every font it has met until it is
// dropped. Plain data: it may be held across MuPDF error frames. Belongs to
// the context it was made with.
struct GlyphBoxCache;

// Raises MuPDF errors (out of memory).
GlyphBoxCache* newGlyphBoxCache(fz_context* ctx);
// Drops the fonts and frees the boxes; null does nothing. Does not raise.
void dropGlyphBoxCache(fz_context* ctx, GlyphBoxCache* cache);

// Runs the page's contents (not its annotations) and returns the bounding
// box of its ink in the page's default user space, not clipped by the crop
// box. Returns false, leaving *box alone, when the page has no visible
// marks. With a limit (in default user space), each mark counts only as far
// as it lies inside it, as in a rendering of that area. With a cache, glyph
// boxes come from it and those measured are added to it; without one they
// last for this page only. Raises MuPDF errors (call it inside fz_try).
bool pageInkBox(fz_context* ctx, pdf_page* page, fz_rect* box, const fz_rect* limit = nullptr,
                GlyphBoxCache* cache = nullptr);

}  // namespace viewer::pdf
