// The preview picture of a page: painted (page_painter.h) fitted into 1000
// pixels on a grey margin, the area outside the crop box dimmed to two
// fifths, both boxes outlined, written as PNG by MuPDF.
#include "pdf/picture/preview.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf/picture/page_painter.h"

namespace vorn::pdf {
namespace {

constexpr int kMaxSide = 1000;  // pixels, margin included
constexpr int kMargin = 12;     // grey border around the page

}  // namespace

Status renderPreview(PdfDocument& document, int page, const FixedRect& media, const FixedRect& crop,
                     const std::string& pngPath, std::string& message) {
    if (page < 0 || page >= document.pageCount()) {
        message = "no page " + std::to_string(static_cast<long long>(page) + 1) + ": the document has " +
                  std::to_string(document.pageCount()) + " pages";
        return kErrorBadPage;
    }
    if (media.left == media.right || media.top == media.bottom) {
        message = "the media box of page " + std::to_string(page + 1) + " is empty";
        return kErrorDocument;
    }
    fz_context* ctx = document.mupdf().ctx;
    pdf_document* doc = document.mupdf().doc;
    const char* path = pngPath.c_str();
    PageLook look;
    look.size = PageLook::Size::kFitted;
    look.region = userRect(media);
    look.crop = userRect(crop);
    look.side = kMaxSide;
    look.margin = kMargin;
    look.marked = true;
    look.dimFifths = 2;
    const bool drawn = document.underMupdf([&] {
        fz_pixmap* pix = paintPage(ctx, doc, page, look);
        fz_try(ctx) fz_save_pixmap_as_png(ctx, pix, path);
        fz_always(ctx) fz_drop_pixmap(ctx, pix);
        fz_catch(ctx) fz_rethrow(ctx);
    });
    if (!drawn) {
        message = "cannot draw page " + std::to_string(page + 1) + " to " + pngPath + ": " + document.mupdfMessage();
        return kErrorDocument;
    }
    return kOk;
}

}  // namespace vorn::pdf
