// The marks on a page as a reader sees them: a MuPDF device that collects
// the bounding box of visible ink.
//
// Unlike MuPDF's stock bbox device it does not count white paint on the
// paper, nor marks that paper painted later covers whole, nor what
// optional content hides (read as the PDF rules say, which MuPDF 1.21 does
// not for membership dictionaries) or a black luminosity mask lets nothing
// of, limits marks by the clipping in force and by the media box,
// measures glyphs by their outlines (Type 3 glyphs by running them), strokes
// by their real outline and shadings by the area they paint, and counts
// images by their pixels that are not (near) white, decoding them at a
// reduced size (each edge within half a point for images up to a page in
// size).
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace vorn::pdf {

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

// What measuring a page took: the forms and Type 3 glyphs it ran (each
// run counted, a glyph shown a hundred times a hundred runs) and the bytes
// of content they held. Both are bounded on a page: past the bounds a form
// counts as its box and a glyph as MuPDF's box of it.
struct InkWork {
    long nestedRuns = 0;
    long nestedBytes = 0;
};

// Runs the page's contents (not its annotations) and returns the bounding
// box of its ink in the page's default user space, not clipped by the crop
// box. A reader sees nothing beyond the media box, so each mark counts only
// as far as it lies inside the page's media box, and inside `limit` too
// when one is given (in default user space), as in a rendering of that
// area. Returns false, leaving *box alone, when no visible mark lies there;
// otherwise *box is a box of that area (x0 <= x1, y0 <= y1). With a cache,
// glyph boxes come from it and those measured are added to it; without one
// they last for this page only.
//
// Hostile pages end: a dash walk has a bound on its dashes, forms nested
// deeper than a bound count as their box, Type 3 glyphs nested deeper than
// a bound count as MuPDF's box of the glyph, and so do forms and glyphs run
// past a bound on their number or on the bytes of content they hold,
// patterns painting with patterns deeper than a bound count as the area
// they fill, strokes (of glyphs too) that cannot reach the page cost only
// their box, and an image whose decoding would need more memory than a
// bound counts as its whole placement.
// With `work`, what the measure took is put there when it ends.
// Raises MuPDF errors (call it inside fz_try), among them those of MuPDF's
// own limits (an image more than 65536 pixels wide, for one).
bool pageInkBox(fz_context* ctx, pdf_page* page, fz_rect* box, const fz_rect* limit = nullptr,
                GlyphBoxCache* cache = nullptr, InkWork* work = nullptr);

}  // namespace vorn::pdf
