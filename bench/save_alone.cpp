// save_alone FILE.pdf OUT.pdf
//
// The save of a document whose every page has a crop box set, alone: opens
// FILE, sets each page's crop box to its media box less 9 pt on each side
// (as trimming every page does), then saves to OUT and prints the pages and
// the seconds the save took, the write, the read back and the check of what
// was written included ("pages N save S").
#include <chrono>
#include <cstdio>
#include <optional>

#include "pdf/document/pdf_document.h"
#include "pdf/document/point_box.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: save_alone FILE.pdf OUT.pdf\n");
        return 2;
    }
    vorn::pdf::OpenError error;
    auto doc = vorn::pdf::PdfDocument::open(argv[1], std::nullopt, error);
    if (!doc) {
        std::fprintf(stderr, "save_alone: %s\n", error.message.c_str());
        return 2;
    }
    for (int page = 0; page < doc->pageCount(); ++page) {
        vorn::FixedRect media{}, box{};
        if (doc->mediaBox(page, media) != vorn::pdf::kOk) continue;
        const double inset = 9.0;
        vorn::pdf::PointBox p{vorn::pdf::pointsFromFixed(media.left) + inset,
                              vorn::pdf::pointsFromFixed(media.bottom) + inset,
                              vorn::pdf::pointsFromFixed(media.right) - inset,
                              vorn::pdf::pointsFromFixed(media.top) - inset};
        if (vorn::pdf::toFixed(p, box)) doc->setCropBox(page, box);
    }
    const auto start = std::chrono::steady_clock::now();
    const vorn::pdf::Status status = doc->save(argv[2]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (status != vorn::pdf::kOk) {
        std::fprintf(stderr, "save_alone: %s\n", doc->lastError().c_str());
        return 1;
    }
    std::printf("pages %d save %.4f\n", doc->pageCount(), took.count());
    return 0;
}
