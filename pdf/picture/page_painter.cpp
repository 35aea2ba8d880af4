// The picture of a page with its boxes: the page drawn through the inverse
// of its own transform onto white paper, then the marks of the crop box.
#include "pdf/picture/page_painter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "pdf/document/page_loading.h"

namespace vorn::pdf {
namespace {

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

Area grown(const Area& a, int by) { return {a.x0 - by, a.y0 - by, a.x1 + by, a.y1 + by}; }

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

// Darkens the pixels of `inside` that are not in `keep` to fifths of
// their light.
void dimOutside(const Pixels& p, const Area& inside, const Area& keep, int fifths) {
    const Area a = clipped(inside, p);
    for (int y = a.y0; y < a.y1; ++y)
        for (int x = a.x0; x < a.x1; ++x) {
            if (x >= keep.x0 && x < keep.x1 && y >= keep.y0 && y < keep.y1) continue;
            unsigned char* px = p.at(x, y);
            for (int c = 0; c < 3; ++c) px[c] = static_cast<unsigned char>(px[c] * fifths / 5);
        }
}

Area toPixels(fz_rect r, fz_matrix m) {
    r = fz_transform_rect(r, m);
    return {static_cast<int>(std::lround(r.x0)), static_cast<int>(std::lround(r.y0)),
            static_cast<int>(std::lround(r.x1)), static_cast<int>(std::lround(r.y1))};
}

// Largest side of a whole picture drawn in tiles, in pixels: MuPDF's
// coordinates are floats, whole numbers exact up to this.
constexpr double kMaxWholeSide = 1 << 24;

// The picture's size, the matrix from page space, y up, to picture space,
// y down, turned as the page is shown, and where the paper is in the
// picture; false when it is larger than look allows.
bool layOut(const PageLook& look, int rotation, fz_matrix* matrix, int* width, int* height, Area* paper) {
    fz_matrix m = fz_concat(fz_scale(1, -1), fz_rotate(static_cast<float>(rotation)));
    const fz_rect turned = fz_transform_rect(look.region, m);
    const float w = turned.x1 - turned.x0, h = turned.y1 - turned.y0;
    if (look.size == PageLook::Size::kFitted) {
        const float zoom = static_cast<float>(look.side - 2 * look.margin) / std::max(w, h);
        m = fz_concat(m, fz_translate(-turned.x0, -turned.y0));
        m = fz_concat(m, fz_scale(zoom, zoom));
        m = fz_concat(m, fz_translate(static_cast<float>(look.margin), static_cast<float>(look.margin)));
        *width = static_cast<int>(std::ceil(w * zoom)) + 2 * look.margin;
        *height = static_cast<int>(std::ceil(h * zoom)) + 2 * look.margin;
        *paper = toPixels(look.region, m);
    } else {
        m = fz_concat(m, fz_translate(-turned.x0, -turned.y0));
        m = fz_concat(m, fz_scale(look.scale, look.scale));
        // Whole pixels, not one more for a rounding error.
        const double a = std::max(1.0, std::ceil(w * look.scale - 0.01));
        const double b = std::max(1.0, std::ceil(h * look.scale - 0.01));
        double x = 0, y = 0, tileWidth = a, tileHeight = b;
        if (look.tileWidth > 0) {
            if (a > kMaxWholeSide || b > kMaxWholeSide || look.tileX < 0 || look.tileY < 0 || look.tileX >= a ||
                look.tileY >= b || look.tileHeight <= 0)
                return false;
            x = look.tileX, y = look.tileY;
            tileWidth = std::min<double>(look.tileWidth, a - x);
            tileHeight = std::min<double>(look.tileHeight, b - y);
            m = fz_concat(m, fz_translate(static_cast<float>(-x), static_cast<float>(-y)));
        }
        if (tileWidth > look.maxSide || tileHeight > look.maxSide ||
            tileWidth * tileHeight > static_cast<double>(look.maxPixels))
            return false;
        *width = static_cast<int>(tileWidth);
        *height = static_cast<int>(tileHeight);
        *paper = {static_cast<int>(-x), static_cast<int>(-y), static_cast<int>(a - x), static_cast<int>(b - y)};
    }
    *matrix = m;
    return true;
}

}  // namespace

fz_rect userRect(const FixedRect& box) {
    auto pt = [](Fixed f) { return static_cast<float>(pointsFromFixed(f)); };
    return fz_make_rect(pt(std::min(box.left, box.right)), pt(std::min(box.top, box.bottom)),
                        pt(std::max(box.left, box.right)), pt(std::max(box.top, box.bottom)));
}

int shownRotation(fz_context* ctx, pdf_obj* page) {
    int rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Rotate)));
    rotate %= 360;
    if (rotate < 0) rotate += 360;
    rotate = 90 * ((rotate + 45) / 90);
    return rotate >= 360 ? 0 : rotate;
}

fz_pixmap* paintPage(fz_context* ctx, pdf_document* doc, int number, const PageLook& look) {
    pdf_page* page = loadCheckedPage(ctx, doc, number);
    fz_pixmap* volatile pix = nullptr;
    fz_device* volatile dev = nullptr;
    fz_try(ctx) {
        fz_matrix m;
        int width = 0, height = 0;
        Area paper{};
        if (layOut(look, shownRotation(ctx, page->obj), &m, &width, &height, &paper)) {
            pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), width, height, nullptr, 0);
            const Pixels p{fz_pixmap_samples(ctx, pix), width, height, fz_pixmap_stride(ctx, pix)};
            const bool fitted = look.size == PageLook::Size::kFitted;
            if (fitted) {
                fill(p, {0, 0, width, height}, 200, 200, 200);
                fill(p, paper, 255, 255, 255);
            } else {
                fz_clear_pixmap_with_value(ctx, pix, 255);
            }

            // MuPDF places the page by the file's own crop box: undo that,
            // so that the boxes drawn are the ones asked for. The page group
            // would clip to the file's crop box too; drawing straight onto
            // white paper looks the same.
            fz_matrix pageCtm;
            pdf_page_transform(ctx, page, nullptr, &pageCtm);
            page->transparency = 0;
            dev = fz_new_draw_device(ctx, fz_identity, pix);
            pdf_run_page(ctx, page, dev, fz_concat(fz_invert_matrix(pageCtm), m), look.cookie);
            fz_close_device(ctx, dev);

            if (look.marked) {
                const Area keep = toPixels(look.crop, m);
                dimOutside(p, paper, keep, look.dimFifths);
                outline(p, grown(paper, fitted ? 1 : 0), 1, 64, 64, 64);
                // Just outside the crop box, so that it hides none of what is kept.
                outline(p, grown(keep, 2), 2, 230, 0, 0);
            }
        }
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_page(ctx, &page->super);
    }
    fz_catch(ctx) {
        fz_drop_pixmap(ctx, pix);
        fz_rethrow(ctx);
    }
    return pix;
}

}  // namespace vorn::pdf
