// Content run into the ink device with MuPDF's run processor, its
// operators wrapped: optional content read as readers read it (see
// optional_content.h), and forms, patterns and Type 3 glyphs that draw
// themselves bounded (kMaxFormDepth, kMaxPaintDepth, kMaxType3Depth). See
// processor.cpp.
#pragma once

#include "pdf/ink/device_state.h"

namespace vorn::pdf::ink {

// Runs the page's contents (not its annotations) in default user space
// into `d`. Raises MuPDF errors.
void runPageContents(fz_context* ctx, pdf_page* page, InkDevice* d);

// Whether Type 3 glyph `gid` has optional content of its own: marked
// content, or forms or images that may be optional. MuPDF recorded such a
// glyph reading it its own way; runType3Content reads it as readers do.
bool glyphMayBeOptional(fz_context* ctx, fz_font* font, int gid);

// Runs the content of Type 3 glyph `gid`, drawn with `trm`, into `d`, as
// the page's own content runs. Raises MuPDF errors.
void runType3Content(fz_context* ctx, InkDevice* d, fz_font* font, int gid, fz_matrix trm);

}  // namespace vorn::pdf::ink
