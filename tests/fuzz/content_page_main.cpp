// content_page STREAM OUT.pdf: writes the page the content fuzz target
// measures, with STREAM as its contents, to look at with mutool or a viewer.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/fuzz/content_page.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: content_page STREAM OUT.pdf\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "content_page: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(argv[2], std::ios::binary);
    out << vorn::fuzz::contentPagePdf(content);
    out.close();
    if (!out) {
        std::fprintf(stderr, "content_page: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
