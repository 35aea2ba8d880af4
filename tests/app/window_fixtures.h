// What the tests of vorn view's window share: a plug-in item found as a
// user finds it, through the menus.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/view/document_window.h"

namespace vorn::app::view::window_fixtures {

// The id of the plug-in's item with this title, found as a user finds it:
// Extensions > Quorvelta > VORN > title.
inline std::string itemId(DocumentWindow& window, const std::string& title) {
    std::string id = "x";
    for (const std::string step : {"Quorvelta", "VORN", title.c_str()}) {
        const nlohmann::json menu = window.menu(id, 0);
        std::string found;
        for (const nlohmann::json& item : menu["items"])
            if (item.value("title", "") == step) found = item["id"];
        if (found.empty()) {
            ADD_FAILURE() << "no item " << step << " in menu " << id << ": " << menu.dump();
            return {};
        }
        id = found;
    }
    return id;
}

}  // namespace vorn::app::view::window_fixtures
