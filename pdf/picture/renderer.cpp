// The viewer's renderer: the picture painted (page_painter.h) and written
// as PNG with libpng, fast rather than small.
#include "pdf/picture/renderer.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf/document/page_tree.h"
#include "pdf/document/pdf_document.h"
#include "pdf/picture/page_painter.h"

namespace vorn::pdf {
namespace {

// A drawing of a page, in plain values: what the guarded part needs and
// gives back, with nothing in it that has a destructor.
struct Drawing {
    int page;
    PageLook look;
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

// The MuPDF part of a drawing; raises on failure. Only C values here.
void draw(fz_context* ctx, pdf_document* doc, Drawing* d) {
    fz_pixmap* pix = paintPage(ctx, doc, d->page, d->look);
    if (pix == nullptr) {
        d->tooLarge = true;
        return;
    }
    // Stopped: a picture nobody waits for is not written.
    if (d->look.cookie && __atomic_load_n(&d->look.cookie->abort, __ATOMIC_RELAXED)) {
        fz_drop_pixmap(ctx, pix);
        return;
    }
    fz_try(ctx) {
        const int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
        d->width = w;
        d->height = h;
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
    fz_always(ctx) fz_drop_pixmap(ctx, pix);
    fz_catch(ctx) fz_rethrow(ctx);
}

}  // namespace

struct DrawingStop::Cookie {
    fz_cookie cookie{};
};

DrawingStop::DrawingStop() : cookie_(std::make_unique<Cookie>()) {}

DrawingStop::~DrawingStop() = default;

// MuPDF reads the flag as a plain int on the thread that draws; it is
// written and read here as an atomic, which is all one side can do.
void DrawingStop::stop() { __atomic_store_n(&cookie_->cookie.abort, 1, __ATOMIC_RELAXED); }

bool DrawingStop::stopped() const { return __atomic_load_n(&cookie_->cookie.abort, __ATOMIC_RELAXED) != 0; }

PageRenderer::PageRenderer(std::unique_ptr<PdfDocument> document)
    : document_(std::move(document)), pageCount_(document_->pageCount()) {}

PageRenderer::~PageRenderer() = default;

int PageRenderer::rotation(int page) {
    if (page < 0 || page >= pageCount_) return 0;
    const PdfDocument::Mupdf mupdf = document_->mupdf();
    int rotate = 0;
    if (!document_->underMupdf([&] { rotate = shownRotation(mupdf.ctx, lookupPageObject(mupdf.ctx, mupdf.doc, page)); }))
        return 0;
    return rotate;
}

bool PageRenderer::render(const RenderRequest& request, RenderedPage& out, std::string& message, DrawingStop* stop) {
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
    Drawing d{request.page, {}, 0, 0, false, nullptr, 0};
    d.look.region = region;
    d.look.crop = crop;
    d.look.scale = static_cast<float>(request.scale);
    d.look.maxSide = kMaxSide;
    d.look.maxPixels = kMaxPixels;
    d.look.marked = request.showMedia;
    d.look.dimFifths = 3;
    d.look.tileX = request.tileX;
    d.look.tileY = request.tileY;
    d.look.tileWidth = request.tileWidth;
    d.look.tileHeight = request.tileHeight;
    d.look.cookie = stop ? &stop->cookie_->cookie : nullptr;
    const PdfDocument::Mupdf mupdf = document_->mupdf();
    const bool drawn = document_->underMupdf([&] { draw(mupdf.ctx, mupdf.doc, &d); });
    if (stop && stop->stopped()) {
        std::free(d.png);
        message = "the drawing of " + which + " was stopped";
        return false;
    }
    if (!drawn || d.tooLarge) {
        if (!d.tooLarge)
            message = "cannot draw " + which + ": " + document_->mupdfMessage();
        else if (request.tileWidth > 0)
            message = "cannot draw that part of " + which + " at this zoom: it is outside the page, or larger than a "
                      "part may be";
        else
            message = which + " is too large to draw whole at this zoom; draw it in parts";
        return false;
    }
    const std::unique_ptr<unsigned char, decltype(&std::free)> png(d.png, &std::free);
    out.png.assign(reinterpret_cast<const char*>(png.get()), d.pngSize);
    out.width = d.width;
    out.height = d.height;
    return true;
}

}  // namespace vorn::pdf
