// The preview picture of a page: rendered with MuPDF, the area outside the
// crop box dimmed, both boxes outlined, written as PNG.
#include "pdf/picture/preview.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf/document/page_loading.h"
#include "pdf/document/page_tree.h"
#include "pdf/ink/ink_device.h"

namespace vorn::pdf {
namespace {

constexpr int kMaxSide = 1000;  // pixels, margin included
constexpr int kMargin = 12;     // grey border around the page

struct Pixels {
    unsigned char* samples;
    int width, height;
    std::ptrdiff_t stride;

    unsigned char* at(int x, int y) const { return samples + y * stride + x * 3; }
};

struct Area {
    int x0, y0, x1, y1;  // x1 and y1 exclusive
};

Area clipped(const Area& a, const Pixels& p) {
    return {std::clamp(a.x0, 0, p.width), std::clamp(a.y0, 0, p.height), std::clamp(a.x1, 0, p.width),
            std::clamp(a.y1, 0, p.height)};
}

void fill(const Pixels& p, const Area& area, unsigned char r, unsigned char g, unsigned char b) {
    const Area a = clipped(area, p);
    for (int y = a.y0; y < a.y1; ++y)
        for (int x = a.x0; x < a.x1; ++x) {
            unsigned char* px = p.at(x, y);
            px[0] = r, px[1] = g, px[2] = b;
        }
}

void outline(const Pixels& p, const Area& a, int width, unsigned char r, unsigned char g, unsigned char b) {
    fill(p, {a.x0, a.y0, a.x1, a.y0 + width}, r, g, b);
    fill(p, {a.x0, a.y1 - width, a.x1, a.y1}, r, g, b);
    fill(p, {a.x0, a.y0, a.x0 + width, a.y1}, r, g, b);
    fill(p, {a.x1 - width, a.y0, a.x1, a.y1}, r, g, b);
}

// Darkens the pixels of `inside` that are not in `keep`.
void dimOutside(const Pixels& p, const Area& inside, const Area& keep) {
    const Area a = clipped(inside, p);
    for (int y = a.y0; y < a.y1; ++y)
        for (int x = a.x0; x < a.x1; ++x) {
            if (x >= keep.x0 && x < keep.x1 && y >= keep.y0 && y < keep.y1) continue;
            unsigned char* px = p.at(x, y);
            for (int c = 0; c < 3; ++c) px[c] = static_cast<unsigned char>(px[c] * 2 / 5);
        }
}

fz_rect userRect(const FixedRect& box) {
    auto pt = [](Fixed f) { return static_cast<float>(pointsFromFixed(f)); };
    return fz_make_rect(pt(std::min(box.left, box.right)), pt(std::min(box.top, box.bottom)),
                        pt(std::max(box.left, box.right)), pt(std::max(box.top, box.bottom)));
}

Area toPixels(const FixedRect& box, fz_matrix m) {
    const fz_rect r = fz_transform_rect(userRect(box), m);
    return {static_cast<int>(std::lround(r.x0)), static_cast<int>(std::lround(r.y0)),
            static_cast<int>(std::lround(r.x1)), static_cast<int>(std::lround(r.y1))};
}

// The page's /Rotate snapped to 0, 90, 180 or 270, as MuPDF shows it.
int pageRotation(fz_context* ctx, pdf_page* page) {
    int rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(Rotate)));
    rotate %= 360;
    if (rotate < 0) rotate += 360;
    rotate = 90 * ((rotate + 45) / 90);
    return rotate >= 360 ? 0 : rotate;
}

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
    fz_context* ctx = document.ctx_;
    pdf_document* doc = document.doc_;
    const char* path = pngPath.c_str();
    const bool drawn = document.guarded([&] {
        pdf_page* loaded = loadCheckedPage(ctx, doc, page);
        fz_pixmap* volatile pix = nullptr;
        fz_device* volatile dev = nullptr;
        fz_try(ctx) {
            // Page space, y up, to picture space, y down, turned as the
            // page is shown, the media box scaled into the picture.
            fz_matrix m = fz_concat(fz_scale(1, -1), fz_rotate(static_cast<float>(pageRotation(ctx, loaded))));
            const fz_rect turned = fz_transform_rect(userRect(media), m);
            const float w = turned.x1 - turned.x0, h = turned.y1 - turned.y0;
            const float zoom = static_cast<float>(kMaxSide - 2 * kMargin) / std::max(w, h);
            m = fz_concat(m, fz_translate(-turned.x0, -turned.y0));
            m = fz_concat(m, fz_scale(zoom, zoom));
            m = fz_concat(m, fz_translate(kMargin, kMargin));
            const int width = static_cast<int>(std::ceil(w * zoom)) + 2 * kMargin;
            const int height = static_cast<int>(std::ceil(h * zoom)) + 2 * kMargin;

            pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), width, height, nullptr, 0);
            const Pixels p{fz_pixmap_samples(ctx, pix), width, height, fz_pixmap_stride(ctx, pix)};
            const Area paper = toPixels(media, m);
            fill(p, {0, 0, width, height}, 200, 200, 200);
            fill(p, paper, 255, 255, 255);

            // MuPDF places the page by its crop box; undo that. The page
            // group would clip to the crop box too: drawing straight onto
            // the white paper looks the same.
            fz_matrix pageCtm;
            pdf_page_transform(ctx, loaded, nullptr, &pageCtm);
            loaded->transparency = 0;
            dev = fz_new_draw_device(ctx, fz_identity, pix);
            pdf_run_page(ctx, loaded, dev, fz_concat(fz_invert_matrix(pageCtm), m), nullptr);
            fz_close_device(ctx, dev);

            const Area cropped = toPixels(crop, m);
            dimOutside(p, paper, cropped);
            outline(p, {paper.x0 - 1, paper.y0 - 1, paper.x1 + 1, paper.y1 + 1}, 1, 64, 64, 64);
            // Just outside the crop box, so that it hides none of what is kept.
            outline(p, {cropped.x0 - 2, cropped.y0 - 2, cropped.x1 + 2, cropped.y1 + 2}, 2, 230, 0, 0);
            fz_save_pixmap_as_png(ctx, pix, path);
        }
        fz_always(ctx) {
            fz_drop_device(ctx, dev);
            fz_drop_pixmap(ctx, pix);
            fz_drop_page(ctx, &loaded->super);
        }
        fz_catch(ctx) fz_rethrow(ctx);
    });
    if (!drawn) {
        message = "cannot draw page " + std::to_string(page + 1) + " to " + pngPath + ": " + document.mupdfMessage();
        return kErrorDocument;
    }
    return kOk;
}

}  // namespace vorn::pdf
