// ink_boxes FILE.pdf [--media]
//
// Prints, for every page, the box of its ink as pageInkBox finds it (each
// mark counted as far as it lies on the media box), in default user space
// relative to the lower-left corner of the media box:
//
//   page N: x0 y0 x1 y1
//   page N: empty
//
// With --media each line also gives the page's frame, which a comparison
// with other tools needs: "media W H rotate R" (the media box size and the
// page rotation in degrees, 0, 90, 180 or 270).
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "pdf/document/page_loading.h"
#include "pdf/document/page_tree.h"
#include "pdf/ink/ink_device.h"
#include "pdf/picture/page_painter.h"

namespace {

struct PageFrame {
    fz_rect media;
    int rotate;
};

PageFrame frameOf(fz_context* ctx, pdf_page* page) {
    fz_rect media = pdf_to_rect(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(MediaBox)));
    if (fz_is_empty_rect(media)) media = fz_make_rect(0, 0, 612, 792);
    return PageFrame{media, vorn::pdf::shownRotation(ctx, page->obj)};
}

// Prints the line of page `n` (from 0); returns false if it failed.
bool printPage(fz_context* ctx, pdf_document* doc, int n, bool withMedia, vorn::pdf::GlyphBoxCache* cache) {
    pdf_page* volatile page = nullptr;
    bool volatile ok = true;
    fz_try(ctx) {
        page = vorn::pdf::loadCheckedPage(ctx, doc, n);
        fz_rect box;
        const PageFrame frame = frameOf(ctx, page);
        if (vorn::pdf::pageInkBox(ctx, page, &box, nullptr, cache)) {
            std::printf("page %d: %.3f %.3f %.3f %.3f", n + 1, box.x0 - frame.media.x0, box.y0 - frame.media.y0,
                        box.x1 - frame.media.x0, box.y1 - frame.media.y0);
        } else {
            std::printf("page %d: empty", n + 1);
        }
        if (withMedia) {
            std::printf(" media %.3f %.3f rotate %d", frame.media.x1 - frame.media.x0, frame.media.y1 - frame.media.y0,
                        frame.rotate);
        }
        std::printf("\n");
    }
    fz_always(ctx) { fz_drop_page(ctx, page ? &page->super : nullptr); }
    fz_catch(ctx) {
        std::printf("page %d: error %s\n", n + 1, fz_caught_message(ctx));
        ok = false;
    }
    return ok;
}

// Prints one line per page; returns the process status.
int printBoxes(fz_context* ctx, const char* file, bool withMedia) {
    pdf_document* volatile doc = nullptr;
    int volatile count = 0;
    // Glyph boxes kept from page to page, as the viewer's documents keep them.
    vorn::pdf::GlyphBoxCache* volatile cache = nullptr;
    fz_try(ctx) {
        doc = pdf_open_document(ctx, file);
        count = pdf_count_pages(ctx, doc);
        cache = vorn::pdf::newGlyphBoxCache(ctx);
    }
    fz_catch(ctx) {
        std::fprintf(stderr, "ink_boxes: %s: %s\n", file, fz_caught_message(ctx));
        vorn::pdf::dropGlyphBoxCache(ctx, cache);
        pdf_drop_document(ctx, doc);
        return 2;
    }
    int status = 0;
    for (int n = 0; n < count; ++n) {
        if (!printPage(ctx, doc, n, withMedia, cache)) status = 1;
    }
    vorn::pdf::dropGlyphBoxCache(ctx, cache);
    pdf_drop_document(ctx, doc);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Prints the ink box of every page of a PDF file"};
    std::string file;
    bool withMedia = false;
    app.add_option("file", file, "PDF file")->required();
    app.add_flag("--media", withMedia, "also print the media box size and page rotation");
    CLI11_PARSE(app, argc, argv);

    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) {
        std::fprintf(stderr, "ink_boxes: cannot create a MuPDF context\n");
        return 2;
    }
    fz_set_warning_callback(ctx, nullptr, nullptr);
    const int status = printBoxes(ctx, file.c_str(), withMedia);
    fz_drop_context(ctx);
    return status;
}
