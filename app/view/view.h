// vorn view: a PDF file opened in the emulated viewer with the plug-in
// loaded, shown as a page in a web browser that a person uses as the
// viewer itself: the page on screen, the menus, the alerts, Undo, Save.
#pragma once

#include <optional>
#include <string>

#include "app/exit_status.h"

namespace vorn::app::view {

struct ViewOptions {
    std::string input;
    int port = 0;       // 0: a free one
    bool open = false;  // start the desktop's browser on the address
    std::optional<std::string> output;
    bool inPlace = false;
    std::optional<std::string> plugInsFolder;
    std::optional<std::string> passwordFile;  // "-": standard input
};

// Opens the file, loads the plug-in, serves the viewer on 127.0.0.1 and
// prints the address to open; returns when stopped (Ctrl-C, SIGTERM, or
// File > Close in the browser).
app::ExitStatus runView(const ViewOptions& options);

}  // namespace vorn::app::view
