#include "pdf/picture/renderer.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf/document/page_loading.h"
#include "pdf/document/page_tree.h"
#include "pdf/ink/ink_device.h"

namespace vorn::pdf {
namespace {

// A drawing of a page, in plain values: what the guarded part needs and
// gives back, with nothing in it that has a destructor.
struct Drawing {
    int page;
    fz_rect region;  // in default user space, y up
    fz_rect crop;
    float scale;
    bool showMedia;
    int width, height;             // out
    bool tooLarge;                 // out
    unsigned char* png = nullptr;  // out, from malloc
    std::size_t pngSize = 0;       // out
};

// PNG written with libpng at zlib's fastest level and without row filters:
// a text page comes out about as small as at the default level, in half
// the time, and the time of a page turn is mostly this.
struct PngSink {
    unsigned char* data;
    std::size_t size, capacity;
};

void pngWrite(png_structp png, png_bytep bytes, png_size_t count) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (count > sink->capacity - sink->size) png_error(png, "the picture came out larger than raw pixels");
    std::memcpy(sink->data + sink->size, bytes, count);
    sink->size += count;
}

void pngFlush(png_structp) {}
void pngQuiet(png_structp, png_const_charp) {}

// Whether every pixel is a grey (red, green and blue the same): most
// pages of text are, and a grey picture is a third of the size, which the
// browser decodes in about a third of the time.
bool allGrey(const unsigned char* samples, std::ptrdiff_t stride, int w, int h) {
    for (int y = 0; y < h; ++y) {
        const unsigned char* p = samples + y * stride;
        for (int x = 0; x < w; ++x, p += 3)
            if (p[0] != p[1] || p[1] != p[2]) return false;
    }
    return true;
}

// Only C values here: libpng jumps back to the setjmp below on failure.
// row: room for a grey row, w bytes.
bool encodePng(const unsigned char* samples, std::ptrdiff_t stride, int w, int h, bool grey, unsigned char* row,
               PngSink* sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, pngQuiet);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) {
        const unsigned char* pixels = samples + y * stride;
        if (grey) {
            for (int x = 0; x < w; ++x) row[x] = pixels[3 * x];
            pixels = row;
        }
        png_write_row(png, pixels);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

fz_rect userRect(const FixedRect& box) {
    auto pt = [](Fixed f) { return static_cast<float>(pointsFromFixed(f)); };
    return fz_make_rect(pt(std::min(box.left, box.right)), pt(std::min(box.top, box.bottom)),
                        pt(std::max(box.left, box.right)), pt(std::max(box.top, box.bottom)));
}

// The page's /Rotate snapped to 0, 90, 180 or 270, as MuPDF shows it.
int pageRotation(fz_context* ctx, pdf_page* page) {
    int rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(Rotate)));
    rotate %= 360;
    if (rotate < 0) rotate += 360;
    rotate = 90 * ((rotate + 45) / 90);
    return rotate >= 360 ? 0 : rotate;
}

struct Area {
    int x0, y0, x1, y1;  // x1 and y1 exclusive
};

Area toPixels(fz_rect r, fz_matrix m) {
    r = fz_transform_rect(r, m);
    return {static_cast<int>(std::lround(r.x0)), static_cast<int>(std::lround(r.y0)),
            static_cast<int>(std::lround(r.x1)), static_cast<int>(std::lround(r.y1))};
}

void fill(unsigned char* samples, std::ptrdiff_t stride, int w, int h, Area a, const unsigned char rgb[3]) {
    a = {std::clamp(a.x0, 0, w), std::clamp(a.y0, 0, h), std::clamp(a.x1, 0, w), std::clamp(a.y1, 0, h)};
    for (int y = a.y0; y < a.y1; ++y)
        for (int x = a.x0; x < a.x1; ++x) std::memcpy(samples + y * stride + x * 3, rgb, 3);
}

void outline(unsigned char* samples, std::ptrdiff_t stride, int w, int h, Area a, int width,
             const unsigned char rgb[3]) {
    fill(samples, stride, w, h, {a.x0, a.y0, a.x1, a.y0 + width}, rgb);
    fill(samples, stride, w, h, {a.x0, a.y1 - width, a.x1, a.y1}, rgb);
    fill(samples, stride, w, h, {a.x0, a.y0, a.x0 + width, a.y1}, rgb);
    fill(samples, stride, w, h, {a.x1 - width, a.y0, a.x1, a.y1}, rgb);
}

// The media box around the crop box: dimmed outside it, the crop box
// outlined in red just outside, the media box in dark grey at the edge.
void markCropBox(unsigned char* samples, std::ptrdiff_t stride, int w, int h, Area keep) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x >= keep.x0 && x < keep.x1 && y >= keep.y0 && y < keep.y1) continue;
            unsigned char* px = samples + y * stride + x * 3;
            for (int c = 0; c < 3; ++c) px[c] = static_cast<unsigned char>(px[c] * 3 / 5);
        }
    static const unsigned char grey[3] = {64, 64, 64}, red[3] = {230, 0, 0};
    outline(samples, stride, w, h, {0, 0, w, h}, 1, grey);
    outline(samples, stride, w, h, {keep.x0 - 2, keep.y0 - 2, keep.x1 + 2, keep.y1 + 2}, 2, red);
}

// The MuPDF part of a drawing; raises on failure. Only C values here.
void draw(fz_context* ctx, pdf_document* doc, Drawing* d) {
    lookupPageObject(ctx, doc, d->page);  // one that ends, before MuPDF's own
    pdf_page* page = pdf_load_page(ctx, doc, d->page);
    fz_pixmap* volatile pix = nullptr;
    fz_device* volatile dev = nullptr;
    fz_try(ctx) {
        // Page space, y up, to picture space, y down, turned as the page
        // is shown, the region scaled into the picture.
        fz_matrix m = fz_concat(fz_scale(1, -1), fz_rotate(static_cast<float>(pageRotation(ctx, page))));
        const fz_rect turned = fz_transform_rect(d->region, m);
        m = fz_concat(m, fz_translate(-turned.x0, -turned.y0));
        m = fz_concat(m, fz_scale(d->scale, d->scale));
        // Whole pixels, not one more for a rounding error.
        const double a = std::ceil((turned.x1 - turned.x0) * d->scale - 0.01);
        const double b = std::ceil((turned.y1 - turned.y0) * d->scale - 0.01);
        if (a > PageRenderer::kMaxSide || b > PageRenderer::kMaxSide ||
            a * b > static_cast<double>(PageRenderer::kMaxPixels)) {
            d->tooLarge = true;
            fz_throw(ctx, FZ_ERROR_GENERIC, "too large");
        }
        const int w = std::max(1, static_cast<int>(a)), h = std::max(1, static_cast<int>(b));
        d->width = w;
        d->height = h;

        pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), w, h, nullptr, 0);
        fz_clear_pixmap_with_value(ctx, pix, 255);
        // MuPDF places the page by the file's own crop box: undo that, so
        // that the boxes drawn are the ones asked for. The page group
        // would clip to the file's crop box too; drawing straight onto
        // white paper looks the same.
        fz_matrix pageCtm;
        pdf_page_transform(ctx, page, nullptr, &pageCtm);
        page->transparency = 0;
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        pdf_run_page(ctx, page, dev, fz_concat(fz_invert_matrix(pageCtm), m), nullptr);
        fz_close_device(ctx, dev);
        if (d->showMedia)
            markCropBox(fz_pixmap_samples(ctx, pix), fz_pixmap_stride(ctx, pix), w, h, toPixels(d->crop, m));
        // Raw rows, each with its filter byte, in stored blocks and chunks
        // at the worst, with room to spare.
        const unsigned char* samples = fz_pixmap_samples(ctx, pix);
        const std::ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
        const bool grey = allGrey(samples, stride, w, h);
        const std::size_t raw = (static_cast<std::size_t>(w) * (grey ? 1 : 3) + 1) * static_cast<std::size_t>(h);
        const std::size_t capacity = raw + raw / 64 + 4096;
        PngSink sink{static_cast<unsigned char*>(std::malloc(capacity + static_cast<std::size_t>(w))), 0, capacity};
        if (sink.data == nullptr) fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory for the picture");
        if (!encodePng(samples, stride, w, h, grey, sink.data + capacity, &sink)) {
            std::free(sink.data);
            fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write the picture as PNG");
        }
        d->png = sink.data;
        d->pngSize = sink.size;
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pix);
        fz_drop_page(ctx, &page->super);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

// Runs draw under fz_try; the message of a failure goes to `error`.
bool guardedDraw(fz_context* ctx, pdf_document* doc, Drawing* d, char* error, std::size_t size) {
    volatile bool drawn = false;
    fz_try(ctx) {
        draw(ctx, doc, d);
        drawn = true;
    }
    fz_catch(ctx) { std::snprintf(error, size, "%s", fz_caught_message(ctx)); }
    return drawn;
}

bool openFile(fz_context* ctx, const char* path, const char* password, pdf_document** doc, int* pages, char* error,
              std::size_t size) {
    pdf_document* volatile opened = nullptr;
    volatile bool ok = false;
    fz_try(ctx) {
        opened = pdf_open_document(ctx, path);
        if (pdf_needs_password(ctx, opened) &&
            (password == nullptr || !pdf_authenticate_password(ctx, opened, password)))
            fz_throw(ctx, FZ_ERROR_GENERIC, "the password is missing or wrong");
        *pages = pdf_count_pages(ctx, opened);
        *doc = opened;
        ok = true;
    }
    fz_catch(ctx) {
        std::snprintf(error, size, "%s", fz_caught_message(ctx));
        pdf_drop_document(ctx, opened);
    }
    return ok;
}

void quiet(void*, const char*) {}

bool registerHandlers(fz_context* ctx, char* error, std::size_t size) {
    volatile bool registered = false;
    fz_try(ctx) {
        fz_register_document_handlers(ctx);
        registered = true;
    }
    fz_catch(ctx) { std::snprintf(error, size, "%s", fz_caught_message(ctx)); }
    return registered;
}

}  // namespace

std::unique_ptr<PageRenderer> PageRenderer::open(const std::string& path, const std::optional<std::string>& password,
                                                 std::string& error) {
    std::unique_ptr<PageRenderer> renderer(new PageRenderer);
    // A store of 64 MB: enough for the fonts and images of a few pages.
    renderer->ctx_ = fz_new_context(nullptr, nullptr, 64 << 20);
    if (renderer->ctx_ == nullptr) {
        error = "cannot make a MuPDF context";
        return nullptr;
    }
    // Warnings about the file were said when the viewer opened it.
    fz_set_warning_callback(renderer->ctx_, quiet, nullptr);
    fz_set_error_callback(renderer->ctx_, quiet, nullptr);
    char message[256] = "";
    if (!registerHandlers(renderer->ctx_, message, sizeof message) ||
        !openFile(renderer->ctx_, path.c_str(), password ? password->c_str() : nullptr, &renderer->doc_,
                  &renderer->pageCount_, message, sizeof message)) {
        error = "cannot open " + path + " to draw it: " + message;
        return nullptr;
    }
    return renderer;
}

PageRenderer::~PageRenderer() {
    if (ctx_ == nullptr) return;
    pdf_drop_document(ctx_, doc_);
    fz_drop_context(ctx_);
}

int PageRenderer::rotation(int page) {
    if (page < 0 || page >= pageCount_) return 0;
    volatile int rotate = 0;
    fz_try(ctx_) {
        pdf_obj* obj = lookupPageObject(ctx_, doc_, page);
        int value = pdf_to_int(ctx_, pdf_dict_get_inheritable(ctx_, obj, PDF_NAME(Rotate)));
        value %= 360;
        if (value < 0) value += 360;
        value = 90 * ((value + 45) / 90);
        rotate = value >= 360 ? 0 : value;
    }
    fz_catch(ctx_) { rotate = 0; }
    return rotate;
}

bool PageRenderer::render(const RenderRequest& request, RenderedPage& out, std::string& message) {
    const std::string which = "page " + std::to_string(static_cast<long long>(request.page) + 1);
    if (request.page < 0 || request.page >= pageCount_) {
        message = "there is no " + which + ": the document has " + std::to_string(pageCount_) +
                  (pageCount_ == 1 ? " page" : " pages");
        return false;
    }
    if (!(request.scale > 0) || !std::isfinite(request.scale)) {
        message = "cannot draw " + which + " at that zoom";
        return false;
    }
    const fz_rect media = userRect(request.media);
    const fz_rect crop = fz_intersect_rect(userRect(request.crop), media);
    const fz_rect region = request.showMedia ? media : crop;
    if (fz_is_empty_rect(region)) {
        message = "cannot draw " + which + ": its " + (request.showMedia ? "media" : "crop") + " box is empty";
        return false;
    }
    Drawing d{request.page, region,  crop, static_cast<float>(request.scale), request.showMedia, 0, 0,
              false,        nullptr, 0};
    char error[256] = "";
    if (!guardedDraw(ctx_, doc_, &d, error, sizeof error)) {
        message = d.tooLarge ? which + " is too large to draw at this zoom; choose a smaller one"
                             : "cannot draw " + which + ": " + error;
        return false;
    }
    const std::unique_ptr<unsigned char, decltype(&std::free)> png(d.png, &std::free);
    out.png.assign(reinterpret_cast<const char*>(png.get()), d.pngSize);
    out.width = d.width;
    out.height = d.height;
    return true;
}

}  // namespace vorn::pdf
