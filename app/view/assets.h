// The viewer's front end (app/view/web), built into the executable so
// that it works from anywhere: made into a C++ source by embed.cmake.
#pragma once

#include <string_view>

namespace vorn::app::view {

struct Asset {
    std::string_view path;  // as requested: "/app.js"
    std::string_view type;  // its Content-Type
    std::string_view data;
};

// The asset served at path, or none.
const Asset* findAsset(std::string_view path);

}  // namespace vorn::app::view
