// make_scans IN.pdf OUT.pdf [--dpi D] [--paper white|grey|yellowed|dusty|scanner] [--grey] [--flate]
//                           [--bilevel g4|jbig2|bits] [--quality Q] [--seed S] [--blur S]
//                           [--gutter MIN MAX] [--frame MIN MAX] [--show-through MIN MAX]
//                           [--dust-clusters N]
//
// Writes OUT.pdf, a scan of every page of IN.pdf: the page rendered at D dpi
// (200), laid on paper as a scanner delivers it (tests/pdf/scan_fixtures.h),
// one image a page, JPEG of quality Q (85) in RGB unless --grey, --flate or
// --bilevel say otherwise; with what scans of books bring, page by page
// within the ranges given (points, or shares of the ink's darkness for
// --show-through). --paper scanner is a plain flatbed's (246, black 22,
// noise 2) and brings a blur of half a pixel unless --blur says otherwise.
// The same arguments always give the same file.
#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

#include "tests/pdf/scan_fixtures.h"

int main(int argc, char** argv) {
    CLI::App app{"Writes a scanned copy of a PDF file, one image a page."};
    std::string in, out, paper = "white";
    vorn::fixtures::ScanOptions options;
    bool grey = false, flate = false;
    std::string bilevel;
    double blur = -1;
    app.add_option("IN", in, "The PDF file to scan")->required();
    app.add_option("OUT", out, "The scanned PDF file to write")->required();
    app.add_option("--dpi", options.dpi, "Resolution")->capture_default_str();
    app.add_option("--paper", paper, "white, grey, yellowed, dusty or scanner")
        ->check(CLI::IsMember({"white", "grey", "yellowed", "dusty", "scanner"}))
        ->capture_default_str();
    app.add_flag("--grey", grey, "Grey images instead of RGB");
    app.add_flag("--flate", flate, "Deflated samples instead of JPEG");
    app.add_option("--bilevel", bilevel, "One bit a pixel: CCITT G4, JBIG2 or deflated bits")
        ->check(CLI::IsMember({"g4", "jbig2", "bits"}));
    app.add_option("--blur", blur, "Deviation of the optics' blur, pixels");
    vorn::fixtures::BookArtefacts& book = options.book;
    app.add_option("--gutter", book.gutterWidth, "A gutter's shadow along a long edge, its width (points)");
    app.add_option("--frame", book.frameWidth, "A scanner lid's frame, its width (points)");
    app.add_option("--show-through", book.showThrough, "The reverse page showing through, its share of the ink");
    app.add_option("--dust-clusters", book.dustClusters, "Clusters of dust specks a page");
    app.add_option("--quality", options.quality, "JPEG quality")->capture_default_str();
    app.add_option("--seed", options.seed, "Seed of the noise and the specks")->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    options.colour = !grey;
    options.encoding = flate ? vorn::fixtures::Encoding::kFlate : vorn::fixtures::Encoding::kJpeg;
    if (paper == "grey") options.paper = vorn::fixtures::greyPaper();
    if (paper == "yellowed") options.paper = vorn::fixtures::yellowedPaper();
    if (paper == "dusty") options.paper = vorn::fixtures::dustyPaper();
    if (paper == "scanner") {
        options.paper = vorn::fixtures::scannerPaper();
        options.blur = 0.5;
    }
    if (blur >= 0) options.blur = blur;
    if (bilevel == "g4") options.encoding = vorn::fixtures::Encoding::kFax;
    if (bilevel == "jbig2") options.encoding = vorn::fixtures::Encoding::kJbig2;
    if (bilevel == "bits") options.encoding = vorn::fixtures::Encoding::kBits;
    try {
        vorn::fixtures::writeScannedPdfs(in, {{out, options}});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_scans: %s\n", e.what());
        return 2;
    }
    return 0;
}
