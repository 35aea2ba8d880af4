// Scanned pages made from vector pages, as a scanner delivers them: each
// page of a PDF file rendered at a resolution, laid on paper of a given
// tone (a sideways gradient, noise of a few levels, dust specks), encoded as
// JPEG or as deflated samples, and written as a PDF file of one image per
// page, each page as large as the page it was made from.
//
// The same options and seed always give the same pixels.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::fixtures {

// What the paper and the ink of a scan look like, in 8-bit levels per RGB
// component (a grey scan takes the first component).
struct Paper {
    std::array<double, 3> left = {255, 255, 255};   // the paper at the page's left edge
    std::array<double, 3> right = {255, 255, 255};  // and at its right edge, in between a straight gradient
    std::array<double, 3> ink = {0, 0, 0};          // what black on the page becomes
    double noise = 0;                               // standard deviation of the noise, in levels
    int specks = 0;                                 // dust specks per page, anywhere on it
};

// Grey paper, 232 to 244 from one side to the other (which side is darker
// changes with the page), with noise of 2.5 levels.
Paper greyPaper();
// Yellowed paper with brown ink and noise of 2 levels.
Paper yellowedPaper();
// White paper with a dozen dust specks a page.
Paper dustyPaper();

enum class Encoding { kJpeg, kFlate };

struct ScanOptions {
    double dpi = 200;
    bool colour = true;  // RGB; otherwise grey
    Encoding encoding = Encoding::kJpeg;
    int quality = 85;          // JPEG quality
    bool progressive = false;  // a progressive JPEG
    bool plainRgb = false;     // RGB samples in the JPEG, not YCbCr
    Paper paper;
    std::uint32_t seed = 1;  // noise and specks; each page draws from its own stream
    bool cut = false;        // the JPEG data cut to its first half, as in a damaged file
    bool turned = false;     // the image stored a quarter turn to the left, drawn upright
    // Where the image shows, in default user space: x0 y0 x1 y1; an empty
    // box (the default) for the whole page.
    std::array<double, 4> clip = {0, 0, 0, 0};
};

// One scanned file to write, and how.
struct ScanOutput {
    std::string path;
    ScanOptions options;
};

// Renders the pages of the PDF file `source` (their contents, not their
// annotations; each from its media box) once at each resolution and colour
// asked for, and writes each output. Throws std::runtime_error on failure.
void writeScannedPdfs(const std::string& source, const std::vector<ScanOutput>& outputs);

}  // namespace vorn::fixtures
