// Scanned pages made from vector pages. See scan_fixtures.h.
#include "tests/pdf/scan_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <jpeglib.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace vorn::fixtures {

// Rebuilds every page of a vector PDF as one image on simulated paper, in one new PDF per
// requested output. For each source page, writeScannedPdfs renders a Raster per distinct
// resolution and colour, onPaper makes a tinted copy for each output, and addPage encodes that
// copy and appends it; files are saved only after the last page. MuPDF reports errors by longjmp,
// so functions that own C++ objects note a failure in a volatile flag and throw through
// Context::fail once the fz_catch block is over. One Context serves the whole call and has to
// outlive the documents.
Paper greyPaper() { return Paper{.left = {232, 232, 232}, .right = {244, 244, 244}, .noise = 2.5}; }

Paper yellowedPaper() {
    return Paper{.left = {238, 226, 186}, .right = {242, 231, 192}, .ink = {92, 58, 30}, .noise = 2};
}

Paper dustyPaper() { return Paper{.specks = 12}; }

namespace {

// A small, fast generator (xorshift64*) and normally distributed noise from
// a table: a page has millions of samples.
struct Random {
    std::uint64_t state;
    // Multiplying and adding spreads neighbouring seeds far apart. A zero state must be avoided
    // because shifts and xors would keep it at zero for ever.
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {
        if (state == 0) state = 1;
    }
    std::uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    // The top 53 bits, all a double can hold exactly, are scaled by 2^-53. The result is at least
    // 0 and below 1, so uniform() * w stays below w.
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// The table has 2^12 = 4096 entries. onPaper takes the top 12 bits of a random number as its
// index, so the index cannot run past the end.
constexpr int kGaussBits = 12;

// kGaussTable values of a standard normal distribution, at evenly spaced
// quantiles.
const std::vector<float>& gaussTable() {
    static const std::vector<float> table = [] {
        std::vector<float> t(1 << kGaussBits);
        const int n = static_cast<int>(t.size());
        for (int i = 0; i < n; ++i) {
            // The inverse normal distribution by bisection on erfc.
            const double p = (i + 0.5) / n;
            // The outermost quantile asked for is 0.5 / 4096, about 0.00012, which lies near -3.7,
            // well inside this bracket. Sixty halvings shrink it below what a double can resolve.
            double lo = -8, hi = 8;
            for (int k = 0; k < 60; ++k) {
                const double mid = (lo + hi) / 2;
                // The left side is the share of the distribution below mid. If that is less than
                // p, the wanted value lies above mid.
                if (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p)
                    lo = mid;
                else
                    hi = mid;
            }
            t[i] = static_cast<float>((lo + hi) / 2);
        }
        return t;
    }();
    return table;
}

// A page's samples, rows from the top, `n` components a pixel.
struct Raster {
    int w = 0, h = 0, n = 0;
    // Rows are packed, w * n bytes each with no padding. onPaper, jpeg, turnedLeft and the
    // deflated encoding all count on this.
    std::vector<unsigned char> samples;
    double widthPt = 0, heightPt = 0, x0 = 0, y0 = 0;  // the media box
};

// The page's pixels on the paper: each component v of the rendering
// (255 paper, 0 black) becomes ink + (paper - ink) * v / 255, plus noise;
// then the specks.
Raster onPaper(const Raster& rendered, const ScanOptions& options, int page) {
    // The copy brings the size and media box along and leaves the rendering untouched, since
    // writeScannedPdfs uses it again for other outputs.
    Raster out = rendered;
    const Paper& paper = options.paper;
    // Seed 1 gives 1000003 for page 0 and 1000004 for page 1, while seed 2 starts at 2000006, so
    // streams of different seeds stay apart for the first million pages. The draws come in a fixed
    // order, flip, noise, then specks; changing that order changes the pixels of every seed.
    Random random(options.seed * 1000003ull + static_cast<std::uint64_t>(page));
    // Which side is darker changes from page to page.
    const bool flip = (random.next() & 1) != 0;
    const std::vector<float>& gauss = gaussTable();
    const int n = rendered.n;
    const int w = rendered.w;
    // The paper of each column, and how much of it a level of the rendering
    // keeps: level = ink + (paper - ink) * v / 255.
    std::vector<float> ink(n), span(static_cast<std::size_t>(w) * n);
    for (int c = 0; c < n; ++c) ink[c] = static_cast<float>(paper.ink[c]);
    for (int x = 0; x < w; ++x) {
        // A page one pixel wide has no gradient, and the test avoids dividing by zero.
        double t = w > 1 ? static_cast<double>(x) / (w - 1) : 0;
        if (flip) t = 1 - t;
        for (int c = 0; c < n; ++c) {
            // With greyPaper and no flip, the left column has base 232 and span 232 / 255, so a
            // white sample of 255 becomes 232 and black stays 0. The middle of the page has base
            // 238.
            const double base = paper.left[c] + (paper.right[c] - paper.left[c]) * t;
            span[static_cast<std::size_t>(x) * n + c] = static_cast<float>((base - paper.ink[c]) / 255);
        }
    }
    const float noise = static_cast<float>(paper.noise);
    const std::size_t row = static_cast<std::size_t>(w) * n;
    for (int y = 0; y < rendered.h; ++y) {
        const unsigned char* in = rendered.samples.data() + y * row;
        unsigned char* to = out.samples.data() + y * row;
        for (std::size_t i = 0; i < row; i += n) {
            for (int c = 0; c < n; ++c) {
                float level = ink[c] + span[i + c] * static_cast<float>(in[i + c]);
                // Without noise no number is drawn here, so the same seed puts the specks
                // elsewhere than on noisy paper.
                if (noise > 0) level += noise * gauss[random.next() >> (64 - kGaussBits)];
                // Clamping comes before the rounding half is added: the largest value is then
                // 255.5, which truncates to 255 and still fits a byte.
                to[i + c] = static_cast<unsigned char>(std::clamp(level, 0.0f, 255.0f) + 0.5f);
            }
        }
    }
    for (int s = 0; s < paper.specks; ++s) {
        const double cx = random.uniform() * rendered.w;
        const double cy = random.uniform() * rendered.h;
        const double r = 0.6 + random.uniform();  // 1 to 3 pixels across
        // Levels run from 30 to 129. All components get the same one, so a speck is grey even on
        // yellowed paper.
        const auto level = static_cast<unsigned char>(30 + random.uniform() * 100);
        for (int y = static_cast<int>(cy - r); y <= static_cast<int>(cy + r); ++y) {
            for (int x = static_cast<int>(cx - r); x <= static_cast<int>(cx + r); ++x) {
                // Specks at the edge are cut off. Without this test x = -1 would land in the row
                // above, or before the first sample.
                if (x < 0 || y < 0 || x >= rendered.w || y >= rendered.h) continue;
                // A pixel is painted if its centre lies within r of the speck's. With r = 0.6 and
                // the speck centred on a pixel, the neighbours' centres are 1 away, so just that
                // pixel changes.
                if ((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) > r * r) continue;
                const std::size_t at = (static_cast<std::size_t>(y) * rendered.w + x) * n;
                for (int c = 0; c < n; ++c) out.samples[at + c] = level;
            }
        }
    }
    return out;
}

std::vector<unsigned char> jpeg(const Raster& r, const ScanOptions& options) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Starting from null and 0 makes libjpeg allocate the buffer itself and enlarge it as needed.
    // The pointer and size are final only after jpeg_finish_compress, and jpeg_destroy_compress
    // does not free the buffer, hence the free below.
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &data, &size);
    c.image_width = static_cast<JDIMENSION>(r.w);
    c.image_height = static_cast<JDIMENSION>(r.h);
    c.input_components = r.n;
    c.in_color_space = r.n == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults depend on the input colour space set above, and they overwrite earlier
    // settings, so the colour space, quality and progression choices have to follow. For RGB input
    // they select YCbCr with colour at reduced resolution.
    jpeg_set_defaults(&c);
    // RGB samples kept as they are: an Adobe marker says so, and every
    // component is at full size.
    if (r.n == 3 && options.plainRgb) jpeg_set_colorspace(&c, JCS_RGB);
    jpeg_set_quality(&c, options.quality, TRUE);
    // The scan script is built from the components and colour space of the JPEG, so it comes after
    // the plain RGB choice.
    if (options.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    const std::size_t stride = static_cast<std::size_t>(r.w) * r.n;
    // jpeg_write_scanlines advances next_scanline, which is why the loop has no counter of its
    // own.
    while (c.next_scanline < c.image_height) {
        auto* row = const_cast<JSAMPLE*>(r.samples.data() + c.next_scanline * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<unsigned char> out(data, data + size);
    std::free(data);
    return out;
}

// Plain C from here: these run inside fz_try.

void renderPage(fz_context* ctx, pdf_document* doc, int number, double dpi, bool colour, fz_pixmap** out,
                fz_rect* media) {
    // Loaded outside fz_try: if this fails there is nothing to release, and the error goes
    // straight to the caller's handler.
    pdf_page* page = pdf_load_page(ctx, doc, number);
    // Both pointers are assigned inside fz_try and read after a possible longjmp; without volatile
    // their values could be lost then.
    fz_device* volatile dev = nullptr;
    fz_pixmap* volatile pix = nullptr;
    fz_try(ctx) {
        fz_rect box = pdf_to_rect(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(MediaBox)));
        // A missing or empty media box falls back to Letter size, which at 200 dpi gives 1700 by
        // 2200 pixels.
        if (fz_is_empty_rect(box)) box = fz_make_rect(0, 0, 612, 792);
        const float s = static_cast<float>(dpi / 72);
        const int w = static_cast<int>(std::lround((box.x1 - box.x0) * s));
        const int h = static_cast<int>(std::lround((box.y1 - box.y0) * s));
        pix = fz_new_pixmap(ctx, colour ? fz_device_rgb(ctx) : fz_device_gray(ctx), w, h, nullptr, 0);
        // The draw device only paints marks, so the blank page has to be white beforehand.
        fz_clear_pixmap_with_value(ctx, pix, 255);
        // User space to pixels: the media box's top left corner at the origin.
        // The page's own transform comes first when its contents run.
        fz_rect bounds;
        fz_matrix pageCtm;
        pdf_page_transform(ctx, page, &bounds, &pageCtm);
        // The vertical scale is negative because PDF's y axis points up and pixel rows run down:
        // (x0, y1) maps to (0, 0) and (x0, y0) to the bottom row's lower edge.
        const fz_matrix toPixels{s, 0, 0, -s, -box.x0 * s, box.y1 * s};
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        // The inverse cancels the page's own transform, so its rotation has no effect and the
        // image matches the unrotated media box.
        pdf_run_page_contents(ctx, page, dev, fz_concat(fz_invert_matrix(pageCtm), toPixels), nullptr);
        // Closing finishes the drawing and may itself raise an error, so it belongs inside fz_try;
        // dropping the device only releases it.
        fz_close_device(ctx, dev);
        *media = box;
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_page(ctx, &page->super);
    }
    fz_catch(ctx) {
        // On failure the pixmap is released here and *out is left alone. On success the caller
        // owns it.
        fz_drop_pixmap(ctx, pix);
        fz_rethrow(ctx);
    }
    *out = pix;
}

// A page's image, encoded, as addScannedPage takes it.
struct Encoded {
    // Borrowed, not owned: the bytes must stay alive until the page has been added.
    const unsigned char* data;
    size_t size;
    // The size of the image as stored, so width and height are swapped for a turned one, while
    // media stays that of the upright page.
    int w, h;
    bool colour, dct;
    fz_rect media;
    bool turned;   // stored a quarter turn to the left, drawn upright
    fz_rect clip;  // where the image shows; empty for the whole page
};

// Adds a page showing the image over its media box. `data` and `size`
// replace e's (deflated samples).
void addScannedPage(fz_context* ctx, pdf_document* doc, const Encoded* e, const unsigned char* data, size_t size,
                    bool dct) {
    const fz_rect media = e->media;
    // Everything starts as null so that fz_always can drop whatever was created before an error;
    // MuPDF accepts null there.
    pdf_obj* volatile dict = nullptr;
    pdf_obj* volatile image = nullptr;
    pdf_obj* volatile resources = nullptr;
    pdf_obj* volatile page = nullptr;
    fz_buffer* volatile stream = nullptr;
    fz_buffer* volatile contents = nullptr;
    fz_try(ctx) {
        dict = pdf_new_dict(ctx, doc, 7);
        pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
        pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Image));
        pdf_dict_put_int(ctx, dict, PDF_NAME(Width), e->w);
        pdf_dict_put_int(ctx, dict, PDF_NAME(Height), e->h);
        pdf_dict_put(ctx, dict, PDF_NAME(ColorSpace), e->colour ? PDF_NAME(DeviceRGB) : PDF_NAME(DeviceGray));
        pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), 8);
        pdf_dict_put(ctx, dict, PDF_NAME(Filter), dct ? PDF_NAME(DCTDecode) : PDF_NAME(FlateDecode));
        stream = fz_new_buffer_from_copied_data(ctx, data, size);
        // The last argument says the data is already encoded as the Filter entry states, so MuPDF
        // stores the bytes as they are.
        image = pdf_add_stream(ctx, doc, stream, dict, 1);
        resources = pdf_new_dict(ctx, doc, 1);
        pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
        pdf_dict_puts(ctx, xobjects, "Im0", image);
        const float w = media.x1 - media.x0, h = media.y1 - media.y0;
        char clip[96] = "";
        // The clip goes before the cm operator, so its numbers are in default user space and not
        // in the image's unit square.
        if (!fz_is_empty_rect(e->clip))
            std::snprintf(clip, sizeof clip, "%.4f %.4f %.4f %.4f re W n ", e->clip.x0, e->clip.y0,
                          e->clip.x1 - e->clip.x0, e->clip.y1 - e->clip.y0);
        char text[256];
        // For a 612 by 792 page at the origin, the stored image's top left corner lands on (612,
        // 792) and its top right corner on (612, 0), which undoes turnedLeft.
        if (e->turned) {
            // The image's rows are the page's columns from the right.
            std::snprintf(text, sizeof text, "q %s0 %.4f %.4f 0 %.4f %.4f cm /Im0 Do Q\n", clip, -h, w, media.x0,
                          media.y0 + h);
        } else {
            std::snprintf(text, sizeof text, "q %s%.4f 0 0 %.4f %.4f %.4f cm /Im0 Do Q\n", clip, w, h, media.x0,
                          media.y0);
        }
        contents = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
        page = pdf_add_page(ctx, doc, media, 0, resources, contents);
        // Position -1 appends, so pages keep the order in which they are added.
        pdf_insert_page(ctx, doc, -1, page);
    }
    // These drop only this function's references; the document keeps its own to what was added to
    // it.
    fz_always(ctx) {
        pdf_drop_obj(ctx, page);
        pdf_drop_obj(ctx, resources);
        pdf_drop_obj(ctx, image);
        pdf_drop_obj(ctx, dict);
        fz_drop_buffer(ctx, contents);
        fz_drop_buffer(ctx, stream);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

// A MuPDF context for one call, with its last error message.
class Context {
public:
    Context() : ctx_(fz_new_context(nullptr, nullptr, 64 << 20)) {
        if (!ctx_) throw std::runtime_error("cannot create a MuPDF context");
        fz_set_warning_callback(
            ctx_, [](void*, const char*) {}, nullptr);
        fz_set_error_callback(
            ctx_, [](void*, const char*) {}, nullptr);
    }
    ~Context() { fz_drop_context(ctx_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    fz_context* get() const { return ctx_; }
    // Call this after the fz_catch block and before another MuPDF call can replace the message.
    // Throwing a C++ exception from inside fz_try would skip MuPDF's own unwinding.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(what + ": " + fz_caught_message(ctx_));
    }

private:
    fz_context* ctx_;
};

// The caller owns the returned document and must drop it before the context goes.
pdf_document* openDocument(const Context& c, const std::string& path) {
    pdf_document* volatile doc = nullptr;
    bool volatile failed = false;
    fz_try(c.get()) doc = pdf_open_document(c.get(), path.c_str());
    fz_catch(c.get()) failed = true;
    if (failed) c.fail("cannot open " + path);
    return doc;
}

pdf_document* newDocument(const Context& c) {
    pdf_document* volatile doc = nullptr;
    bool volatile failed = false;
    fz_try(c.get()) doc = pdf_create_document(c.get());
    fz_catch(c.get()) failed = true;
    if (failed) c.fail("cannot create a document");
    return doc;
}

int pageCount(const Context& c, pdf_document* doc) {
    int volatile count = 0;
    bool volatile failed = false;
    fz_try(c.get()) count = pdf_count_pages(c.get(), doc);
    fz_catch(c.get()) failed = true;
    if (failed) c.fail("cannot count the pages");
    return count;
}

Raster render(const Context& c, pdf_document* doc, int number, double dpi, bool colour) {
    fz_pixmap* volatile pix = nullptr;
    fz_rect media = fz_empty_rect;
    fz_rect* const mediaOut = &media;
    bool volatile failed = false;
    fz_try(c.get()) {
        fz_pixmap* p = nullptr;
        renderPage(c.get(), doc, number, dpi, colour, &p, mediaOut);
        pix = p;
    }
    fz_catch(c.get()) failed = true;
    if (failed) c.fail("cannot render page " + std::to_string(number + 1));
    Raster r;
    r.w = pix->w;
    r.h = pix->h;
    r.n = pix->n;
    r.samples.resize(static_cast<std::size_t>(r.w) * r.h * r.n);
    // Copied row by row because a pixmap's stride may differ from the packed row length of a
    // Raster.
    for (int y = 0; y < r.h; ++y)
        std::memcpy(r.samples.data() + static_cast<std::size_t>(y) * r.w * r.n, pix->samples + y * pix->stride,
                    static_cast<std::size_t>(r.w) * r.n);
    r.x0 = media.x0;
    r.y0 = media.y0;
    r.widthPt = media.x1 - media.x0;
    r.heightPt = media.y1 - media.y0;
    fz_drop_pixmap(c.get(), pix);
    return r;
}

// Deflates the samples first when `deflate`. Plain C: runs inside fz_try.
void addEncodedPage(fz_context* ctx, pdf_document* doc, const Encoded* e, bool deflate) {
    // Stays null for JPEG data, where fz_free then has nothing to do.
    unsigned char* volatile deflated = nullptr;
    fz_try(ctx) {
        if (deflate) {
            size_t size = 0;
            deflated = fz_new_deflated_data(ctx, &size, e->data, e->size, FZ_DEFLATE_BEST_SPEED);
            addScannedPage(ctx, doc, e, deflated, size, false);
        } else {
            addScannedPage(ctx, doc, e, e->data, e->size, e->dct);
        }
    }
    fz_always(ctx) fz_free(ctx, deflated);
    fz_catch(ctx) fz_rethrow(ctx);
}

// The raster a quarter turn to the left: its first row is the page's last
// column.
Raster turnedLeft(const Raster& r) {
    // The copy supplies the media box and a buffer of the right length, since w * h is the same
    // either way; the loops overwrite every sample.
    Raster t = r;
    t.w = r.h;
    t.h = r.w;
    // A raster 3 wide and 2 high becomes 2 wide and 3 high: row 0 is the old column 2 read
    // downwards, row 2 the old column 0.
    for (int y = 0; y < t.h; ++y)
        for (int x = 0; x < t.w; ++x)
            for (int c = 0; c < r.n; ++c)
                t.samples[(static_cast<std::size_t>(y) * t.w + x) * r.n + c] =
                    r.samples[(static_cast<std::size_t>(x) * r.w + (r.w - 1 - y)) * r.n + c];
    return t;
}

void addPage(const Context& c, pdf_document* doc, const Raster& upright, const ScanOptions& options) {
    Raster turned;
    if (options.turned) turned = turnedLeft(upright);
    const Raster& r = options.turned ? turned : upright;
    std::vector<unsigned char> encoded;
    const bool dct = options.encoding == Encoding::kJpeg;
    if (dct) encoded = jpeg(r, options);
    // Only the data is shortened; the image still declares its full height. Deflated output
    // ignores this option.
    if (dct && options.cut) encoded.resize(encoded.size() / 2);
    const fz_rect media = fz_make_rect(static_cast<float>(r.x0), static_cast<float>(r.y0),
                                       static_cast<float>(r.x0 + r.widthPt), static_cast<float>(r.y0 + r.heightPt));
    // Points into `encoded` or the raster, both of which live until this function returns.
    const Encoded e{dct ? encoded.data() : r.samples.data(),
                    dct ? encoded.size() : r.samples.size(),
                    r.w,
                    r.h,
                    r.n == 3,
                    dct,
                    media,
                    options.turned,
                    fz_make_rect(static_cast<float>(options.clip[0]), static_cast<float>(options.clip[1]),
                                 static_cast<float>(options.clip[2]), static_cast<float>(options.clip[3]))};
    const Encoded* const page = &e;
    bool volatile failed = false;
    fz_try(c.get()) addEncodedPage(c.get(), doc, page, !dct);
    fz_catch(c.get()) failed = true;
    if (failed) c.fail("cannot add a scanned page");
}

void save(const Context& c, pdf_document* doc, const std::string& path) {
    bool volatile failed = false;
    fz_try(c.get()) pdf_save_document(c.get(), doc, path.c_str(), &pdf_default_write_options);
    fz_catch(c.get()) failed = true;
    if (failed) c.fail("cannot write " + path);
}

// Drops the documents it holds, on every way out.
struct Documents {
    const Context& c;
    std::vector<pdf_document*> all;
    // writeScannedPdfs declares this after its Context, so it is destroyed first, while the
    // context needed for dropping still exists.
    ~Documents() {
        for (pdf_document* doc : all) pdf_drop_document(c.get(), doc);
    }
};

}  // namespace

void writeScannedPdfs(const std::string& source, const std::vector<ScanOutput>& outputs) {
    const Context c;
    Documents docs{c, {}};
    pdf_document* in = openDocument(c, source);
    docs.all.push_back(in);
    // Parallel to `outputs`: out[i] receives the pages of outputs[i]. It owns nothing, as `docs`
    // drops these documents.
    std::vector<pdf_document*> out;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        out.push_back(newDocument(c));
        docs.all.push_back(out.back());
    }
    const int pages = pageCount(c, in);
    for (int page = 0; page < pages; ++page) {
        // One rendering for all the outputs of the same resolution and colour.
        std::vector<bool> done(outputs.size(), false);
        // With outputs of 200 dpi colour, 200 dpi grey and 200 dpi colour, the first pass serves
        // outputs 0 and 2 from one rendering, the second renders grey for output 1, and the third
        // is skipped.
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            if (done[i]) continue;
            const ScanOptions& first = outputs[i].options;
            const Raster rendered = render(c, in, page, first.dpi, first.colour);
            for (std::size_t j = i; j < outputs.size(); ++j) {
                const ScanOptions& o = outputs[j].options;
                if (done[j] || o.dpi != first.dpi || o.colour != first.colour) continue;
                addPage(c, out[j], onPaper(rendered, o, page), o);
                done[j] = true;
            }
        }
    }
    // An error while rendering or adding pages therefore leaves no output written, but if a save
    // fails, the files saved before it remain.
    for (std::size_t i = 0; i < outputs.size(); ++i) save(c, out[i], outputs[i].path);
}

}  // namespace vorn::fixtures
