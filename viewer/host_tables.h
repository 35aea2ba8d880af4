// The viewer's function tables, filled from the table declarations with
// the operations in host_operations.cpp.
#pragma once

#include <vector>

#include "viewer/viewer.h"

namespace vorn::viewer {

struct Viewer::Tables {
    // Slots of the required tables the plug-in binds but never calls; the
    // others have the sizes the table declarations give.
    static constexpr std::size_t kSize = 256;
    // Every slot the declarations leave empty aborts when called.
    static std::vector<HostOperation> blank(std::size_t size);
    Tables();

    std::vector<HostOperation> core, acroSupport, acroView, pdModel, webLink;
    // The required tables the plug-in binds but never calls.
    std::vector<std::vector<HostOperation>> others;
};

}  // namespace vorn::viewer
