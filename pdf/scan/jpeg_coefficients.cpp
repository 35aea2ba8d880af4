// Reading a JPEG's coefficients with libjpeg, and the inverse transform.
// See jpeg_coefficients.h.
#include "pdf/scan/jpeg_coefficients.h"

#include <cmath>
#include <csetjmp>
#include <cstddef>

namespace vorn::pdf::scan {
namespace {

// A JPEG's coefficients take 2 bytes a sample; beyond this the image is
// decoded at a reduced size instead.
constexpr std::size_t kMaxCoefficientBytes = std::size_t{64} << 20;

// libjpeg requires that error_exit never return. The jump lands at the setjmp in readCoefficients;
// the frames it skips hold only plain values, so no destructor is missed.
[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
    auto* jpeg = static_cast<Jpeg*>(cinfo->client_data);
    std::longjmp(jpeg->jump, 1);
}

// Warnings (corrupt data) are counted, not printed.
void jpegMessage(j_common_ptr cinfo, int level) {
    // Negative levels are the corrupt-data warnings; trace messages are dropped. A count above
    // zero later makes readCoefficientsOrJump refuse the image.
    if (level < 0) ++cinfo->err->num_warnings;
}

// The body of readCoefficients, where libjpeg may jump out.
bool readCoefficientsOrJump(Jpeg* jpeg, const unsigned char* data, std::size_t size, int w, int h, int n,
                            int transform) {
    jpeg_decompress_struct* cinfo = &jpeg->cinfo;
    jpeg_create_decompress(cinfo);
    // Set only once the decompressor exists, so that dropCoefficients knows whether there is
    // something to destroy.
    jpeg->created = true;
    // libjpeg reads straight from `data` without copying it, so the buffer must stay alive until
    // the coefficients are read.
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return false;
    if (cinfo->num_components != n || cinfo->data_precision != 8) return false;
    if (static_cast<int>(cinfo->image_width) != w || static_cast<int>(cinfo->image_height) != h) return false;
    // As MuPDF reads them: three components are YCbCr unless the PDF or an
    // Adobe marker says otherwise.
    if (transform == -1) transform = n == 3 ? 1 : 0;
    // The file's own Adobe marker overrides both the caller's value and the default above.
    if (cinfo->saw_Adobe_marker) transform = cinfo->Adobe_transform;
    jpeg->ycc = n == 3 && transform != 0;
    const int maxX = cinfo->max_h_samp_factor, maxY = cinfo->max_v_samp_factor;
    if (maxX > 2 || maxY > 2) return false;
    double bytes = 0;
    for (int k = 0; k < n; ++k) {
        const jpeg_component_info& ci = cinfo->comp_info[k];
        if (maxX % ci.h_samp_factor != 0 || maxY % ci.v_samp_factor != 0) return false;
        // Blocks are rounded up per component, at 128 bytes each: a component at half resolution
        // of a 1000 by 1000 image takes 63 * 63 * 128 = 508032 bytes. The sum is checked before
        // jpeg_read_coefficients allocates anything.
        bytes += std::ceil(w * ci.h_samp_factor / static_cast<double>(maxX) / DCTSIZE) *
                 std::ceil(h * ci.v_samp_factor / static_cast<double>(maxY) / DCTSIZE) * sizeof(JBLOCK);
    }
    if (bytes > static_cast<double>(kMaxCoefficientBytes)) return false;
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(cinfo);
    if (!arrays || jpeg->err.num_warnings > 0) return false;
    jpeg->count = n;
    // A single component's scan is not interleaved: its MCU is one block whatever sampling factors
    // the header gives, so they are ignored here and below.
    jpeg->mcuX = n == 1 ? 1 : maxX;
    jpeg->mcuY = n == 1 ? 1 : maxY;
    for (int k = 0; k < n; ++k) {
        const jpeg_component_info& ci = cinfo->comp_info[k];
        Component& c = jpeg->comp[k];
        // With chroma halved both ways, luma gets ratio 1 and 2 blocks an MCU, chroma ratio 2 and
        // 1 block; cell 5 then lies in chroma block 5 / 2 = 2.
        c.ratioX = n == 1 ? 1 : maxX / ci.h_samp_factor;
        c.ratioY = n == 1 ? 1 : maxY / ci.v_samp_factor;
        c.blocksX = n == 1 ? 1 : ci.h_samp_factor;
        c.blocksY = n == 1 ? 1 : ci.v_samp_factor;
        c.widthInBlocks = static_cast<int>(ci.width_in_blocks);
        c.heightInBlocks = static_cast<int>(ci.height_in_blocks);
        // libjpeg sets this table when a scan holding the component starts, so null means no scan
        // brought it.
        if (!ci.quant_table) return false;
        for (int i = 0; i < DCTSIZE2; ++i) c.quant[i] = ci.quant_table->quantval[i];
        // Everything is in memory (libjpeg keeps no backing store), so the
        // rows stay where they are.
        c.rows = static_cast<JBLOCKROW*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                       sizeof(JBLOCKROW) * static_cast<std::size_t>(c.heightInBlocks)));
        for (int by = 0; by < c.heightInBlocks; ++by) {
            // The row pointers point into libjpeg's own memory and last only until
            // dropCoefficients.
            c.rows[by] = (*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo), arrays[k],
                                                           static_cast<JDIMENSION>(by), 1, FALSE)[0];
        }
    }
    return true;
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

}  // namespace

bool readCoefficients(Jpeg* jpeg, const unsigned char* data, std::size_t size, int w, int h, int n, int transform) {
    jpeg->cinfo.err = jpeg_std_error(&jpeg->err);
    jpeg->err.error_exit = jpegErrorExit;
    jpeg->err.emit_message = jpegMessage;
    jpeg->cinfo.client_data = jpeg;
    // A libjpeg error returns here with 1 and falls through to the same cleanup as a plain
    // refusal. On success the decompressor stays open, since the rows live in it.
    if (setjmp(jpeg->jump) == 0 && readCoefficientsOrJump(jpeg, data, size, w, h, n, transform)) return true;
    dropCoefficients(jpeg);
    return false;
}

void dropCoefficients(Jpeg* jpeg) {
    // This also frees every component's `rows`. Clearing `created` makes a second call do nothing.
    if (jpeg->created) jpeg_destroy_decompress(&jpeg->cinfo);
    jpeg->created = false;
}

// Needs `means` to have room for widthInBlocks * heightInBlocks floats in each component.
void blockMeans(const Jpeg& j) {
    for (int k = 0; k < j.count; ++k) {
        const Component& c = j.comp[k];
        for (int by = 0; by < c.heightInBlocks; ++by) {
            const JBLOCKROW row = c.rows[by];
            float* out = c.means + static_cast<std::size_t>(by) * c.widthInBlocks;
            // The DC coefficient is 8 times the block's average, less the level shift: -40 with a
            // quantizer of 16 gives -640 / 8 + 128 = 48.
            for (int bx = 0; bx < c.widthInBlocks; ++bx) out[bx] = row[bx][0] * c.quant[0] / 8 + 128;
        }
    }
}

// Works in two passes, first along x for each vertical frequency, then along y. `stride` counts
// floats, and the results are not clamped to 0..255.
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

}  // namespace vorn::pdf::scan
