// bbox_pass FILE.pdf
//
// The bare MuPDF pass over a document, the practical speed limit for
// measuring ink: loads every page, runs its contents through MuPDF's stock
// bbox device in default user space, drops the page. Prints the page count
// and a checksum of the boxes (so the work cannot be optimised away).
#include <cstdio>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace {

// Runs page `n` (from 0) through the stock bbox device; returns the sum of
// its box's coordinates.
double boxPage(fz_context* ctx, pdf_document* doc, int n) {
    pdf_page* page = pdf_load_page(ctx, doc, n);
    fz_device* volatile dev = nullptr;
    fz_rect box = fz_empty_rect;
    fz_try(ctx) {
        fz_rect mediabox;
        fz_matrix ctm;
        pdf_page_transform(ctx, page, &mediabox, &ctm);
        dev = fz_new_bbox_device(ctx, &box);
        pdf_run_page_contents(ctx, page, dev, fz_invert_matrix(ctm), nullptr);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_page(ctx, &page->super);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return fz_is_valid_rect(box) ? box.x0 + box.y0 + box.x1 + box.y1 : 0.0;
}

int run(fz_context* ctx, const char* file) {
    pdf_document* volatile doc = nullptr;
    int volatile pages = 0;
    double volatile checksum = 0;
    fz_try(ctx) {
        doc = pdf_open_document(ctx, file);
        const int count = pdf_count_pages(ctx, doc);
        while (pages < count) {
            checksum = checksum + boxPage(ctx, doc, pages);
            pages = pages + 1;
        }
    }
    fz_always(ctx) { pdf_drop_document(ctx, doc); }
    fz_catch(ctx) {
        std::fprintf(stderr, "bbox_pass: %s: %s\n", file, fz_caught_message(ctx));
        return 2;
    }
    std::printf("pages %d checksum %.3f\n", pages, checksum);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bbox_pass FILE.pdf\n");
        return 2;
    }
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) {
        std::fprintf(stderr, "bbox_pass: cannot create a MuPDF context\n");
        return 2;
    }
    fz_set_warning_callback(ctx, nullptr, nullptr);
    const int status = run(ctx, argv[1]);
    fz_drop_context(ctx);
    return status;
}
