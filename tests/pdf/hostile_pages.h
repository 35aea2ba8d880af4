// Hostile and unusual one-page files, each written as PDF source: dash
// patterns that never end, marks of no size or off the page, shadings,
// Type 3 glyphs and forms that draw themselves, images too large to decode;
// and pages MuPDF itself gives up on. The ink box tests measure them
// (ink_hostile_test.cpp), the renderer tests draw them
// (page_renderer_test.cpp).
#pragma once

extern "C" {
#include <mupdf/fitz.h>
}

#include "pdf/ink/ink_device.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vorn::fixtures {

// A stream object's source: its dictionary's entries and its data.
std::string stream(const std::string& dict, const std::string& data);

// A Type 3 font, 1000 units to the em, whose glyph `a` (code 97) is object
// `proc`; `resources` are the font's own.
std::string type3Font(int proc, const std::string& resources = "<< >>");

// What pageInkBox makes of the first page of a file held in memory: its
// box (none for a page without marks), or the error it raised; and the
// work the measure took.
struct PageInk {
    bool failed = false;
    std::string error;
    std::optional<fz_rect> box;
    vorn::pdf::InkWork work{};
};
PageInk measurePageInk(const std::string& file);

// A box as text, for messages: its four edges, or "none".
std::string showBox(const std::optional<fz_rect>& box);

// One page: its content stream, its resource dictionary and the objects
// it refers to, numbered from 5 (1 to 4 are the catalog, the page tree,
// the page and its contents).
struct HostilePage {
    const char* name;
    std::string content;
    std::string resources = "<< >>";
    std::vector<std::string> objects = {};
    std::optional<fz_rect> expected = std::nullopt;  // Ghostscript's box; none for a blank page
    std::string catalog = "";                        // more entries of the catalog
};

void PrintTo(const HostilePage& page, std::ostream* os);

// The bytes of a PDF file of one Letter page.
std::string pageFile(const HostilePage& page);

// Resources that name Helvetica as /F1.
extern const char* const kHelvetica;

// Pages that can be measured and drawn, each with the box of its ink that
// Ghostscript 10.0 finds: with its bbox device (which renders at 4000 dpi),
// but for the shadings and the dots, where it is the pixels its 720 dpi
// rendering leaves not white: the bbox device counts a shading as its whole
// clip and a dashed line as the whole line.
const std::vector<HostilePage>& hostilePages();

// Pages where MuPDF itself gives up, and part of the error they fail with
// instead: MuPDF refuses images more than 65536 pixels wide, and its walk of
// a page's resources when it loads the page recurses without bound (a chain
// of some 50,000 forms overflows the stack; the chain is refused past 4000).
struct RefusedPage {
    const char* name;
    HostilePage page;
    const char* error;
};
const std::vector<RefusedPage>& refusedPages();

}  // namespace vorn::fixtures
