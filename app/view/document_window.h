// The emulated viewer's window on one document, as the browser shows it:
// the document with its crop box history, the plug-in loaded into the
// viewer, the menus (the viewer's own and the tree the plug-in built), the
// page on screen, saving.
//
// Everything here runs on the viewer's one thread (WorkQueue): the viewer
// and the plug-in are single-threaded. Answers are JSON values for the
// browser; a request that cannot be done throws ApiError.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/exit_status.h"
#include "app/view/view.h"
#include "viewer/crop_history.h"
#include "viewer/loader.h"
#include "viewer/viewer.h"

namespace viewer::pdf {
class PdfDocument;
}

namespace vorn::view {

using nlohmann::json;

// A request refused or failed: the HTTP status and what to tell the user.
struct ApiError : std::runtime_error {
    ApiError(int statusCode, const std::string& message, json details = json::object())
        : std::runtime_error(message), status(statusCode), extra(std::move(details)) {}
    int status;
    json extra;  // more fields of the answer
};

// A page's boxes as the viewer's document has them.
struct PageBoxes {
    FixedRect media{};
    FixedRect crop{};
};

class DocumentWindow {
public:
    // Opens the input and loads the plug-in as the vorn command does. On
    // failure returns null with the status to exit with and the message.
    static std::unique_ptr<DocumentWindow> open(const ViewOptions& options, cli::ExitStatus& status,
                                                std::string& message);
    ~DocumentWindow();

    // The password the document was opened with, for other opens of it.
    const std::optional<std::string>& password() const { return password_; }
    int pageCount() const;
    PageBoxes boxes(int page);
    // Called with each page whose crop box changed, after the change.
    std::function<void(int page, const PageBoxes& boxes)> onBoxesChanged;

    json state();
    json menuBar();
    // A menu as it is when it opens: its items, each asked whether it is
    // enabled, with page (from 0) on screen.
    json menu(const std::string& id, int page);
    // Picks a menu item of the plug-in's on page (from 0): runs its
    // execute procedure, as the viewer does, and tells what it showed.
    json pick(const std::string& id, int page);
    json undo();
    json redo();
    json save();
    json saveAs(const std::string& name, bool replace);
    // Whether there are changes not saved.
    bool modified() const { return history_->modified(); }
    // The viewer quits: says on stderr what was not saved, unloads the
    // plug-in.
    void quit();

private:
    DocumentWindow() = default;
    json pageChange(const std::vector<int>& pages);
    json saveTo(const std::string& path);
    MenuHandle menuFor(const std::string& id) const;
    MenuItemHandle itemFor(const std::string& id) const;
    void checkPage(int page) const;

    ViewOptions options_;
    std::optional<std::string> password_;
    std::shared_ptr<viewer::pdf::PdfDocument> pdf_;
    std::shared_ptr<viewer::CropHistory> history_;
    // The viewer outlives the module: it holds the plug-in's procedures.
    std::unique_ptr<viewer::Viewer> host_;
    std::unique_ptr<viewer::ModuleFile> module_;
    viewer::PlugInSession plugIn_;
    bool loaded_ = false;
    int pageOnScreen_ = 0;
    std::string target_;  // where Save writes
    // The input as it was opened or last saved over, to find changes made
    // by others since.
    struct stat inputStat_ {};
    bool savedOverInput_ = false;
    std::uint64_t revision_ = 0;
};

}  // namespace vorn::view
