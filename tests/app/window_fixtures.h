// What the tests of vorn view's window share: the document they open, the
// window opened on it as vorn view opens it, and a plug-in item found as a
// user finds it, through the menus.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/view/document_window.h"
#include "tests/pdf/pdf_fixtures.h"

namespace vorn::app::view::window_fixtures {

inline constexpr const char* kBumpLeft = "Bump Page to the Left (1 pt)";

// Three Letter pages, each cropped to 40 40 560 740 and saying its number:
// room for every item to change a box, and pages to tell apart.
inline void writeThreePages(const std::string& path) {
    fixtures::TestDocument document;
    for (int page = 1; page <= 3; ++page)
        document.page(fixtures::TestPage().crop({40, 40, 560, 740}).line(72, 700, 12, "Page " + std::to_string(page)));
    fixtures::writePdf(path, document);
}

// The window on options.input with the built plug-in loaded, the history
// kept over what wrap gives; expects it to open.
inline std::unique_ptr<DocumentWindow> openWindow(ViewOptions options,
                                                  const DocumentWindow::DocumentWrap& wrap = nullptr) {
    options.plugInsFolder = VORN_PLUG_INS_FOLDER;
    ExitStatus status = kSuccess;
    auto window = DocumentWindow::open(options, status, wrap);
    EXPECT_EQ(status, kSuccess);
    return window;
}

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
