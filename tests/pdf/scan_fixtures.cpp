// Scanned pages made from vector pages. See scan_fixtures.h.
#include "tests/pdf/scan_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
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

Paper scannerPaper() { return Paper{.left = {246, 246, 246}, .right = {246, 246, 246}, .ink = {22, 22, 22}, .noise = 2}; }

constexpr double kLetterWidth = 612, kLetterHeight = 792;

TestDocument textPages(int count, unsigned seed) {
    static const char* const kWords[] = {"paper", "ink",  "margin", "crop",   "page",  "scanner", "rule",
                                         "grey",  "edge", "speck",  "column", "point", "reader",  "mark"};
    std::mt19937 rng(seed);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto words = [&](int n) {
        std::string s = kWords[rng() % std::size(kWords)];
        for (int i = 1; i < n; ++i) {
            s += ' ';
            s += kWords[rng() % std::size(kWords)];
        }
        return s;
    };
    TestDocument doc;
    for (int i = 0; i < count; ++i) {
        TestPage page;
        const double left = uniform(12, 120), right = kLetterWidth - uniform(12, 120);
        const double top = kLetterHeight - uniform(14, 110), bottom = uniform(40, 120);
        const double size = uniform(9, 11), leading = size * 1.25;
        double y = top - 16;
        if (rng() % 3 == 0) page.fill(left, top, right - left, uniform(0.3, 0.8));  // a rule above
        page.line(left, y - 2, 15, words(2 + static_cast<int>(rng() % 3)));
        y -= 2.2 * leading;
        if (i % 5 == 4) {
            // A figure over most of the page.
            const double height = (y - bottom) * 0.8;
            page.fill(left, y - height, right - left, height);
            y -= height + leading;
        }
        while (y > bottom) {
            const int n = 3 + static_cast<int>(rng() % 7);
            std::string text = words(n) + (rng() % 2 ? "." : "");
            page.line(left + (rng() % 5 == 0 ? 18 : 0), y, size, text);
            y -= leading;
        }
        if (rng() % 3 == 0) page.fill(left, y + leading - 6, 120, 0.4);  // a footnote rule
        page.line(kLetterWidth / 2 - 4, uniform(12, bottom - 14), 9, std::to_string(i + 1));
        doc.page(page);
    }
    return doc;
}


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

bool bilevel(Encoding e) { return e == Encoding::kFax || e == Encoding::kJbig2 || e == Encoding::kBits; }

// A page's own stream of draws for what `salt` names, apart from its noise.
Random pageStream(const ScanOptions& options, int page, std::uint64_t salt) {
    return Random(options.seed * 1000003ull + static_cast<std::uint64_t>(page) + salt * 0x51ED27ull);
}

double within(Random& random, const std::array<double, 2>& range) {
    return range[0] + (range[1] - range[0]) * random.uniform();
}

// A separable Gaussian blur of `sigma` pixels over levels of `n` components,
// rows at a time (a page has millions of samples).
void blurLevels(std::vector<float>& levels, int w, int h, int n, double sigma) {
    const int radius = static_cast<int>(std::ceil(2.5 * sigma));
    std::vector<float> kernel(2 * radius + 1);
    float sum = 0;
    for (int k = -radius; k <= radius; ++k)
        sum += kernel[k + radius] = static_cast<float>(std::exp(-k * k / (2 * sigma * sigma)));
    for (float& k : kernel) k /= sum;
    const std::size_t row = static_cast<std::size_t>(w) * n;
    // Across: each row padded with its end pixels.
    std::vector<float> line((w + 2 * radius) * static_cast<std::size_t>(n));
    for (int y = 0; y < h; ++y) {
        float* r = levels.data() + y * row;
        for (int x = -radius; x < w + radius; ++x)
            for (int c = 0; c < n; ++c) line[(x + radius) * n + c] = r[std::clamp(x, 0, w - 1) * n + c];
        for (std::size_t i = 0; i < row; ++i) {
            float v = 0;
            for (int k = 0; k <= 2 * radius; ++k) v += kernel[k] * line[i + k * n];
            r[i] = v;
        }
    }
    // Down: each row the weighted sum of the rows around it.
    const std::vector<float> across = levels;
    for (int y = 0; y < h; ++y) {
        float* out = levels.data() + y * row;
        std::fill(out, out + row, 0.0f);
        for (int k = -radius; k <= radius; ++k) {
            const float* in = across.data() + std::clamp(y + k, 0, h - 1) * row;
            const float weight = kernel[k + radius];
            for (std::size_t i = 0; i < row; ++i) out[i] += weight * in[i];
        }
    }
}

// What a book's scan brings to the levels of a page (before the blur and
// the noise): the reverse page showing through, the gutter's shadow, the
// lid's frame.
void bookArtefacts(std::vector<float>& levels, const Raster& rendered, const Raster* reverse,
                   const ScanOptions& options, int page) {
    const BookArtefacts& book = options.book;
    const int w = rendered.w, h = rendered.h, n = rendered.n;
    const double perPoint = options.dpi / 72;
    std::vector<float> ink(n);
    for (int c = 0; c < n; ++c) ink[c] = static_cast<float>(options.paper.ink[c]);
    auto at = [&](int x, int y) { return levels.data() + (static_cast<std::size_t>(y) * w + x) * n; };
    if (reverse && (book.showThrough[0] > 0 || book.showThrough[1] > 0)) {
        Random random = pageStream(options, page, 1);
        const float share = static_cast<float>(within(random, book.showThrough));
        for (int y = 0; y < std::min(h, reverse->h); ++y) {
            for (int x = 0; x < w; ++x) {
                const int mirrored = reverse->w - 1 - x;
                if (mirrored < 0) continue;
                const unsigned char* r = reverse->samples.data() + (static_cast<std::size_t>(y) * reverse->w + mirrored) * n;
                float* v = at(x, y);
                for (int c = 0; c < n; ++c) v[c] -= (v[c] - ink[c]) * share * (1 - r[c] / 255.0f);
            }
        }
    }
    if (book.gutterWidth[1] > 0) {
        Random random = pageStream(options, page, 2);
        const double width = within(random, book.gutterWidth) * perPoint;
        const double darkness = within(random, book.gutterDarkness);
        const bool left = page % 2 == 0;
        double from = 0, to = 1;
        if (page % 3 == 2) {
            const double length = 1.0 / 3 + random.uniform() / 3;
            from = random.uniform() * (1 - length);
            to = from + length;
        }
        const double phase = random.uniform() * 6.283;
        for (int y = 0; y < h; ++y) {
            const double t = (y + 0.5) / h;
            // The shadow fades in and out over a twentieth of the page at
            // the ends of its part of the edge.
            const double fade = std::clamp(std::min(t - from, to - t) / 0.05 + 0.5, 0.0, 1.0);
            if (fade <= 0) continue;
            const double reach = width * (1 + 0.12 * std::sin(phase + t * 7));
            for (int d = 0; d < static_cast<int>(reach) + 1 && d < w; ++d) {
                const double s = 1 - (d + 0.5) / reach;
                if (s <= 0) break;
                const float dark = static_cast<float>(darkness * fade * s * s);
                float* v = at(left ? d : w - 1 - d, y);
                for (int c = 0; c < n; ++c) v[c] -= (v[c] - ink[c]) * dark;
            }
        }
    }
    if (book.frameWidth[1] > 0) {
        Random random = pageStream(options, page, 3);
        const double width = within(random, book.frameWidth) * perPoint;
        const float level = static_cast<float>(book.frameLevel > 0 ? book.frameLevel : page % 2 ? 128 : options.paper.ink[0]);
        // All four sides, or one, or two: left, right, top, bottom.
        static const unsigned kSides[] = {15, 15, 1, 2, 4, 8, 5, 10, 3, 9};
        const unsigned sides = kSides[random.next() % std::size(kSides)];
        const double phase = random.uniform() * 6.283;
        auto reach = [&](double t) { return width * (1 + 0.15 * std::sin(phase + t * 5)); };
        auto paint = [&](int x, int y) {
            float* v = at(x, y);
            for (int c = 0; c < n; ++c) v[c] = level;
        };
        for (int y = 0; y < h; ++y) {
            const double t = static_cast<double>(y) / h;
            if (sides & 1)
                for (int x = 0; x < w && x < reach(t); ++x) paint(x, y);
            if (sides & 2)
                for (int x = 0; x < w && x < reach(1 + t); ++x) paint(w - 1 - x, y);
        }
        for (int x = 0; x < w; ++x) {
            const double t = static_cast<double>(x) / w;
            if (sides & 4)
                for (int y = 0; y < h && y < reach(2 + t); ++y) paint(x, y);
            if (sides & 8)
                for (int y = 0; y < h && y < reach(3 + t); ++y) paint(x, h - 1 - y);
        }
    }
}

// A dark round speck of `r` pixels' radius at (cx, cy).
void speck(Raster& out, double cx, double cy, double r, unsigned char level) {
    for (int y = static_cast<int>(cy - r); y <= static_cast<int>(cy + r); ++y) {
        for (int x = static_cast<int>(cx - r); x <= static_cast<int>(cx + r); ++x) {
            if (x < 0 || y < 0 || x >= out.w || y >= out.h) continue;
            if ((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) > r * r) continue;
            const std::size_t at = (static_cast<std::size_t>(y) * out.w + x) * out.n;
            for (int c = 0; c < out.n; ++c) out.samples[at + c] = level;
        }
    }
}

// The page's pixels on the paper: each component v of the rendering
// (255 paper, 0 black) becomes ink + (paper - ink) * v / 255, with what a
// book brings, blurred, plus noise; then the specks. `reverse` is the page
// that may show through.
Raster onPaper(const Raster& rendered, const Raster* reverse, const ScanOptions& options, int page) {
    Raster out = rendered;
    const Paper& paper = options.paper;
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
        double t = w > 1 ? static_cast<double>(x) / (w - 1) : 0;
        if (flip) t = 1 - t;
        for (int c = 0; c < n; ++c) {
            const double base = paper.left[c] + (paper.right[c] - paper.left[c]) * t;
            span[static_cast<std::size_t>(x) * n + c] = static_cast<float>((base - paper.ink[c]) / 255);
        }
    }
    const std::size_t row = static_cast<std::size_t>(w) * n;
    std::vector<float> levels(row * rendered.h);
    for (int y = 0; y < rendered.h; ++y) {
        const unsigned char* in = rendered.samples.data() + y * row;
        float* to = levels.data() + y * row;
        for (std::size_t i = 0; i < row; i += n)
            for (int c = 0; c < n; ++c) to[i + c] = ink[c] + span[i + c] * static_cast<float>(in[i + c]);
    }
    bookArtefacts(levels, rendered, reverse, options, page);
    if (options.blur > 0) blurLevels(levels, w, rendered.h, n, options.blur);
    const float noise = static_cast<float>(paper.noise);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        float level = levels[i];
        if (noise > 0) level += noise * gauss[random.next() >> (64 - kGaussBits)];
        out.samples[i] = static_cast<unsigned char>(std::clamp(level, 0.0f, 255.0f) + 0.5f);
    }
    for (int s = 0; s < paper.specks; ++s) {
        const double cx = random.uniform() * rendered.w;
        const double cy = random.uniform() * rendered.h;
        const double r = 0.6 + random.uniform();  // 1 to 3 pixels across
        const auto level = static_cast<unsigned char>(30 + random.uniform() * 100);
        speck(out, cx, cy, r, level);
    }
    // The clusters' specks stand apart: no two of them closer than a
    // few points (edge to edge), whichever cluster they belong to.
    Random dust = pageStream(options, page, 4);
    const double perPoint = options.dpi / 72;
    std::vector<std::array<double, 2>> placed;
    auto clear = [&](double x, double y) {
        for (const auto& p : placed)
            if (std::hypot(p[0] - x, p[1] - y) < 1.5 * perPoint + 6) return false;
        return true;
    };
    for (int k = 0; k < options.book.dustClusters; ++k) {
        double cx = dust.uniform() * rendered.w;
        double cy = dust.uniform() * rendered.h;
        const int specks = 1 + static_cast<int>(dust.next() % 3);
        double angle = dust.uniform() * 6.283;
        for (int s = 0; s < specks; ++s) {
            const double r = (1 + dust.uniform() * 5) / 2;  // 1 to 6 pixels across
            const auto level = static_cast<unsigned char>(30 + dust.uniform() * 100);
            if (clear(cx, cy)) {
                speck(out, cx, cy, r, level);
                placed.push_back({cx, cy});
            }
            // The next one a few points away from it, on the far side from
            // the one before.
            angle += (dust.uniform() - 0.5) * 1.5;
            const double away = (1.5 + dust.uniform() * 3) * perPoint + 6;
            cx += away * std::cos(angle);
            cy += away * std::sin(angle);
        }
    }
    if (bilevel(options.encoding)) {
        const double cut = (paper.left[0] + paper.right[0]) / 4 + paper.ink[0] / 2;
        for (unsigned char& v : out.samples) v = v >= cut ? 255 : 0;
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
    const unsigned char* data;
    size_t size;
    int w, h;
    bool colour;
    Encoding encoding;  // kBits, kFax and kJbig2: data holds the packed bits, 1 white
    fz_rect media;
    bool turned;   // stored a quarter turn to the left, drawn upright
    fz_rect clip;  // where the image shows; empty for the whole page
};

// The filters of the encoded data addScannedPage writes.
enum class Filter { kDct, kFlate, kFax, kJbig2 };

// Adds a page showing the image over its media box. `data` and `size`
// replace e's (the samples encoded).
void addScannedPage(fz_context* ctx, pdf_document* doc, const Encoded* e, const unsigned char* data, size_t size,
                    Filter filter) {
    const fz_rect media = e->media;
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
        pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), bilevel(e->encoding) ? 1 : 8);
        switch (filter) {
        case Filter::kDct: pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(DCTDecode)); break;
        case Filter::kFlate: pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode)); break;
        case Filter::kJbig2: pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(JBIG2Decode)); break;
        case Filter::kFax: {
            pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(CCITTFaxDecode));
            pdf_obj* parms = pdf_dict_put_dict(ctx, dict, PDF_NAME(DecodeParms), 3);
            pdf_dict_put_int(ctx, parms, PDF_NAME(K), -1);
            pdf_dict_put_int(ctx, parms, PDF_NAME(Columns), e->w);
            pdf_dict_put_int(ctx, parms, PDF_NAME(Rows), e->h);
            break;
        }
        }
        stream = fz_new_buffer_from_copied_data(ctx, data, size);
        image = pdf_add_stream(ctx, doc, stream, dict, 1);
        resources = pdf_new_dict(ctx, doc, 1);
        pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
        pdf_dict_puts(ctx, xobjects, "Im0", image);
        const float w = media.x1 - media.x0, h = media.y1 - media.y0;
        char clip[96] = "";
        if (!fz_is_empty_rect(e->clip))
            std::snprintf(clip, sizeof clip, "%.4f %.4f %.4f %.4f re W n ", e->clip.x0, e->clip.y0,
                          e->clip.x1 - e->clip.x0, e->clip.y1 - e->clip.y0);
        char text[256];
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
        pdf_insert_page(ctx, doc, -1, page);
    }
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

// A JBIG2 segment header: its number, type, page 1 and data length.
void jbig2Segment(fz_context* ctx, fz_buffer* out, int number, int type, size_t length) {
    fz_append_int32_be(ctx, out, number);
    fz_append_byte(ctx, out, type);  // one byte of page association
    fz_append_byte(ctx, out, 0);     // refers to no segment
    fz_append_byte(ctx, out, 1);
    fz_append_int32_be(ctx, out, static_cast<int>(length));
}

// A JBIG2 stream as PDF embeds it (no file header): a page information
// segment and one immediate lossless generic region in MMR coding, which is
// CCITT G4's. Plain C: runs inside fz_try.
fz_buffer* jbig2FromG4(fz_context* ctx, const fz_buffer* g4, int w, int h) {
    fz_buffer* out = fz_new_buffer(ctx, g4->len + 64);
    fz_try(ctx) {
        jbig2Segment(ctx, out, 0, 48, 19);
        fz_append_int32_be(ctx, out, w);
        fz_append_int32_be(ctx, out, h);
        fz_append_int32_be(ctx, out, 0);
        fz_append_int32_be(ctx, out, 0);
        fz_append_byte(ctx, out, 0);
        fz_append_int16_be(ctx, out, 0);
        jbig2Segment(ctx, out, 1, 39, 17 + 1 + g4->len);
        fz_append_int32_be(ctx, out, w);
        fz_append_int32_be(ctx, out, h);
        fz_append_int32_be(ctx, out, 0);
        fz_append_int32_be(ctx, out, 0);
        fz_append_byte(ctx, out, 0);
        fz_append_byte(ctx, out, 1);  // MMR
        fz_append_data(ctx, out, g4->data, g4->len);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, out);
        fz_rethrow(ctx);
    }
    return out;
}

// Encodes the samples as the encoding says (a JPEG comes encoded). Plain C:
// runs inside fz_try.
void addEncodedPage(fz_context* ctx, pdf_document* doc, const Encoded* e) {
    unsigned char* volatile deflated = nullptr;
    fz_buffer* volatile g4 = nullptr;
    fz_buffer* volatile jbig2 = nullptr;
    fz_try(ctx) {
        size_t size = 0;
        switch (e->encoding) {
        case Encoding::kJpeg: addScannedPage(ctx, doc, e, e->data, e->size, Filter::kDct); break;
        case Encoding::kFlate:
        case Encoding::kBits:
            deflated = fz_new_deflated_data(ctx, &size, e->data, e->size, FZ_DEFLATE_BEST_SPEED);
            addScannedPage(ctx, doc, e, deflated, size, Filter::kFlate);
            break;
        case Encoding::kFax:
        case Encoding::kJbig2:
            g4 = fz_compress_ccitt_fax_g4(ctx, e->data, e->w, e->h);
            if (e->encoding == Encoding::kFax) {
                addScannedPage(ctx, doc, e, g4->data, g4->len, Filter::kFax);
            } else {
                jbig2 = jbig2FromG4(ctx, g4, e->w, e->h);
                addScannedPage(ctx, doc, e, jbig2->data, jbig2->len, Filter::kJbig2);
            }
            break;
        }
    }
    fz_always(ctx) {
        fz_free(ctx, deflated);
        fz_drop_buffer(ctx, g4);
        fz_drop_buffer(ctx, jbig2);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

// A grey raster's samples (0 or 255) in one bit each, rows to whole bytes,
// the first pixel in the highest bit, 1 white.
std::vector<unsigned char> packedBits(const Raster& r) {
    const std::size_t stride = (static_cast<std::size_t>(r.w) + 7) / 8;
    std::vector<unsigned char> bits(stride * r.h, 0);
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x)
            if (r.samples[static_cast<std::size_t>(y) * r.w + x] >= 128)
                bits[y * stride + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    return bits;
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
    if (dct && options.cut) encoded.resize(encoded.size() / 2);
    if (bilevel(options.encoding)) encoded = packedBits(r);
    const bool samples = options.encoding == Encoding::kFlate;
    const fz_rect media = fz_make_rect(static_cast<float>(r.x0), static_cast<float>(r.y0),
                                       static_cast<float>(r.x0 + r.widthPt), static_cast<float>(r.y0 + r.heightPt));
    const Encoded e{samples ? r.samples.data() : encoded.data(),
                    samples ? r.samples.size() : encoded.size(),
                    r.w,
                    r.h,
                    r.n == 3,
                    options.encoding,
                    media,
                    options.turned,
                    fz_make_rect(static_cast<float>(options.clip[0]), static_cast<float>(options.clip[1]),
                                 static_cast<float>(options.clip[2]), static_cast<float>(options.clip[3]))};
    const Encoded* const page = &e;
    bool volatile failed = false;
    fz_try(c.get()) addEncodedPage(c.get(), doc, page);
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
    std::vector<pdf_document*> out;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        out.push_back(newDocument(c));
        docs.all.push_back(out.back());
    }
    const int pages = pageCount(c, in);
    for (int page = 0; page < pages; ++page) {
        // One rendering for all the outputs of the same resolution and
        // colour (bilevel ones are grey), and of the reverse page for those
        // it shows through.
        auto colourOf = [](const ScanOptions& o) { return o.colour && !bilevel(o.encoding); };
        auto showsThrough = [](const ScanOptions& o) { return o.book.showThrough[1] > 0; };
        std::vector<bool> done(outputs.size(), false);
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            if (done[i]) continue;
            const ScanOptions& first = outputs[i].options;
            const Raster rendered = render(c, in, page, first.dpi, colourOf(first));
            Raster reverse;
            for (std::size_t j = i; j < outputs.size(); ++j) {
                const ScanOptions& o = outputs[j].options;
                if (done[j] || o.dpi != first.dpi || colourOf(o) != colourOf(first)) continue;
                if (showsThrough(o) && reverse.samples.empty())
                    reverse = render(c, in, (page + 1) % pages, first.dpi, colourOf(first));
                addPage(c, out[j], onPaper(rendered, showsThrough(o) ? &reverse : nullptr, o, page), o);
                done[j] = true;
            }
        }
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) save(c, out[i], outputs[i].path);
}

}  // namespace vorn::fixtures
