// A JPEG's DCT coefficients, read with libjpeg without decoding its pixels:
// each block's average (from its DC coefficient) and the energy of its
// variation (the others), the inverse transform that decodes a block where
// its pixels are needed, and the conversion between YCbCr and RGB.
//
// A Jpeg is plain data (its user allocates it with fz_calloc), as it lives
// across MuPDF's error frames; libjpeg reports its errors through a longjmp
// of its own, caught in readCoefficients, the one function that calls it.
#pragma once

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>

extern "C" {
#include <jpeglib.h>
}

namespace vorn::pdf::scan {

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

// Reads the coefficients of a baseline or progressive JPEG of `w` by `h`
// pixels and `n` components (1, or 3 that `transform` says are YCbCr or
// not: -1 unset, as in a PDF's /ColorTransform). False when the data is
// not such a JPEG, is damaged, or would take too much memory; the
// decompressor is then destroyed already. Otherwise the caller destroys it.
bool readCoefficients(Jpeg* jpeg, const unsigned char* data, std::size_t size, int w, int h, int n, int transform);

// Destroys the decompressor readCoefficients created, if it did.
void dropCoefficients(Jpeg* jpeg);

// Each block's average, from its DC coefficient, in every component's
// `means`.
void blockMeans(const Jpeg& j);

// The samples of one block, dequantised and transformed: out[y * stride + x].
// The inner loops run along x, eight at once.
void inverseDct(const JCOEF* coef, const float* quant, float* out, int stride);

inline const JCOEF* blockAt(const Component& c, int bx, int by) {
    bx = std::min(bx, c.widthInBlocks - 1);
    by = std::min(by, c.heightInBlocks - 1);
    return c.rows[by][bx];
}

inline float blockMean(const Component& c, int bx, int by) {
    bx = std::min(bx, c.widthInBlocks - 1);
    by = std::min(by, c.heightInBlocks - 1);
    return c.means[static_cast<std::size_t>(by) * c.widthInBlocks + bx];
}

// The energy of a block's variation: the sum over its samples of the
// squared difference from their average (the DCT keeps sums of squares).
inline float blockEnergy(Component& c, int bx, int by) {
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

inline unsigned char clampLevel(float v) { return static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

inline void yccToRgb(float y, float cb, float cr, float* rgb) {
    rgb[0] = y + 1.402f * (cr - 128);
    rgb[1] = y - 0.344136f * (cb - 128) - 0.714136f * (cr - 128);
    rgb[2] = y + 1.772f * (cb - 128);
}

inline void rgbToYcc(const float* rgb, float* ycc) {
    ycc[0] = 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2];
    ycc[1] = -0.168736f * rgb[0] - 0.331264f * rgb[1] + 0.5f * rgb[2] + 128;
    ycc[2] = 0.5f * rgb[0] - 0.418688f * rgb[1] - 0.081312f * rgb[2] + 128;
}

}  // namespace vorn::pdf::scan
