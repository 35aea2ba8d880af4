// vorn-view FILE: the viewer in a browser, until vorn has its subcommand.
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "app/view/view.h"

int main(int argc, char** argv) {
    vorn::view::ViewOptions options;
    CLI::App app{"Opens a PDF file in the viewer, in a web browser", "vorn-view"};
    app.add_option("FILE", options.input, "The PDF file")->required();
    app.add_option("--port", options.port, "The port to listen on (default: a free one)");
    app.add_flag("--open", options.open, "Start the desktop's browser on the address");
    app.add_option("-o,--output", options.output, "Where Save writes");
    app.add_flag("--in-place", options.inPlace, "Save writes over the input");
    app.add_option("--plug-ins", options.plugInsFolder, "The folder to load vorn.api from");
    app.add_option("--password-file", options.passwordFile, "The document's password");
    // As vorn view will take it: vorn-view view FILE.
    if (argc > 1 && std::string(argv[1]) == "view") --argc, ++argv, argv[0] = argv[-1];
    CLI11_PARSE(app, argc, argv);
    return vorn::view::runView(options);
}
