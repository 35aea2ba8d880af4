// vorn view: a PDF file opened in the emulated viewer with the plug-in
// loaded, shown as a page in a web browser that a person uses as the
// viewer itself: the page on screen, the menus, the alerts, Undo, Save.
#pragma once

#include "app/exit_status.h"
#include "app/options.h"

namespace vorn::app::view {

// The options the command has too (the input, -o, --in-place, --plug-ins,
// --password-file), and the viewer's own.
struct ViewOptions : app::DocumentOptions {
    int port = 0;       // 0: a free one
    bool open = false;  // start the desktop's browser on the address
};

// Opens the file, loads the plug-in, serves the viewer on 127.0.0.1 and
// prints the address to open; returns when stopped (Ctrl-C, SIGTERM, or
// File > Close in the browser).
app::ExitStatus runView(const ViewOptions& options);

}  // namespace vorn::app::view
