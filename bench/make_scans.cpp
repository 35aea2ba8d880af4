// make_scans IN.pdf OUT.pdf [--dpi D] [--paper white|grey|yellowed|dusty] [--grey] [--flate]
//                           [--quality Q] [--seed S]
//
// Writes OUT.pdf, a scan of every page of IN.pdf: the page rendered at D dpi
// (200), laid on paper as a scanner delivers it (tests/pdf/scan_fixtures.h),
// one image a page, JPEG of quality Q (85) in RGB unless --grey or --flate
// say otherwise. The same arguments always give the same file.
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
    app.add_option("IN", in, "The PDF file to scan")->required();
    app.add_option("OUT", out, "The scanned PDF file to write")->required();
    app.add_option("--dpi", options.dpi, "Resolution")->capture_default_str();
    app.add_option("--paper", paper, "white, grey, yellowed or dusty")
        ->check(CLI::IsMember({"white", "grey", "yellowed", "dusty"}))
        ->capture_default_str();
    app.add_flag("--grey", grey, "Grey images instead of RGB");
    app.add_flag("--flate", flate, "Deflated samples instead of JPEG");
    app.add_option("--quality", options.quality, "JPEG quality")->capture_default_str();
    app.add_option("--seed", options.seed, "Seed of the noise and the specks")->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    options.colour = !grey;
    options.encoding = flate ? vorn::fixtures::Encoding::kFlate : vorn::fixtures::Encoding::kJpeg;
    if (paper == "grey") options.paper = vorn::fixtures::greyPaper();
    if (paper == "yellowed") options.paper = vorn::fixtures::yellowedPaper();
    if (paper == "dusty") options.paper = vorn::fixtures::dustyPaper();
    try {
        vorn::fixtures::writeScannedPdfs(in, {{out, options}});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_scans: %s\n", e.what());
        return 2;
    }
    return 0;
}
