// Scanned pages made from vector pages, as a scanner delivers them: each
// page of a PDF file rendered at a resolution, laid on paper of a given
// tone (a sideways gradient, noise of a few levels, dust specks), with what
// scans of books bring (a gutter's shadow, a scanner lid's frame, the
// reverse page showing through, clusters of dust, a scanner's blur),
// encoded as JPEG, as deflated samples or as bilevel images (CCITT G4,
// JBIG2, one bit a sample), and written as a PDF file of one image per page,
// each page as large as the page it was made from. Also the vector pages of
// text the scan tests make their scans from.
//
// The same options and seed always give the same pixels.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/pdf/pdf_fixtures.h"

namespace vorn::fixtures {

// Vector pages of text on Letter: a heading, lines of Helvetica of 9 to
// 11 pt, many ending in a full stop, a page number alone at the bottom,
// often a thin rule above the heading or below the text, margins from 12 to
// 120 pt; on every fifth page a figure, a black rectangle, covers most of
// the page.
TestDocument textPages(int count, unsigned seed);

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
// A plain flatbed's paper: 246, its black 22, noise of 2 levels (with a
// blur of half a pixel, ScanOptions::blur, it is the plain scanner).
Paper scannerPaper();

// kFax, kJbig2 and kBits are bilevel: the grey scan cut at the level half
// way between its paper and its ink, in one bit a pixel (CCITT G4, JBIG2 in
// MMR coding, or deflated bits).
enum class Encoding { kJpeg, kFlate, kFax, kJbig2, kBits };

// What a book's scan brings, drawn for each page from its own stream: the
// sizes are ranges, each page taking its own values from within them.
struct BookArtefacts {
    // A gutter's shadow along a long edge, the left one on even pages (from
    // 0) and the right one on odd pages, as a book's pages alternate:
    // darkest at the edge (there `darkness` of the way from the paper to the
    // ink), fading to the paper over its width, which wavers a little along
    // the edge. On every third page it runs along only part of the edge (a
    // third to two thirds of it). No shadow where the widths are 0.
    std::array<double, 2> gutterWidth = {0, 0};  // points
    std::array<double, 2> gutterDarkness = {0.3, 0.95};
    // A scanner lid's frame round the page, of the grey `frameLevel` (black
    // on even pages, grey 128 on odd pages when it is 0), on all four sides
    // or, page by page, on one or two of them. No frame where the widths are
    // 0.
    std::array<double, 2> frameWidth = {0, 0};  // points
    double frameLevel = 0;
    // The reverse page (the next page of the file, the last one's the first)
    // showing through, mirrored, darkened to this share of the ink's
    // darkness. None where both are 0.
    std::array<double, 2> showThrough = {0, 0};
    // Clusters of dust a page: one to three specks of 1 to 6 pixels across,
    // a few points apart, anywhere on the page.
    int dustClusters = 0;
};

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
    BookArtefacts book = {};
    double blur = 0;  // a Gaussian blur of the optics, its deviation in pixels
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
