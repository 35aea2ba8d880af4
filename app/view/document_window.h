// The emulated viewer's window on one document, as the browser shows it:
// a session (the document opened and the plug-in loaded as the vorn
// command does), the document shown through its crop box history, the
// menus (the viewer's own and the tree the plug-in built), the page on
// screen, and saving with the command's save.
//
// The document reads a private copy of the input's bytes, made when it is
// opened: what the window shows, what the plug-in measures and what Save As
// writes is the file opened, whatever is done to the input meanwhile. The
// input is watched: Save (to the file it names, or over the input itself)
// is refused once the input holds other bytes than those opened (a touch
// alone changes nothing), and state() says so.
//
// Everything here runs on the viewer's one thread (WorkQueue): the viewer
// and the plug-in are single-threaded. Each entry point checks it is on
// the thread the window was opened on, and ends the run otherwise.
// Answers are JSON values for the browser; a request that cannot be done
// throws ApiError.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/exit_status.h"
#include "app/session.h"
#include "app/view/view.h"
#include "pdf/document/kept_input.h"
#include "pdf/document/pdf_document.h"
#include "viewer/crop_history.h"
#include "viewer/owner_thread.h"

namespace vorn::app::view {

using nlohmann::json;

// A request refused or failed: the HTTP status and what to tell the user.
struct ApiError : std::runtime_error {
    ApiError(int statusCode, const std::string& message, json details = json::object())
        : std::runtime_error(message), status(statusCode), extra(std::move(details)) {}
    int status;
    json extra;  // more fields of the answer
};

// What a request for a page the document does not have is told: number,
// as the request wrote it.
std::string noSuchPage(const std::string& number, int pageCount);

// A page's boxes as the viewer's document has them.
struct PageBoxes {
    FixedRect media{};
    FixedRect crop{};
    // Why the viewer cannot read them, as the command says it (the box
    // beyond its numbers, say); empty when it can.
    std::string problem;
};

class DocumentWindow {
public:
    // What the crop history is kept over, given the session's document:
    // the document itself, or one a test puts between them (a document
    // that refuses boxes, say).
    using DocumentWrap = std::function<std::shared_ptr<viewer::Document>(std::shared_ptr<viewer::Document>)>;
    // Opens the input and loads the plug-in as the vorn command does. On
    // failure returns null with the status to exit with, its reason said.
    static std::unique_ptr<DocumentWindow> open(const ViewOptions& options, app::ExitStatus& status,
                                                const DocumentWrap& wrap = nullptr);
    ~DocumentWindow();

    // The password the document was opened with, for other opens of it.
    // Set once by open: any thread may read it.
    const std::optional<std::string>& password() const { return session_.password(); }
    // The very file the window shows (the bytes it read, whatever the input
    // holds by now), opened again as a document with a MuPDF context of its
    // own, for a thread that draws. Call it on the viewer's thread.
    std::unique_ptr<vorn::pdf::PdfDocument> openAgain(vorn::pdf::OpenError& error);
    int pageCount() const;
    PageBoxes boxes(int page);
    // Called with each page whose crop box changed, after the change.
    std::function<void(int page, const PageBoxes& boxes)> onBoxesChanged;

    json state();
    json menuBar();
    // A menu as it is when it opens: its items, each asked whether it is
    // enabled, with page (from 0) on screen. The page items are disabled
    // on a page whose boxes cannot be read (PageBoxes::problem).
    json menu(const std::string& id, int page);
    // Picks a menu item of the plug-in's on page (from 0): runs its
    // execute procedure, as the viewer does, and tells what it showed,
    // what it changed and whether it failed (by the command's rule,
    // PickOutcome). A pick that failed is answered as done, with
    // "failed": true: what it changed before it failed stays, as Undo's.
    // A page item on a page whose boxes cannot be read is refused, as
    // disabled.
    json pick(const std::string& id, int page);
    json undo();
    json redo();
    json save();
    json saveAs(const std::string& name, bool replace);
    // Whether there are changes not saved.
    bool modified() const {
        checkThread("DocumentWindow::modified");
        return history_->modified();
    }
    // The viewer quits: says on stderr what was not saved, unloads the
    // plug-in.
    void quit();

private:
    DocumentWindow() = default;
    json pageChange(const std::vector<int>& pages);
    // Refuses a save while the input holds other bytes than those opened
    // (or last saved over it), saying why, and that Save As writes them.
    void checkInputAsOpened();
    json saveTo(const std::string& path);
    // Whether writing path is a save over the input, with --in-place.
    bool overInput(const std::string& path) const { return options_.inPlace && path == options_.input; }
    MenuHandle menuFor(const std::string& id);
    MenuItemHandle itemFor(const std::string& id);
    // Whether the item is one of the plug-in's page items, which act on
    // the page's boxes.
    bool isPageItem(MenuItemHandle item);
    void checkPage(int page) const;
    void checkThread(const char* entry) const { thread_.check(entry); }

    viewer::Viewer& host() { return session_.viewer(); }

    ViewOptions options_;
    app::Session session_;
    std::shared_ptr<viewer::CropHistory> history_;
    int pageOnScreen_ = 0;
    std::string target_;  // where Save writes, as given; a link there is refused
    // Whether the input holds the bytes opened, or those last saved over
    // it, to find changes made by others since.
    vorn::pdf::FileWatch input_;
    bool repaired_ = false;  // MuPDF repaired the input when it opened it
    bool savedOverInput_ = false;
    std::vector<int>* changedPages_ = nullptr;  // while a pick runs
    std::uint64_t revision_ = 0;
    // Made with the session's viewer, so the viewer's thread.
    const viewer::OwnerThread thread_;
};

}  // namespace vorn::app::view
