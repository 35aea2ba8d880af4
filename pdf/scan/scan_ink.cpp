// Paper against ink in a scanned page. See scan_ink.h.
//
// Like the ink device, this runs inside MuPDF callbacks: it keeps plain
// data only (arrays from fz_malloc, freed in one place), so that a MuPDF
// error passing through skips no destructor. libjpeg reports its errors
// through a longjmp of its own, caught in the one function that calls it.
#include "pdf/scan/scan_ink.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jpeglib.h>
}

namespace vorn::pdf {
namespace {

// --- What counts as a scan, and as ink on it ----------------------------------

// Images smaller than this on the page (square points: about an A6 page)
// are not pages, nor are images of fewer pixels a point than a scanner
// makes (97 dpi: screenshots and pictures for screens have 72 or 96).
constexpr float kScanArea = 1e5f;
constexpr float kScanDensity = 1.35f;

// An image that leaves more than this share of the page uncovered has the
// page's own white around it: its paper counts as paper only when it is
// white too. Darker paper there shows as a rectangle on the page (a
// screenshot on a light grey background, say), which is a mark.
constexpr float kPageCover = 0.8f;

// The image is judged by cells of kCell by kCell pixels, and its paper's
// colour measured in tiles of kTileCells by kTileCells cells (64 pixels, a
// third of an inch at 200 dpi): each tile's paper is the colour at the 90th
// percentile of its cells' averages, component by component, which a tile
// of text or of a gradient still has enough bare paper for.
constexpr int kCell = 8;
constexpr int kTileCells = 8;
constexpr float kPaperPercentile = 0.9f;

// A tile darker than the page's paper (the tile at the 75th percentile) by
// more than this, in some component, lies in a figure: it takes its paper
// from its neighbours.
constexpr float kTileTolerance = 32;

// A cell whose average is within this of its tile's paper, in every
// component, is bare paper for the tests below.
constexpr float kPaperLike = 4;

// A page: its paper is at least this bright in every component, at least
// kPaperShare of its cells are bare paper, and so are kBorderShare of the
// cells along its edges (the outermost ring aside, where a scanner's frame
// may show).
constexpr float kMinPaper = 144;
constexpr float kPaperShare = 0.1f;
constexpr float kBorderShare = 0.6f;

// A pixel is ink where it is darker than the paper, in some component, by
// more than the margin: twice the noise on the paper plus three levels, and
// at least kMinMargin (on clean white paper, the ink device's own rule).
// The noise is how much darker than the paper the darkest pixel of a cell of
// bare paper is, in the cell at the 90th percentile of kNoiseSamples such
// cells spread over the page: JPEG leaves most cells of noisy paper flat
// and a few with the pattern of a coefficient it kept, and the darkest of a
// page's millions of paper pixels lie beyond even those (a sample with ink
// in it counts no more than a few others).
constexpr int kMinMargin = 5;
constexpr int kNoiseSamples = 48;
constexpr float kNoiseQuantile = 0.9f;

// A JPEG's margin is also at least one quantum of its lowest frequencies
// (times the most a component weighs in R, G or B): what JPEG leaves, here
// and there, of noise it smoothed away elsewhere.
constexpr float kQuantumMargin = 1.0f;

// Within a group of cells that holds dark ink (the cells a JPEG's MCU
// covers; a cell of other images), a pixel must also be darker than the
// paper by kRelative of that ink's darkness: JPEG's ringing and its errors
// of colour around a mark, which stay within the MCU, are well below that,
// and only the faintest anti-aliased edge pixels of the mark go.
constexpr float kRelative = 0.25f;

// A cell of a JPEG is bare paper, without decoding it, when the variation
// of its samples is within kNoiseEnergy times that of bare paper and its
// average within half the margin of the paper, or when even the largest
// deviation its variation allows stays within the margin.
constexpr float kNoiseEnergy = 4;

// Reading a JPEG cell's variation costs most of its judgement. It is read
// only within kNear cells of the box of the cells whose average alone is
// darker than the paper by a quarter of the margin; farther out, on the bare
// margins, a cell is judged by its average: a mark there too small or too
// faint to darken an average so little would be dust.
constexpr int kNear = 2;

// Dust: marks linked by gaps of at most kDustGap that together fit in
// kSpeck by kSpeck (points) are specks, not ink: a speck or two of dust, a
// dot of noise. A page number, a rule, a line of dots, a word are larger.
constexpr float kSpeck = 3;
constexpr float kDustGap = 6;

// How far inside its outermost pixels the ink's box is put (pixels).
constexpr float kInsidePixel = 1.0f / 64;

// The decoded size of other images: as the ink device decodes them (at least
// 2 pixels a point, fewer beyond the area of a large page).
constexpr float kDensity = 2;
constexpr float kDensityArea = 5.1e5f;

// A JPEG's coefficients take 2 bytes a sample; beyond this the image is
// decoded at a reduced size instead.
constexpr std::size_t kMaxCoefficientBytes = std::size_t{64} << 20;

// --- A JPEG's coefficients -------------------------------------------------------

struct Component {
    int ratioX, ratioY;    // full-size pixels a sample, across and down
    int blocksX, blocksY;  // per MCU
    int widthInBlocks, heightInBlocks;
    JBLOCKROW* rows;    // the coefficient rows, heightInBlocks of them (libjpeg's memory)
    float quant[64];    // dequantisation, natural order
    float* means;       // each block's average (from its DC coefficient)
    float* energy;      // each block's AC energy plus one once measured, else 0
    float noiseEnergy;  // the median AC energy of bare paper's blocks
};

struct Jpeg {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    std::jmp_buf jump;
    bool created;
    bool ycc;  // three components to turn from YCbCr into RGB
    int count;
    int mcuX, mcuY;  // cells an MCU covers
    Component comp[3];
};

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
    auto* jpeg = static_cast<Jpeg*>(cinfo->client_data);
    std::longjmp(jpeg->jump, 1);
}

// Warnings (corrupt data) are counted, not printed.
void jpegMessage(j_common_ptr cinfo, int level) {
    if (level < 0) ++cinfo->err->num_warnings;
}

// The body of readCoefficients, where libjpeg may jump out.
bool readCoefficientsOrJump(Jpeg* jpeg, const unsigned char* data, std::size_t size, int w, int h, int n,
                            int transform) {
    jpeg_decompress_struct* cinfo = &jpeg->cinfo;
    jpeg_create_decompress(cinfo);
    jpeg->created = true;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return false;
    if (cinfo->num_components != n || cinfo->data_precision != 8) return false;
    if (static_cast<int>(cinfo->image_width) != w || static_cast<int>(cinfo->image_height) != h) return false;
    // As MuPDF reads them: three components are YCbCr unless the PDF or an
    // Adobe marker says otherwise.
    if (transform == -1) transform = n == 3 ? 1 : 0;
    if (cinfo->saw_Adobe_marker) transform = cinfo->Adobe_transform;
    jpeg->ycc = n == 3 && transform != 0;
    const int maxX = cinfo->max_h_samp_factor, maxY = cinfo->max_v_samp_factor;
    if (maxX > 2 || maxY > 2) return false;
    double bytes = 0;
    for (int k = 0; k < n; ++k) {
        const jpeg_component_info& ci = cinfo->comp_info[k];
        if (maxX % ci.h_samp_factor != 0 || maxY % ci.v_samp_factor != 0) return false;
        bytes += std::ceil(w * ci.h_samp_factor / static_cast<double>(maxX) / DCTSIZE) *
                 std::ceil(h * ci.v_samp_factor / static_cast<double>(maxY) / DCTSIZE) * sizeof(JBLOCK);
    }
    if (bytes > static_cast<double>(kMaxCoefficientBytes)) return false;
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(cinfo);
    if (!arrays || jpeg->err.num_warnings > 0) return false;
    jpeg->count = n;
    jpeg->mcuX = n == 1 ? 1 : maxX;
    jpeg->mcuY = n == 1 ? 1 : maxY;
    for (int k = 0; k < n; ++k) {
        const jpeg_component_info& ci = cinfo->comp_info[k];
        Component& c = jpeg->comp[k];
        c.ratioX = n == 1 ? 1 : maxX / ci.h_samp_factor;
        c.ratioY = n == 1 ? 1 : maxY / ci.v_samp_factor;
        c.blocksX = n == 1 ? 1 : ci.h_samp_factor;
        c.blocksY = n == 1 ? 1 : ci.v_samp_factor;
        c.widthInBlocks = static_cast<int>(ci.width_in_blocks);
        c.heightInBlocks = static_cast<int>(ci.height_in_blocks);
        if (!ci.quant_table) return false;
        for (int i = 0; i < DCTSIZE2; ++i) c.quant[i] = ci.quant_table->quantval[i];
        // Everything is in memory (libjpeg keeps no backing store), so the
        // rows stay where they are.
        c.rows = static_cast<JBLOCKROW*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                       sizeof(JBLOCKROW) * static_cast<std::size_t>(c.heightInBlocks)));
        for (int by = 0; by < c.heightInBlocks; ++by) {
            c.rows[by] = (*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo), arrays[k],
                                                           static_cast<JDIMENSION>(by), 1, FALSE)[0];
        }
    }
    return true;
}

// Reads the coefficients of a baseline or progressive JPEG of `w` by `h`
// pixels and `n` components (1, or 3 that `transform` says are YCbCr or
// not: -1 unset, as in a PDF's /ColorTransform). False when the data is
// not such a JPEG, is damaged, or would take too much memory; the
// decompressor is then destroyed already. Otherwise the caller destroys it.
bool readCoefficients(Jpeg* jpeg, const unsigned char* data, std::size_t size, int w, int h, int n, int transform) {
    jpeg->cinfo.err = jpeg_std_error(&jpeg->err);
    jpeg->err.error_exit = jpegErrorExit;
    jpeg->err.emit_message = jpegMessage;
    jpeg->cinfo.client_data = jpeg;
    if (setjmp(jpeg->jump) == 0 && readCoefficientsOrJump(jpeg, data, size, w, h, n, transform)) return true;
    if (jpeg->created) jpeg_destroy_decompress(&jpeg->cinfo);
    jpeg->created = false;
    return false;
}

// The 8-point inverse DCT as JPEG defines it: basis[u][x] = C(u) / 2 *
// cos((2x + 1) u pi / 16).
struct Basis {
    float b[8][8];
    Basis() {
        for (int u = 0; u < 8; ++u) {
            for (int x = 0; x < 8; ++x) {
                const double c = u == 0 ? std::sqrt(0.5) : 1.0;
                b[u][x] = static_cast<float>(c / 2 * std::cos((2 * x + 1) * u * 3.14159265358979323846 / 16));
            }
        }
    }
};
const Basis kBasis;

// The samples of one block, dequantised and transformed: out[y * stride + x].
// The inner loops run along x, eight at once.
void inverseDct(const JCOEF* coef, const float* quant, float* out, int stride) {
    float tmp[8][8] = {};
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            const JCOEF q = coef[v * 8 + u];
            if (q == 0) continue;
            const float f = static_cast<float>(q) * quant[v * 8 + u];
            for (int x = 0; x < 8; ++x) tmp[v][x] += f * kBasis.b[u][x];
        }
    }
    for (int y = 0; y < 8; ++y) {
        float row[8] = {128, 128, 128, 128, 128, 128, 128, 128};
        for (int v = 0; v < 8; ++v) {
            const float b = kBasis.b[v][y];
            for (int x = 0; x < 8; ++x) row[x] += b * tmp[v][x];
        }
        for (int x = 0; x < 8; ++x) out[y * stride + x] = row[x];
    }
}

const JCOEF* blockAt(const Component& c, int bx, int by) {
    bx = std::min(bx, c.widthInBlocks - 1);
    by = std::min(by, c.heightInBlocks - 1);
    return c.rows[by][bx];
}

float blockMean(const Component& c, int bx, int by) {
    bx = std::min(bx, c.widthInBlocks - 1);
    by = std::min(by, c.heightInBlocks - 1);
    return c.means[static_cast<std::size_t>(by) * c.widthInBlocks + bx];
}

// The energy of a block's variation: the sum over its samples of the
// squared difference from their average (the DCT keeps sums of squares).
float blockEnergy(Component& c, int bx, int by) {
    bx = std::min(bx, c.widthInBlocks - 1);
    by = std::min(by, c.heightInBlocks - 1);
    float& e = c.energy[static_cast<std::size_t>(by) * c.widthInBlocks + bx];
    if (e == 0) {
        // In eight lanes, which the compiler can run side by side; the DC
        // term taken out after.
        const JCOEF* coef = c.rows[by][bx];
        float lanes[8] = {};
        for (int i = 0; i < DCTSIZE2; i += 8) {
            for (int k = 0; k < 8; ++k) {
                const float v = static_cast<float>(coef[i + k]) * c.quant[i + k];
                lanes[k] += v * v;
            }
        }
        const float dc = static_cast<float>(coef[0]) * c.quant[0];
        const float sum = (lanes[0] + lanes[1] + lanes[2] + lanes[3]) + (lanes[4] + lanes[5] + lanes[6] + lanes[7]);
        e = 1 + std::max(0.0f, sum - dc * dc);
    }
    return e - 1;
}

unsigned char clampLevel(float v) { return static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

void yccToRgb(float y, float cb, float cr, float* rgb) {
    rgb[0] = y + 1.402f * (cr - 128);
    rgb[1] = y - 0.344136f * (cb - 128) - 0.714136f * (cr - 128);
    rgb[2] = y + 1.772f * (cb - 128);
}

void rgbToYcc(const float* rgb, float* ycc) {
    ycc[0] = 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2];
    ycc[1] = -0.168736f * rgb[0] - 0.331264f * rgb[1] + 0.5f * rgb[2] + 128;
    ycc[2] = 0.5f * rgb[0] - 0.418688f * rgb[1] - 0.081312f * rgb[2] + 128;
}

// --- The analysis -------------------------------------------------------------------

enum CellState : unsigned char { kUnknown, kPaper, kInk, kDust, kMark };

constexpr int kMaxGroup = 2 * kCell;  // pixels a side of the largest group

struct Analysis {
    int w, h, n;         // the pixels judged, and their components (1 or 3)
    int cw, ch;          // cells
    int gx, gy;          // cells a group covers: a JPEG's MCU, else 1
    float* mean;         // cell averages, cw * ch * n
    float* scratch;      // room for a value per cell (or per tile, if more)
    unsigned char* low;  // a decoded image's cell minima, cw * ch * n; null for a JPEG
    int tw, th;          // tiles
    float* paper;        // per tile, tw * th * n
    float* paperYcc;     // a YCbCr JPEG's: the same in its components, tw * th * 3
    float margin;
    int nx0, ny0, nx1, ny1;            // a JPEG's cells judged by their variation too (ends included)
    int vx0, vy0, vx1, vy1;            // the visible pixels
    unsigned char* state;              // per cell
    unsigned char* box;                // per cell: the ink's pixels within it, x0 y0 x1 y1
    unsigned char* refined;            // per group
    float speckX, speckY, gapX, gapY;  // dust, in pixels
    int* visited;                      // dust clusters: the cells met
    const fz_pixmap* pix;              // the decoded image, or null
    Jpeg* jpeg;                        // the JPEG's coefficients, or null
    // A group's pixels (kMaxGroup square, n components) and the work space
    // of its components' samples.
    unsigned char pixels[kMaxGroup * kMaxGroup * 3];
    float planes[3][kMaxGroup * kMaxGroup];
};

std::size_t cellIndex(const Analysis& a, int cx, int cy) { return static_cast<std::size_t>(cy) * a.cw + cx; }

const float* tilePaper(const Analysis& a, int cx, int cy) {
    return a.paper + (static_cast<std::size_t>(cy / kTileCells) * a.tw + cx / kTileCells) * a.n;
}

// Fills a.pixels with the group's pixels, rows of kMaxGroup, n components.
void groupPixels(Analysis& a, int gcx, int gcy) {
    const int x0 = gcx * a.gx * kCell, y0 = gcy * a.gy * kCell;
    const int gw = a.gx * kCell, gh = a.gy * kCell;
    if (a.pix) {
        const fz_pixmap* p = a.pix;
        for (int y = 0; y < gh && y0 + y < a.h; ++y) {
            const unsigned char* row = p->samples + static_cast<std::ptrdiff_t>(y0 + y) * p->stride;
            for (int x = 0; x < gw && x0 + x < a.w; ++x) {
                for (int c = 0; c < a.n; ++c) a.pixels[(y * kMaxGroup + x) * a.n + c] = row[(x0 + x) * p->n + c];
            }
        }
        return;
    }
    Jpeg& j = *a.jpeg;
    for (int k = 0; k < j.count; ++k) {
        const Component& c = j.comp[k];
        const int bx0 = gcx * c.blocksX, by0 = gcy * c.blocksY;
        for (int by = 0; by < c.blocksY; ++by) {
            for (int bx = 0; bx < c.blocksX; ++bx) {
                inverseDct(blockAt(c, bx0 + bx, by0 + by), c.quant, &a.planes[k][by * 8 * kMaxGroup + bx * 8],
                           kMaxGroup);
            }
        }
    }
    // Samples per pixel are 1 or 2 a side: shifts of 0 or 1.
    int shiftX[3], shiftY[3];
    for (int k = 0; k < j.count; ++k) {
        shiftX[k] = j.comp[k].ratioX - 1;
        shiftY[k] = j.comp[k].ratioY - 1;
    }
    for (int y = 0; y < gh; ++y) {
        for (int x = 0; x < gw; ++x) {
            float v[3];
            for (int k = 0; k < j.count; ++k) v[k] = a.planes[k][(y >> shiftY[k]) * kMaxGroup + (x >> shiftX[k])];
            unsigned char* out = &a.pixels[(y * kMaxGroup + x) * a.n];
            if (j.ycc) {
                float rgb[3];
                yccToRgb(v[0], v[1], v[2], rgb);
                for (int c = 0; c < 3; ++c) out[c] = clampLevel(rgb[c]);
            } else {
                for (int c = 0; c < a.n; ++c) out[c] = clampLevel(v[c]);
            }
        }
    }
}

// How much darker than the paper `p` a pixel is, in its darkest component.
float darkness(const unsigned char* px, const float* p, int n) {
    float d = p[0] - px[0];
    for (int c = 1; c < n; ++c) d = std::max(d, p[c] - px[c]);
    return d;
}

// Decodes a group and settles each of its cells not settled yet: ink, with
// the box of its ink pixels, or paper.
void refine(Analysis& a, int gcx, int gcy) {
    unsigned char& done = a.refined[static_cast<std::size_t>(gcy) * ((a.cw + a.gx - 1) / a.gx) + gcx];
    if (done) return;
    done = 1;
    groupPixels(a, gcx, gcy);
    const int x0 = gcx * a.gx * kCell, y0 = gcy * a.gy * kCell;
    const int gw = std::min(a.gx * kCell, a.w - x0), gh = std::min(a.gy * kCell, a.h - y0);
    float dark[kMaxGroup * kMaxGroup];
    float deepest = 0;
    for (int y = 0; y < gh; ++y) {
        for (int x = 0; x < gw; ++x) {
            const float* p = tilePaper(a, (x0 + x) / kCell, (y0 + y) / kCell);
            const float d = darkness(&a.pixels[(y * kMaxGroup + x) * a.n], p, a.n);
            dark[y * kMaxGroup + x] = d;
            deepest = std::max(deepest, d);
        }
    }
    const float level = std::max(a.margin, kRelative * deepest);
    for (int cy = 0; cy < a.gy; ++cy) {
        for (int cx = 0; cx < a.gx; ++cx) {
            const int ccx = gcx * a.gx + cx, ccy = gcy * a.gy + cy;
            if (ccx >= a.cw || ccy >= a.ch) continue;
            const std::size_t i = cellIndex(a, ccx, ccy);
            if (a.state[i] != kUnknown) continue;
            int bx0 = kCell, by0 = kCell, bx1 = 0, by1 = 0;
            for (int y = 0; y < kCell; ++y) {
                const int py = ccy * kCell + y;
                if (py >= a.h || py < a.vy0 || py >= a.vy1) continue;
                for (int x = 0; x < kCell; ++x) {
                    const int px = ccx * kCell + x;
                    if (px >= a.w || px < a.vx0 || px >= a.vx1) continue;
                    if (dark[(py - y0) * kMaxGroup + (px - x0)] > level) {
                        bx0 = std::min(bx0, x);
                        by0 = std::min(by0, y);
                        bx1 = std::max(bx1, x + 1);
                        by1 = std::max(by1, y + 1);
                    }
                }
            }
            if (bx0 < bx1) {
                a.state[i] = kInk;
                unsigned char* b = &a.box[i * 4];
                b[0] = static_cast<unsigned char>(bx0);
                b[1] = static_cast<unsigned char>(by0);
                b[2] = static_cast<unsigned char>(bx1);
                b[3] = static_cast<unsigned char>(by1);
            } else {
                a.state[i] = kPaper;
            }
        }
    }
}

// Whether a JPEG cell is bare paper by its coefficients alone.
bool jpegCellIsPaper(Analysis& a, int cx, int cy) {
    Jpeg& j = *a.jpeg;
    const float* p = tilePaper(a, cx, cy);
    const float* ref = j.ycc ? a.paperYcc + (p - a.paper) : p;
    bool quiet = true;   // variation like bare paper's
    float darkest = 0;   // the largest darkening the variation allows
    float meanDark = 0;  // how much darker than the paper the average is
    float spread[3] = {0, 0, 0};
    float offset[3] = {0, 0, 0};
    for (int k = 0; k < j.count; ++k) {
        Component& c = j.comp[k];
        const int bx = cx / c.ratioX, by = cy / c.ratioY;
        const float e = blockEnergy(c, bx, by);
        quiet = quiet && e <= kNoiseEnergy * c.noiseEnergy;
        spread[k] = std::sqrt(e);
        offset[k] = ref[k] - blockMean(c, bx, by);
    }
    if (j.ycc) {
        // Bounds of R, G and B from those of Y, Cb and Cr.
        const float cb = std::fabs(offset[1]) + spread[1], cr = std::fabs(offset[2]) + spread[2];
        darkest = offset[0] + spread[0] + std::max({1.402f * cr, 0.344136f * cb + 0.714136f * cr, 1.772f * cb});
        float rgb[3];
        yccToRgb(ref[0] - offset[0], ref[1] - offset[1], ref[2] - offset[2], rgb);
        meanDark = std::max({p[0] - rgb[0], p[1] - rgb[1], p[2] - rgb[2]});
    } else {
        for (int k = 0; k < j.count; ++k) {
            darkest = std::max(darkest, offset[k] + spread[k]);
            meanDark = std::max(meanDark, offset[k]);
        }
    }
    return darkest <= a.margin || (quiet && meanDark <= a.margin / 2);
}

// How much darker than the paper a cell's average is, in its darkest
// component.
float meanDarkness(const Analysis& a, int cx, int cy) {
    const float* p = tilePaper(a, cx, cy);
    const float* m = &a.mean[cellIndex(a, cx, cy) * a.n];
    float d = p[0] - m[0];
    for (int c = 1; c < a.n; ++c) d = std::max(d, p[c] - m[c]);
    return d;
}

// Where a JPEG's cells are judged by their variation too.
void findNear(Analysis& a) {
    a.nx0 = a.cw;
    a.ny0 = a.ch;
    a.nx1 = -1;
    a.ny1 = -1;
    for (int cy = 0; cy < a.ch; ++cy) {
        for (int cx = 0; cx < a.cw; ++cx) {
            if (meanDarkness(a, cx, cy) <= a.margin / 4) continue;
            a.nx0 = std::min(a.nx0, cx);
            a.ny0 = std::min(a.ny0, cy);
            a.nx1 = std::max(a.nx1, cx);
            a.ny1 = std::max(a.ny1, cy);
        }
    }
    a.nx0 -= kNear;
    a.ny0 -= kNear;
    a.nx1 += kNear;
    a.ny1 += kNear;
}

CellState classify(Analysis& a, int cx, int cy) {
    const std::size_t i = cellIndex(a, cx, cy);
    if (a.state[i] != kUnknown) return static_cast<CellState>(a.state[i]);
    bool paper;
    if (a.jpeg && (cx < a.nx0 || cx > a.nx1 || cy < a.ny0 || cy > a.ny1)) {
        paper = meanDarkness(a, cx, cy) <= a.margin / 4;
    } else if (a.pix) {
        const float* p = tilePaper(a, cx, cy);
        float d = 0;
        for (int c = 0; c < a.n; ++c) d = std::max(d, p[c] - a.low[i * a.n + c]);
        paper = d <= a.margin;
    } else {
        paper = jpegCellIsPaper(a, cx, cy);
    }
    if (paper) {
        a.state[i] = kPaper;
    } else {
        refine(a, cx / a.gx, cy / a.gy);
        if (a.state[i] == kUnknown) a.state[i] = kPaper;
    }
    return static_cast<CellState>(a.state[i]);
}

bool isInk(CellState s) { return s == kInk || s == kMark; }

// The pixels of a cell's ink, absolute.
struct Pixels {
    int x0, y0, x1, y1;
};

Pixels inkPixels(const Analysis& a, int cx, int cy) {
    const unsigned char* b = &a.box[cellIndex(a, cx, cy) * 4];
    return Pixels{cx * kCell + b[0], cy * kCell + b[1], cx * kCell + b[2], cy * kCell + b[3]};
}

// Whether the ink of cell (cx, cy) belongs to a mark or is a speck of dust:
// the marks linked to it by gaps of at most the dust gap are followed until
// they outgrow a speck. Marks the cells found as kMark or kDust.
void judgeSpeck(Analysis& a, int cx, int cy) {
    constexpr int kMaxCells = 64;  // a speck covers a few cells
    const int reachX = static_cast<int>(a.gapX) / kCell + 1, reachY = static_cast<int>(a.gapY) / kCell + 1;
    int count = 0;
    a.visited[count++] = static_cast<int>(cellIndex(a, cx, cy));
    auto met = [&](std::size_t i) {
        return std::find(a.visited, a.visited + count, static_cast<int>(i)) != a.visited + count;
    };
    Pixels all = inkPixels(a, cx, cy);
    bool mark = false;
    for (int next = 0; next < count && !mark; ++next) {
        const int qx = a.visited[next] % a.cw, qy = a.visited[next] / a.cw;
        const Pixels q = inkPixels(a, qx, qy);
        for (int ny = std::max(0, qy - reachY); ny <= std::min(a.ch - 1, qy + reachY) && !mark; ++ny) {
            for (int nx = std::max(0, qx - reachX); nx <= std::min(a.cw - 1, qx + reachX) && !mark; ++nx) {
                const std::size_t i = cellIndex(a, nx, ny);
                if (met(i)) continue;
                const CellState s = classify(a, nx, ny);
                if (!isInk(s)) continue;
                const Pixels o = inkPixels(a, nx, ny);
                const float gapX = static_cast<float>(std::max({0, o.x0 - q.x1, q.x0 - o.x1}));
                const float gapY = static_cast<float>(std::max({0, o.y0 - q.y1, q.y0 - o.y1}));
                if (gapX > a.gapX || gapY > a.gapY) continue;
                if (s == kMark || count == kMaxCells) {
                    mark = true;
                    break;
                }
                a.visited[count++] = static_cast<int>(i);
                all = Pixels{std::min(all.x0, o.x0), std::min(all.y0, o.y0), std::max(all.x1, o.x1),
                             std::max(all.y1, o.y1)};
                if (static_cast<float>(all.x1 - all.x0) > a.speckX || static_cast<float>(all.y1 - all.y0) > a.speckY)
                    mark = true;
            }
        }
    }
    for (int k = 0; k < count; ++k) a.state[a.visited[k]] = mark ? kMark : kDust;
}

struct CellBox {
    int x0, y0, x1, y1;  // cells, ends included
};

// The cells that hold the extremes of the ink, dust aside; false when there
// is none. The cells of the visible range only.
bool findInkCells(Analysis& a, CellBox* out) {
    const int cx0 = a.vx0 / kCell, cx1 = (a.vx1 - 1) / kCell;
    const int cy0 = a.vy0 / kCell, cy1 = (a.vy1 - 1) / kCell;
    for (;;) {
        // Rows first, as the coefficients lie: the top and bottom rows with
        // ink, then in each row between them the cells beyond the columns
        // found so far.
        auto rowHasInk = [&](int cy) {
            for (int cx = cx0; cx <= cx1; ++cx)
                if (isInk(classify(a, cx, cy))) return true;
            return false;
        };
        int top = cy0;
        while (top <= cy1 && !rowHasInk(top)) ++top;
        if (top > cy1) return false;
        int bottom = cy1;
        while (bottom > top && !rowHasInk(bottom)) --bottom;
        int left = cx1 + 1, right = cx0 - 1;
        for (int cy = top; cy <= bottom; ++cy) {
            for (int cx = cx0; cx < left; ++cx) {
                if (isInk(classify(a, cx, cy))) {
                    left = cx;
                    break;
                }
            }
            for (int cx = cx1; cx > std::max(right, left - 1); --cx) {
                if (isInk(classify(a, cx, cy))) {
                    right = cx;
                    break;
                }
            }
        }
        if (left > right) return false;  // cannot be: the top row has ink
        // Every cell on the box's edges settled: any of them may hold the
        // extreme pixel.
        for (int cx = left; cx <= right; ++cx) {
            classify(a, cx, top);
            classify(a, cx, bottom);
        }
        for (int cy = top; cy <= bottom; ++cy) {
            classify(a, left, cy);
            classify(a, right, cy);
        }
        // The ink on the box's edges must be marks, not dust.
        bool dust = false;
        auto check = [&](int cx, int cy) {
            if (a.state[cellIndex(a, cx, cy)] != kInk) return;
            judgeSpeck(a, cx, cy);
            dust = dust || a.state[cellIndex(a, cx, cy)] == kDust;
        };
        for (int cx = left; cx <= right; ++cx) {
            check(cx, top);
            check(cx, bottom);
        }
        for (int cy = top; cy <= bottom; ++cy) {
            check(left, cy);
            check(right, cy);
        }
        if (!dust) {
            *out = CellBox{left, top, right, bottom};
            return true;
        }
    }
}

// The paper's colour, tile by tile; false when the image is no page.
bool findPaper(Analysis& a) {
    const int n = a.n;
    const int tiles = a.tw * a.th;
    float values[kTileCells * kTileCells];
    // The level at the percentile of the tile's cells, of `value`(cell).
    auto tileLevel = [&](int tx, int ty, auto value) {
        int count = 0;
        for (int cy = ty * kTileCells; cy < std::min(a.ch, (ty + 1) * kTileCells); ++cy)
            for (int cx = tx * kTileCells; cx < std::min(a.cw, (tx + 1) * kTileCells); ++cx)
                values[count++] = value(cx, cy);
        const int k = std::min(count - 1, static_cast<int>(kPaperPercentile * static_cast<float>(count)));
        std::nth_element(values, values + k, values + count);
        return values[k];
    };
    if (a.jpeg && a.jpeg->ycc) {
        // A JPEG's colour comes in blocks larger than a cell, which mix a
        // coloured mark into the cells around it: the tiles take their
        // brightness from the cells, and the paper's colour is the median
        // colour of the blocks as bright as the page's paper (the tile at
        // the 75th percentile, as below).
        Jpeg& j = *a.jpeg;
        const Component& luma = j.comp[0];
        float* bright = a.scratch;
        for (int ty = 0; ty < a.th; ++ty) {
            for (int tx = 0; tx < a.tw; ++tx) {
                bright[ty * a.tw + tx] = tileLevel(
                    tx, ty, [&](int cx, int cy) { return blockMean(luma, cx / luma.ratioX, cy / luma.ratioY); });
            }
        }
        for (int t = 0; t < tiles; ++t) a.paper[t * n] = bright[t];
        const int at = std::min(tiles - 1, tiles * 3 / 4);
        std::nth_element(bright, bright + at, bright + tiles);
        const float pageLuma = bright[at];
        float chroma[2] = {128, 128};
        for (int k = 1; k < 3; ++k) {
            const Component& c = j.comp[k];
            // Every other block of every other row is enough for a median.
            int count = 0;
            for (int by = 0; by < c.heightInBlocks; by += 2) {
                const float* row = c.means + static_cast<std::size_t>(by) * c.widthInBlocks;
                for (int bx = 0; bx < c.widthInBlocks; bx += 2) {
                    const float y = blockMean(luma, bx * c.ratioX / luma.ratioX, by * c.ratioY / luma.ratioY);
                    if (y >= pageLuma - kTileTolerance) a.scratch[count++] = row[bx];
                }
            }
            if (count == 0) continue;
            std::nth_element(a.scratch, a.scratch + count / 2, a.scratch + count);
            chroma[k - 1] = a.scratch[count / 2];
        }
        for (int t = 0; t < tiles; ++t) {
            float* p = &a.paper[t * n];
            yccToRgb(p[0], chroma[0], chroma[1], p);
            for (int c = 0; c < 3; ++c) p[c] = std::clamp(p[c], 0.0f, 255.0f);
        }
    } else {
        for (int ty = 0; ty < a.th; ++ty) {
            for (int tx = 0; tx < a.tw; ++tx) {
                for (int c = 0; c < n; ++c) {
                    a.paper[(static_cast<std::size_t>(ty) * a.tw + tx) * n + c] =
                        tileLevel(tx, ty, [&](int cx, int cy) { return a.mean[cellIndex(a, cx, cy) * n + c]; });
                }
            }
        }
    }
    // The page's paper: the tile at the 75th percentile, as paper is the
    // brightest of what covers much of a page (a figure may cover half of
    // it). Tiles far darker take their neighbours' paper.
    float page[3];
    float* scratch = a.scratch;
    for (int c = 0; c < n; ++c) {
        for (int t = 0; t < tiles; ++t) scratch[t] = a.paper[t * n + c];
        const int k = std::min(tiles - 1, tiles * 3 / 4);
        std::nth_element(scratch, scratch + k, scratch + tiles);
        page[c] = scratch[k];
        if (page[c] < kMinPaper) return false;
    }
    unsigned char* valid = a.refined;  // tiles bytes of room, cleared again below
    for (int t = 0; t < tiles; ++t) {
        valid[t] = 1;
        for (int c = 0; c < n; ++c)
            if (a.paper[t * n + c] < page[c] - kTileTolerance) valid[t] = 0;
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (int t = 0; t < tiles; ++t) {
            if (valid[t]) continue;
            const int tx = t % a.tw, ty = t / a.tw;
            const int near[4][2] = {{tx - 1, ty}, {tx + 1, ty}, {tx, ty - 1}, {tx, ty + 1}};
            float sum[3] = {0, 0, 0};
            int count = 0;
            for (const auto& nb : near) {
                if (nb[0] < 0 || nb[1] < 0 || nb[0] >= a.tw || nb[1] >= a.th) continue;
                const int o = nb[1] * a.tw + nb[0];
                if (valid[o] != 1) continue;
                for (int c = 0; c < n; ++c) sum[c] += a.paper[o * n + c];
                ++count;
            }
            if (count == 0) continue;
            for (int c = 0; c < n; ++c) a.paper[t * n + c] = sum[c] / static_cast<float>(count);
            valid[t] = 2;  // filled: valid from the next round on
            changed = true;
        }
        for (int t = 0; t < tiles; ++t)
            if (valid[t] == 2) valid[t] = 1;
    }
    for (int t = 0; t < tiles; ++t) {
        if (!valid[t])
            for (int c = 0; c < n; ++c) a.paper[t * n + c] = page[c];
        valid[t] = 0;
    }
    // Most of the page, and of its border, is bare paper.
    auto paperLike = [&](int cx, int cy) {
        const float* p = tilePaper(a, cx, cy);
        const float* m = &a.mean[cellIndex(a, cx, cy) * n];
        for (int c = 0; c < n; ++c)
            if (std::fabs(m[c] - p[c]) > kPaperLike) return false;
        return true;
    };
    int bare = 0, border = 0, borderBare = 0;
    for (int cy = 0; cy < a.ch; ++cy) {
        for (int cx = 0; cx < a.cw; ++cx) {
            const bool like = paperLike(cx, cy);
            bare += like;
            const int edge = std::min({cx, cy, a.cw - 1 - cx, a.ch - 1 - cy});
            if (edge == 1 || edge == 2) {
                ++border;
                borderBare += like;
            }
        }
    }
    const float cells = static_cast<float>(a.cw) * static_cast<float>(a.ch);
    if (static_cast<float>(bare) < kPaperShare * cells) return false;
    if (border > 0 && static_cast<float>(borderBare) < kBorderShare * static_cast<float>(border)) return false;
    return true;
}

// The margin, from the noise on cells of bare paper spread over the page;
// for a JPEG also the typical variation of bare paper's blocks (the median
// block's). Each sampled cell gives the most any of its pixels is darker
// than the paper.
void measureNoise(Analysis& a, int level) {
    const int n = a.n;
    const int tiles = a.tw * a.th;
    const int stride = std::max(1, tiles / kNoiseSamples);
    float deepest[kNoiseSamples];
    float energy[3][kNoiseSamples];
    int samples = 0;
    for (int t = stride / 2; t < tiles && samples < kNoiseSamples; t += stride) {
        const int tx = t % a.tw, ty = t / a.tw;
        // The tile's cell nearest its paper.
        int best = -1;
        float bestOff = kPaperLike;
        for (int cy = ty * kTileCells; cy < std::min(a.ch, (ty + 1) * kTileCells); ++cy) {
            for (int cx = tx * kTileCells; cx < std::min(a.cw, (tx + 1) * kTileCells); ++cx) {
                if ((cx + 1) * kCell > a.w || (cy + 1) * kCell > a.h) continue;
                const float* p = tilePaper(a, cx, cy);
                float off = 0;
                for (int c = 0; c < n; ++c) off = std::max(off, std::fabs(a.mean[cellIndex(a, cx, cy) * n + c] - p[c]));
                if (off <= bestOff) {
                    bestOff = off;
                    best = static_cast<int>(cellIndex(a, cx, cy));
                }
            }
        }
        if (best < 0) continue;
        const int cx = best % a.cw, cy = best / a.cw;
        groupPixels(a, cx / a.gx, cy / a.gy);
        const int ox = (cx % a.gx) * kCell, oy = (cy % a.gy) * kCell;
        const float* p = tilePaper(a, cx, cy);
        float d = 0;
        for (int y = 0; y < kCell; ++y)
            for (int x = 0; x < kCell; ++x)
                d = std::max(d, darkness(&a.pixels[((oy + y) * kMaxGroup + ox + x) * n], p, n));
        deepest[samples] = d;
        if (a.jpeg) {
            for (int k = 0; k < a.jpeg->count; ++k) {
                Component& c = a.jpeg->comp[k];
                energy[k][samples] = blockEnergy(c, cx / c.ratioX, cy / c.ratioY);
            }
        }
        ++samples;
    }
    auto quantile = [samples](float* v, float q) {
        if (samples == 0) return 0.0f;
        const int k = std::min(samples - 1, static_cast<int>(q * static_cast<float>(samples)));
        std::nth_element(v, v + k, v + samples);
        return v[k];
    };
    auto median = [&](float* v) { return quantile(v, 0.5f); };
    const float noise = std::max(0.0f, quantile(deepest, kNoiseQuantile));
    a.margin = std::max({static_cast<float>(kMinMargin), static_cast<float>(level), 2 * noise + 3});
    if (a.jpeg) {
        for (int k = 0; k < a.jpeg->count; ++k) {
            const Component& c = a.jpeg->comp[k];
            const float weight = a.jpeg->ycc && k > 0 ? 1.772f : 1.0f;
            a.margin = std::max(a.margin, kQuantumMargin * weight * std::min(c.quant[1], c.quant[8]));
        }
        for (int k = 0; k < a.jpeg->count; ++k) a.jpeg->comp[k].noiseEnergy = median(energy[k]);
    }
}

// The cell averages of a JPEG, from its DC coefficients.
void jpegMeans(Analysis& a) {
    const Jpeg& j = *a.jpeg;
    for (int k = 0; k < j.count; ++k) {
        const Component& c = j.comp[k];
        for (int by = 0; by < c.heightInBlocks; ++by) {
            const JBLOCKROW row = c.rows[by];
            float* out = c.means + static_cast<std::size_t>(by) * c.widthInBlocks;
            for (int bx = 0; bx < c.widthInBlocks; ++bx) out[bx] = row[bx][0] * c.quant[0] / 8 + 128;
        }
    }
    // Row by row, each component's blocks of the row, a sample being 1 or
    // 2 cells (a shift of 0 or 1).
    for (int cy = 0; cy < a.ch; ++cy) {
        const float* rows[3] = {};
        int shift[3] = {};
        for (int k = 0; k < j.count; ++k) {
            const Component& c = j.comp[k];
            const int by = std::min(cy / c.ratioY, c.heightInBlocks - 1);
            rows[k] = c.means + static_cast<std::size_t>(by) * c.widthInBlocks;
            shift[k] = c.ratioX - 1;
        }
        float* m = &a.mean[cellIndex(a, 0, cy) * a.n];
        if (j.ycc) {
            for (int cx = 0; cx < a.cw; ++cx, m += 3) {
                yccToRgb(rows[0][cx >> shift[0]], rows[1][cx >> shift[1]], rows[2][cx >> shift[2]], m);
                // As the pixels are: a block's colour, taken from a larger
                // one of chroma, can overshoot.
                for (int k = 0; k < 3; ++k) m[k] = std::clamp(m[k], 0.0f, 255.0f);
            }
        } else {
            for (int cx = 0; cx < a.cw; ++cx, m += a.n)
                for (int k = 0; k < a.n; ++k) m[k] = rows[k][cx >> shift[k]];
        }
    }
}

// Row by row: each pixel row adds to the sums and minima of the cells along
// it; N, the components, known to the compiler.
template <int N>
void pixmapMeansOf(Analysis& a) {
    const fz_pixmap* p = a.pix;
    const int cw = a.cw;
    for (int cy = 0; cy < a.ch; ++cy) {
        float* mean = &a.mean[cellIndex(a, 0, cy) * N];
        unsigned char* low = &a.low[cellIndex(a, 0, cy) * N];
        for (int i = 0; i < cw * N; ++i) {
            mean[i] = 0;
            low[i] = 255;
        }
        const int y1 = std::min(a.h, (cy + 1) * kCell);
        for (int y = cy * kCell; y < y1; ++y) {
            const unsigned char* row = p->samples + static_cast<std::ptrdiff_t>(y) * p->stride;
            for (int cx = 0; cx < cw; ++cx) {
                const int x1 = std::min(a.w, (cx + 1) * kCell);
                int sum[N] = {};
                unsigned char least[N];
                for (int c = 0; c < N; ++c) least[c] = low[cx * N + c];
                for (int x = cx * kCell; x < x1; ++x) {
                    for (int c = 0; c < N; ++c) {
                        const unsigned char v = row[x * N + c];
                        sum[c] += v;
                        least[c] = std::min(least[c], v);
                    }
                }
                for (int c = 0; c < N; ++c) {
                    mean[cx * N + c] += static_cast<float>(sum[c]);
                    low[cx * N + c] = least[c];
                }
            }
        }
        const int rows = y1 - cy * kCell;
        for (int cx = 0; cx < cw; ++cx) {
            const int count = rows * (std::min(a.w, (cx + 1) * kCell) - cx * kCell);
            for (int c = 0; c < N; ++c) mean[cx * N + c] /= static_cast<float>(count);
        }
    }
}

// The cell averages and minima of a decoded image (gray or RGB, no alpha).
void pixmapMeans(Analysis& a) {
    if (a.n == 1)
        pixmapMeansOf<1>(a);
    else
        pixmapMeansOf<3>(a);
}

// Everything a judgement needs, allocated at once; the caller frees it
// with dropAnalysis, also when this raises.
void allocate(fz_context* ctx, Analysis* a) {
    const std::size_t cells = static_cast<std::size_t>(a->cw) * a->ch;
    const std::size_t tiles = static_cast<std::size_t>(a->tw) * a->th;
    const std::size_t groups =
        static_cast<std::size_t>((a->cw + a->gx - 1) / a->gx) * static_cast<std::size_t>((a->ch + a->gy - 1) / a->gy);
    a->mean = static_cast<float*>(fz_malloc(ctx, sizeof(float) * cells * a->n));
    a->scratch = static_cast<float*>(fz_malloc(ctx, sizeof(float) * std::max(cells, tiles)));
    a->paper = static_cast<float*>(fz_malloc(ctx, sizeof(float) * tiles * a->n));
    a->paperYcc = static_cast<float*>(fz_malloc(ctx, sizeof(float) * tiles * a->n));
    a->state = static_cast<unsigned char*>(fz_calloc(ctx, cells, 1));
    a->box = static_cast<unsigned char*>(fz_malloc(ctx, cells * 4));
    a->refined = static_cast<unsigned char*>(fz_calloc(ctx, std::max(groups, tiles), 1));
    a->visited = static_cast<int*>(fz_malloc(ctx, sizeof(int) * 64));
    if (a->pix) a->low = static_cast<unsigned char*>(fz_malloc(ctx, cells * a->n));
    if (a->jpeg) {
        for (int k = 0; k < a->jpeg->count; ++k) {
            Component& c = a->jpeg->comp[k];
            const std::size_t blocks = static_cast<std::size_t>(c.widthInBlocks) * c.heightInBlocks;
            c.energy = static_cast<float*>(fz_calloc(ctx, blocks, sizeof(float)));
            c.means = static_cast<float*>(fz_malloc(ctx, sizeof(float) * blocks));
        }
    }
}

void dropAnalysis(fz_context* ctx, Analysis* a) {
    fz_free(ctx, a->mean);
    fz_free(ctx, a->scratch);
    fz_free(ctx, a->paper);
    fz_free(ctx, a->paperYcc);
    fz_free(ctx, a->state);
    fz_free(ctx, a->box);
    fz_free(ctx, a->refined);
    fz_free(ctx, a->visited);
    fz_free(ctx, a->low);
    if (a->jpeg) {
        for (int k = 0; k < 3; ++k) {
            fz_free(ctx, a->jpeg->comp[k].energy);
            fz_free(ctx, a->jpeg->comp[k].means);
        }
    }
}

// The judgement itself, on an Analysis whose source is set. May raise
// (allocations).
ScanInk judge(fz_context* ctx, Analysis* a, fz_matrix ctm, fz_rect visible, bool onWhite, int level, float across,
              float down, fz_rect* unitBox, float unitX, float unitY) {
    a->cw = (a->w + kCell - 1) / kCell;
    a->ch = (a->h + kCell - 1) / kCell;
    a->tw = (a->cw + kTileCells - 1) / kTileCells;
    a->th = (a->ch + kTileCells - 1) / kTileCells;
    allocate(ctx, a);
    if (a->pix)
        pixmapMeans(*a);
    else
        jpegMeans(*a);
    if (!findPaper(*a)) return ScanInk::kNotAScan;
    // The visible pixels.
    a->vx0 = 0;
    a->vy0 = 0;
    a->vx1 = a->w;
    a->vy1 = a->h;
    const fz_matrix inverse = fz_invert_matrix(ctm);
    const fz_rect unit = fz_intersect_rect(fz_transform_rect(visible, inverse), fz_make_rect(0, 0, 1, 1));
    if (fz_is_empty_rect(unit)) return ScanInk::kBlank;
    if (!fz_is_infinite_rect(visible)) {
        a->vx0 = clampedInt(std::floor(unit.x0 / unitX - 1e-3f), 0, a->w);
        a->vy0 = clampedInt(std::floor(unit.y0 / unitY - 1e-3f), 0, a->h);
        a->vx1 = clampedInt(std::ceil(unit.x1 / unitX + 1e-3f), 0, a->w);
        a->vy1 = clampedInt(std::ceil(unit.y1 / unitY + 1e-3f), 0, a->h);
        if (a->vx0 >= a->vx1 || a->vy0 >= a->vy1) return ScanInk::kBlank;
    }
    if (a->jpeg && a->jpeg->ycc) {
        for (int t = 0; t < a->tw * a->th; ++t) rgbToYcc(&a->paper[t * 3], &a->paperYcc[t * 3]);
    }
    measureNoise(*a, level);
    if (onWhite) {
        // The page shows around the image: paper darker than white is seen.
        for (int t = 0; t < a->tw * a->th * a->n; ++t)
            if (a->paper[t] < 255 - a->margin) return ScanInk::kNotAScan;
    }
    if (a->jpeg) findNear(*a);
    const float pixelsX = static_cast<float>(a->w) / across, pixelsY = static_cast<float>(a->h) / down;
    a->speckX = kSpeck * pixelsX;
    a->speckY = kSpeck * pixelsY;
    a->gapX = kDustGap * pixelsX;
    a->gapY = kDustGap * pixelsY;
    CellBox cells;
    if (!findInkCells(*a, &cells)) return ScanInk::kBlank;
    int x0 = a->w, y0 = a->h, x1 = 0, y1 = 0;
    for (int cy = cells.y0; cy <= cells.y1; ++cy) {
        for (int cx = cells.x0; cx <= cells.x1; ++cx) {
            if (cy != cells.y0 && cy != cells.y1 && cx != cells.x0 && cx != cells.x1) continue;
            if (!isInk(static_cast<CellState>(a->state[cellIndex(*a, cx, cy)]))) continue;
            const Pixels p = inkPixels(*a, cx, cy);
            x0 = std::min(x0, p.x0);
            y0 = std::min(y0, p.y0);
            x1 = std::max(x1, p.x1);
            y1 = std::max(y1, p.y1);
        }
    }
    // The ink's edge lies inside its outermost pixels, not on their edge:
    // a hair inward, so that a pixel's edge on a whole number of points
    // (at 200 dpi every ninth point is one) does not fall either way of it
    // by rounding. The image's own edges stay.
    auto edge = [](int i, int end, float inward) {
        return static_cast<float>(i) + (i == 0 || i == end ? 0.0f : inward);
    };
    *unitBox = fz_make_rect(
        std::min(1.0f, edge(x0, a->w, kInsidePixel) * unitX), std::min(1.0f, edge(y0, a->h, kInsidePixel) * unitY),
        std::min(1.0f, edge(x1, a->w, -kInsidePixel) * unitX), std::min(1.0f, edge(y1, a->h, -kInsidePixel) * unitY));
    return ScanInk::kInk;
}

// The unit square's share of one decoded pixel, for an image of `full`
// pixels decoded to `decoded` (MuPDF halves sizes, rounding up).
float unitPerPixel(int full, int decoded) {
    for (int f = 1; f <= (1 << 15); f *= 2) {
        if ((full + f - 1) / f == decoded) return static_cast<float>(f) / static_cast<float>(full);
    }
    return 1.0f / static_cast<float>(decoded);
}

bool plainColours(fz_context* ctx, fz_colorspace* cs, int n) {
    if (!cs) return false;
    const enum fz_colorspace_type type = fz_colorspace_type(ctx, cs);
    return (type == FZ_COLORSPACE_GRAY && n == 1) || (type == FZ_COLORSPACE_RGB && n == 3);
}

// What scanInk was asked, and what it holds while it judges: plain data,
// released by scanInk on every way out.
struct Request {
    fz_image* image;
    fz_matrix ctm;
    fz_rect visible;
    bool onWhite;  // the page's white shows around the image
    int level;
    fz_color_params params;
    float across, down;  // the image's sides on the page, points
};

struct Holdings {
    Analysis* analysis;
    Jpeg* jpeg;
    fz_pixmap* pix;
};

// scanInk's work. May raise; `held` keeps what it acquires.
ScanInk judgeImage(fz_context* ctx, const Request& r, Holdings* held, fz_rect* found) {
    fz_image* image = r.image;
    Analysis* a = held->analysis = static_cast<Analysis*>(fz_calloc(ctx, 1, sizeof(Analysis)));
    fz_compressed_buffer* cb = fz_compressed_image_buffer(ctx, image);
    const bool plain = plainColours(ctx, image->colorspace, image->n);
    if (cb && cb->params.type == FZ_IMAGE_JPEG && plain && image->bpc == 8 && cb->buffer) {
        Jpeg* jpeg = held->jpeg = static_cast<Jpeg*>(fz_calloc(ctx, 1, sizeof(Jpeg)));
        if (readCoefficients(jpeg, cb->buffer->data, cb->buffer->len, image->w, image->h, image->n,
                             cb->params.u.jpeg.color_transform)) {
            a->jpeg = jpeg;
            a->w = image->w;
            a->h = image->h;
            a->n = image->n;
            a->gx = jpeg->mcuX;
            a->gy = jpeg->mcuY;
        }
    }
    if (!a->jpeg) {
        // Decoded as the ink device would, at a reduced size.
        const float area = r.across * r.down;
        float density = kDensity;
        if (area > kDensityArea) density *= std::sqrt(kDensityArea / area);
        const float wantW = std::min(static_cast<float>(image->w), std::ceil(r.across * density));
        const float wantH = std::min(static_cast<float>(image->h), std::ceil(r.down * density));
        fz_matrix want = fz_scale(std::max(1.0f, wantW), std::max(1.0f, wantH));
        held->pix = fz_get_pixmap_from_image(ctx, image, nullptr, &want, nullptr, nullptr);
        if (held->pix->alpha || held->pix->s) return ScanInk::kNotAScan;
        if (!plainColours(ctx, held->pix->colorspace, held->pix->n)) {
            fz_pixmap* rgb = fz_convert_pixmap(ctx, held->pix, fz_device_rgb(ctx), nullptr, nullptr, r.params, 0);
            fz_drop_pixmap(ctx, held->pix);
            held->pix = rgb;
        }
        a->pix = held->pix;
        a->w = a->pix->w;
        a->h = a->pix->h;
        a->n = a->pix->n;
        a->gx = 1;
        a->gy = 1;
    }
    if (a->w < 2 * kCell || a->h < 2 * kCell) return ScanInk::kNotAScan;
    const float unitX = a->jpeg ? 1.0f / static_cast<float>(a->w) : unitPerPixel(image->w, a->w);
    const float unitY = a->jpeg ? 1.0f / static_cast<float>(a->h) : unitPerPixel(image->h, a->h);
    return judge(ctx, a, r.ctm, r.visible, r.onWhite, r.level, r.across, r.down, found, unitX, unitY);
}

}  // namespace

ScanInk scanInk(fz_context* ctx, fz_image* image, fz_matrix ctm, fz_rect visible, fz_rect page, int level,
                fz_color_params params, fz_rect* unitBox) {
    const float across = std::sqrt(ctm.a * ctm.a + ctm.b * ctm.b);
    const float down = std::sqrt(ctm.c * ctm.c + ctm.d * ctm.d);
    if (!(across * down >= kScanArea) || image->w < 2 * kCell || image->h < 2 * kCell) return ScanInk::kNotAScan;
    if (static_cast<float>(image->w) < kScanDensity * across || static_cast<float>(image->h) < kScanDensity * down)
        return ScanInk::kNotAScan;
    if (image->imagemask || image->mask || image->use_colorkey || image->use_decode || image->scalable)
        return ScanInk::kNotAScan;
    if (std::fabs(ctm.a * ctm.d - ctm.b * ctm.c) < 1e-6f) return ScanInk::kNotAScan;

    const fz_rect covered = fz_intersect_rect(visible, page);
    const auto areaOf = [](fz_rect r) {
        return fz_is_empty_rect(r) ? 0.0 : static_cast<double>(r.x1 - r.x0) * static_cast<double>(r.y1 - r.y0);
    };
    const bool onWhite = !(areaOf(covered) >= kPageCover * areaOf(page));
    const Request request{image, ctm, visible, onWhite, level, params, across, down};
    const Request* const r = &request;
    Holdings holdings{nullptr, nullptr, nullptr};
    Holdings* const held = &holdings;
    fz_rect found = fz_empty_rect;
    fz_rect* const foundOut = &found;
    ScanInk volatile verdict = ScanInk::kNotAScan;
    fz_try(ctx) verdict = judgeImage(ctx, *r, held, foundOut);
    fz_always(ctx) {
        if (held->analysis) dropAnalysis(ctx, held->analysis);
        fz_free(ctx, held->analysis);
        if (held->jpeg && held->jpeg->created) jpeg_destroy_decompress(&held->jpeg->cinfo);
        fz_free(ctx, held->jpeg);
        fz_drop_pixmap(ctx, held->pix);
    }
    fz_catch(ctx) {
        const int code = fz_caught(ctx);
        if (code == FZ_ERROR_ABORT || code == FZ_ERROR_TRYLATER) fz_rethrow(ctx);
        verdict = ScanInk::kNotAScan;
    }
    if (verdict == ScanInk::kInk) *unitBox = found;
    return verdict;
}

}  // namespace vorn::pdf
