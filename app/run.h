// The vorn command: a PDF file opened in the emulated viewer, the plug-in
// loaded from its plug-ins folder, menu items picked on pages, the result
// written next to the input.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "app/page_selection.h"

namespace vorn::cli {

struct Options {
    std::string input;
    std::string pages = "all";       // a page selection, as PageSelection::parse reads it
    std::vector<std::string> picks;  // item titles or name suffixes, in order
    bool menus = false;
    std::optional<std::string> output;
    bool inPlace = false;
    bool json = false;
    std::optional<std::string> preview;
    std::optional<std::string> plugInsFolder;
    std::optional<std::string> passwordFile;  // "-": standard input
};

// Where the plug-in module is looked for when no folder is named: the
// plug_ins folder beside the executable, then ../lib/vorn/plug_ins.
std::vector<std::string> defaultPlugInsFolders();

// The output name used when none is given: NAME.pdf becomes NAME-cropped.pdf.
std::string derivedOutputPath(const std::string& input);

// Runs the command; messages go to stderr, boxes to stdout.
ExitStatus run(const Options& options);

}  // namespace vorn::cli
