// The viewer's window on one document: the session, its crop box history,
// the menus as the browser shows them, picks, Undo and Redo, and Save.
#include "app/view/document_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <regex>

#include "app/arguments.h"
#include "app/box_text.h"
#include "app/output.h"
#include "app/pick_outcome.h"
#include "pdf/save/new_files.h"
#include "pdf/document/pdf_document.h"

namespace vorn::app::view {

namespace {

using app::kDividerTitle;

// The id of the plug-in menu in the menu bar: "Extensions".
constexpr const char* kExtensionsId = "x";

// A name without a slash comes back whole; "docs/a.pdf" gives "a.pdf".
std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder a path names a file in, as a person finds it: in full.
std::string fullFolderOf(const std::string& path) {
    const std::string folder = vorn::pdf::folderOf(path);
    char resolved[PATH_MAX];
    return ::realpath(folder.c_str(), resolved) != nullptr ? std::string(resolved) : folder;
}

// Where a symbolic link of that name points, as it says; none when the
// name is no link.
std::optional<std::string> linkTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    char to[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), to, sizeof to - 1);
    return length > 0 ? std::string(to, static_cast<std::size_t>(length)) : "somewhere else";
}

// The viewer writes only the file a name says, never one that a link of
// that name points to, wherever that may be: a link there is refused,
// with where it points.
void refuseLink(const std::string& path, const std::string& instead) {
    if (const std::optional<std::string> target = linkTarget(path))
        throw ApiError(409, baseName(path) + " is a symbolic link to " + *target +
                                ": the viewer does not write through a link. " + instead);
}

// Menu ids: "x" for "Extensions", then the index of each item on the
// way down: "x.0.4" is the submenu of item 4 of the submenu of item 0.
std::optional<std::vector<int>> parseId(const std::string& id) {
    // At most 8 levels and 4 digits an index, so atoi below cannot overflow. "file" and "x." do
    // not match and give no path.
    static const std::regex shape(R"(x(\.\d{1,4}){0,8})");
    if (!std::regex_match(id, shape)) return std::nullopt;
    std::vector<int> path;
    // atoi stops at the next dot, so each pass reads one index: "x.0.4" gives {0, 4}, and plain
    // "x" gives an empty path.
    for (std::size_t at = id.find('.'); at != std::string::npos; at = id.find('.', at + 1))
        path.push_back(std::atoi(id.c_str() + at + 1));
    return path;
}

}  // namespace

std::unique_ptr<DocumentWindow> DocumentWindow::open(const ViewOptions& options, app::ExitStatus& status,
                                                     const DocumentWrap& wrap) {
    std::unique_ptr<DocumentWindow> window(new DocumentWindow);
    window->options_ = options;
    app::Session& session = window->session_;
    app::Messages& messages = session.messages();
    // The checks the command makes before it opens anything, as a run that
    // writes a file: the viewer's Save writes where the command would.
    status = app::checkDocumentOptions(options, app::Writes::kFile, messages);
    std::string place;
    if (status == app::kSuccess) status = app::checkInput(options.input, messages);
    if (status == app::kSuccess)
        status = app::outputPlace(options.input, options.output, options.inPlace, messages, place);
    // Saving over the input, the viewer takes turns with other runs that
    // change it, as the command does.
    // The document reads the bytes it opened, kept: the input may change
    // while the window is open.
    if (status == app::kSuccess)
        status = session.openDocument(options.input, options.passwordFile,
                                      options.inPlace ? app::Session::Hold::kWait : app::Session::Hold::kNone, true);
    if (status != app::kSuccess) return nullptr;
    window->input_ = session.document().watchInput(options.input);
    window->repaired_ = session.document().wasRepaired();
    window->target_ = app::outputName(options.input, options.output, options.inPlace);
    std::shared_ptr<viewer::Document> document = session.sharedDocument();
    if (wrap) document = wrap(std::move(document));
    window->history_ = std::make_shared<viewer::CropHistory>(std::move(document));
    status = session.loadPlugIn(options.plugInsFolder);
    if (status != app::kSuccess) return nullptr;
    session.showDocument(0, window->history_);
    DocumentWindow* self = window.get();
    window->history_->onChange = [self](int page) {
        ++self->revision_;
        if (self->changedPages_) self->changedPages_->push_back(page);
        if (self->onBoxesChanged) self->onBoxesChanged(page, self->boxes(page));
    };
    return window;
}

DocumentWindow::~DocumentWindow() = default;

std::unique_ptr<vorn::pdf::PdfDocument> DocumentWindow::openAgain(vorn::pdf::OpenError& error) {
    checkThread("DocumentWindow::openAgain");
    return session_.document().openAgain({}, error);
}

int DocumentWindow::pageCount() const {
    checkThread("DocumentWindow::pageCount");
    return history_->pageCount();
}

PageBoxes DocumentWindow::boxes(int page) {
    checkThread("DocumentWindow::boxes");
    PageBoxes boxes;
    // Why they cannot be read, as the command says it, from the first read
    // that failed (its document's last error says it).
    const auto failed = [&](viewer::Status status) {
        if (boxes.problem.empty()) session_.pageProblem(page, status, boxes.problem, app::Session::ToldIn::kViewer);
    };
    if (const viewer::Status read = history_->mediaBox(page, boxes.media); read != viewer::kOk) {
        boxes.media = {};
        failed(read);
    }
    if (const viewer::Status read = history_->cropBox(page, boxes.crop); read != viewer::kOk) {
        boxes.crop = boxes.media;
        failed(read);
    }
    return boxes;
}

bool DocumentWindow::isPageItem(MenuItemHandle item) {
    for (const app::MenuEntry& entry : session_.pageItems())
        if (entry.handle == item) return true;
    return false;
}

std::string noSuchPage(const std::string& number, int pageCount) {
    return "there is no page " + number + ": the document has " + std::to_string(pageCount) +
           (pageCount == 1 ? " page" : " pages");
}

void DocumentWindow::checkPage(int page) const {
    if (page < 0 || page >= pageCount())
        throw ApiError(404, noSuchPage(std::to_string(static_cast<long long>(page) + 1), pageCount()));
}

json DocumentWindow::state() {
    checkThread("DocumentWindow::state");
    const std::string undo = history_->undoLabel(), redo = history_->redoLabel();
    const std::optional<std::string> targetLink = overInput(target_) ? std::nullopt : linkTarget(target_);
    const vorn::pdf::FileMatch found = input_.look();
    const char* input = found == vorn::pdf::FileMatch::kSame      ? "unchanged"
                        : found == vorn::pdf::FileMatch::kMissing ? "gone"
                                                                  : "changed";
    return {{"file", baseName(options_.input)},
            {"pageCount", pageCount()},
            {"page", pageOnScreen_ + 1},
            {"modified", history_->modified()},
            {"undo", history_->canUndo() ? json(undo) : json(nullptr)},
            {"redo", history_->canRedo() ? json(redo) : json(nullptr)},
            {"target", baseName(target_)},
            {"targetIsInput", vorn::pdf::sameFile(target_, options_.input)},
            // Where the link of the target's name points, which Save refuses.
            {"targetLink", targetLink ? json(*targetLink) : json(nullptr)},
            // The document's security: bit 4 of its permissions allows changes.
            {"changesAllowed", (history_->permissions() & 8u) != 0},
            {"revision", revision_},
            // The input on disk: "unchanged" (the bytes opened, or last saved
            // over it), "changed" or "gone".
            {"input", input},
            {"repaired", repaired_},
            {"folder", fullFolderOf(options_.input)}};
}

json DocumentWindow::menuBar() {
    checkThread("DocumentWindow::menuBar");
    json menus = json::array({{{"id", "file"}, {"title", "File"}},
                              {{"id", "edit"}, {"title", "Edit"}},
                              {{"id", "view"}, {"title", "View"}}});
    if (const viewer::MenuState* extensions = host().menu(host().extensionsMenu()))
        menus.push_back({{"id", kExtensionsId}, {"title", extensions->title}});
    return {{"menus", menus}};
}

// Walks down from the Extensions menu, one submenu for each index: "x" gives that menu itself,
// "x.0" the submenu of its first item. Null when the id is malformed or an item on the way has no
// submenu.
MenuHandle DocumentWindow::menuFor(const std::string& id) {
    const std::optional<std::vector<int>> path = parseId(id);
    if (!path) return nullptr;
    MenuHandle menu = host().extensionsMenu();
    for (int index : *path) {
        menu = host().submenuOf(host().itemHandle(menu, index));
        if (menu == nullptr) return nullptr;
    }
    return menu;
}

// Splits the id at its last dot: "x.0.4" is item 4 of menu "x.0". The whole id is parsed as well,
// because menuFor() sees only the part before the dot and atoi would read "x.0.abc" as item 0.
MenuItemHandle DocumentWindow::itemFor(const std::string& id) {
    const std::size_t dot = id.rfind('.');
    if (dot == std::string::npos) return nullptr;
    const MenuHandle menu = menuFor(id.substr(0, dot));
    if (menu == nullptr || !parseId(id)) return nullptr;
    return host().itemHandle(menu, std::atoi(id.c_str() + dot + 1));
}

json DocumentWindow::menu(const std::string& id, int page) {
    checkThread("DocumentWindow::menu");
    checkPage(page);
    host().showPage(page);
    pageOnScreen_ = page;
    auto command = [](const char* name, const std::string& title, bool enabled, const char* shortcut = nullptr) {
        json item = {{"kind", "command"}, {"command", name}, {"title", title}, {"enabled", enabled}};
        if (shortcut) item["shortcut"] = shortcut;
        return item;
    };
    json items = json::array();
    std::string title;
    if (id == "file") {
        title = "File";
        items.push_back(command("save", "Save", history_->modified(), "Ctrl+S"));
        items.push_back(command("saveas", "Save As\u2026", true, "Ctrl+Shift+S"));
        items.push_back({{"kind", "separator"}});
        items.push_back(command("close", "Close", true));
    } else if (id == "edit") {
        title = "Edit";
        items.push_back(command("undo", history_->canUndo() ? "Undo " + history_->undoLabel() : "Undo",
                                history_->canUndo(), "Ctrl+Z"));
        items.push_back(command("redo", history_->canRedo() ? "Redo " + history_->redoLabel() : "Redo",
                                history_->canRedo(), "Ctrl+Shift+Z"));
    } else if (id == "view") {
        // The zoom and the media box are the browser's to show; the page
        // marks the one in use.
        title = "View";
        for (const auto& [value, name] : {std::pair{"fit-width", "Fit Width"},
                                          {"fit-page", "Fit Page"},
                                          {"50", "50%"},
                                          {"75", "75%"},
                                          {"100", "100%"},
                                          {"125", "125%"},
                                          {"150", "150%"},
                                          {"200", "200%"},
                                          {"300", "300%"},
                                          {"400", "400%"}}) {
            json item = command("zoom", name, true);
            item["value"] = value;
            items.push_back(item);
        }
        items.push_back({{"kind", "separator"}});
        items.push_back(command("media", "Show Media Box", true));
    } else {
        const bool problem = !boxes(page).problem.empty();
        const MenuHandle handle = menuFor(id);
        const viewer::MenuState* state = host().menu(handle);
        if (state == nullptr) throw ApiError(404, "there is no menu " + id);
        title = state->title;
        const std::size_t count = state->items.size();
        for (std::size_t k = 0; k < count; ++k) {
            const MenuItemHandle item = host().itemHandle(handle, static_cast<int>(k));
            const viewer::MenuItemState* entry = host().item(item);
            if (entry == nullptr) continue;
            const std::string itemId = id + "." + std::to_string(k);
            if (entry->title == kDividerTitle) {
                items.push_back({{"kind", "separator"}});
            } else if (entry->submenu != 0) {
                items.push_back({{"kind", "submenu"}, {"id", itemId}, {"title", entry->title}});
            } else {
                // Asking runs the item's compute-enabled procedure, which
                // may change the menus: read the entry again after it.
                const std::string itemTitle = entry->title;
                // The page items cannot work on a page whose boxes the
                // viewer cannot read; the plug-in is not asked.
                const bool enabled = !(problem && isPageItem(item)) && host().isEnabled(item);
                items.push_back({{"kind", "item"}, {"id", itemId}, {"title", itemTitle}, {"enabled", enabled}});
            }
        }
    }
    return {{"id", id}, {"title", title}, {"items", items}};
}

json DocumentWindow::pageChange(const std::vector<int>& pages) {
    json changed = json::array();
    for (int page : pages) {
        const PageBoxes b = boxes(page);
        changed.push_back({{"page", page + 1}, {"media", boxJson(b.media)}, {"crop", boxJson(b.crop)}});
    }
    return changed;
}

json DocumentWindow::pick(const std::string& id, int page) {
    checkThread("DocumentWindow::pick");
    checkPage(page);
    const MenuItemHandle item = itemFor(id);
    const viewer::MenuItemState* entry = host().item(item);
    if (entry == nullptr || entry->submenu != 0 || entry->title == kDividerTitle)
        throw ApiError(404, "there is no menu item " + id);
    const std::string title = entry->title;
    if (isPageItem(item)) {
        const std::string problem = boxes(page).problem;
        if (!problem.empty()) throw ApiError(409, "\u201c" + title + "\u201d is disabled on this page: " + problem);
    }
    host().showPage(page);
    pageOnScreen_ = page;
    host().clearLogs();
    // The pages whose crop box the pick changed, one step of the history.
    std::vector<int> changedPages;
    struct Collect {
        std::vector<int>*& into;
        ~Collect() { into = nullptr; }
    } collect{changedPages_ = &changedPages};
    history_->beginStep(title);
    app::PickOutcome outcome;
    const bool picked = session_.pick(item, outcome);
    history_->endStep();
    if (!picked) throw ApiError(409, "\u201c" + title + "\u201d is disabled for this document");

    json alerts = json::array();
    for (const std::string& alert : outcome.alerts) alerts.push_back(alert);
    // The viewer's own failure inside a host operation (out of memory,
    // say): said as the viewer's alert; the document is as the plug-in
    // left it after the host error it saw.
    if (!outcome.internalFailure.empty()) alerts.push_back("The viewer failed: " + outcome.internalFailure);
    for (ErrorCode code : outcome.escapedErrors) {
        char text[96];
        std::snprintf(text, sizeof text, "The plug-in let an error through (code 0x%X).", static_cast<unsigned>(code));
        alerts.push_back(text);
    }
    json open = json::array();
    for (const std::string& address : outcome.openedAddresses)
        if (address.rfind("https://", 0) == 0 || address.rfind("http://", 0) == 0) open.push_back(address);
    std::sort(changedPages.begin(), changedPages.end());
    changedPages.erase(std::unique(changedPages.begin(), changedPages.end()), changedPages.end());
    // A pick that failed is still answered as done: what it changed before
    // it failed is in the history and on the pages, which the browser
    // must take, and its alerts say what went wrong. "failed" says it too,
    // by the rule the command fails by.
    return {{"alerts", alerts},
            {"open", open},
            {"changed", pageChange(changedPages)},
            {"failed", outcome.failed()},
            {"state", state()}};
}

json DocumentWindow::undo() {
    checkThread("DocumentWindow::undo");
    if (!history_->canUndo()) throw ApiError(409, "there is nothing to undo");
    std::vector<int> pages;
    if (history_->undo(&pages) != viewer::kOk) throw ApiError(422, "cannot undo: " + history_->lastError());
    if (!pages.empty()) pageOnScreen_ = pages.front();
    host().showPage(pageOnScreen_);
    return {{"changed", pageChange(pages)}, {"state", state()}};
}

json DocumentWindow::redo() {
    checkThread("DocumentWindow::redo");
    if (!history_->canRedo()) throw ApiError(409, "there is nothing to redo");
    std::vector<int> pages;
    if (history_->redo(&pages) != viewer::kOk) throw ApiError(422, "cannot redo: " + history_->lastError());
    if (!pages.empty()) pageOnScreen_ = pages.front();
    host().showPage(pageOnScreen_);
    return {{"changed", pageChange(pages)}, {"state", state()}};
}

void DocumentWindow::checkInputAsOpened() {
    const vorn::pdf::FileMatch found = input_.look();
    if (found == vorn::pdf::FileMatch::kSame) return;
    const bool gone = found == vorn::pdf::FileMatch::kMissing;
    const std::string name = baseName(options_.input);
    std::string said = name + (gone ? " is no longer on disk where it was opened, so Save does not write "
                                    : " has changed on disk since it was opened, so Save does not write ");
    if (options_.inPlace)
        said += gone ? "it again." : "over it, which would undo that change.";
    else
        said += baseName(target_) + (gone ? "." : ", which would be taken for a cropped copy of the new version.");
    throw ApiError(409,
                   said + " The viewer still shows the document as it was opened; Save As writes that, with the "
                          "changes made here, to a new file.",
                   {{"inputChanged", true}, {"state", state()}});
}

json DocumentWindow::saveTo(const std::string& path) {
    const std::string& input = options_.input;
    // The command's checks and its save, at the time of saving; the input
    // only with --in-place. What is written is the bytes opened, kept, with
    // the changes made here.
    if (vorn::pdf::sameFile(path, input) && !options_.inPlace)
        throw ApiError(409, baseName(path) + " is the input; run vorn view with --in-place to save over it");
    // The input itself, named by a link, is the file the link points to, as
    // for the command; any other link is refused.
    if (!overInput(path)) refuseLink(path, "Choose another name with Save As.");
    std::string place, why;
    if (!app::writablePlace(path, place, why)) throw ApiError(422, "cannot write " + baseName(path) + ": " + why);
    // A link made there since: the file it points to is not written either.
    if (!overInput(path) && place != path) refuseLink(path, "Choose another name with Save As.");
    app::Messages& messages = session_.messages();
    vorn::pdf::SaveMethod method{};
    if (app::saveDocument(session_, place, method) != app::kSuccess) throw ApiError(422, messages.last());
    history_->markSaved();
    if (vorn::pdf::sameFile(place, input)) {
        // Saved over, the input is to hold what was written from now on.
        input_.takeFile();
        savedOverInput_ = true;
    }
    json answer = {{"saved", baseName(path)}, {"method", app::saveMethodName(method)}};
    if (method == vorn::pdf::SaveMethod::kFullRewrite)
        answer["note"] = baseName(input) + " was damaged and has been repaired: " + baseName(path) +
                         " is a full rewrite, not an update of its original bytes";
    answer["state"] = state();
    return answer;
}

json DocumentWindow::save() {
    checkThread("DocumentWindow::save");
    // Save writes the file named after the input, or the input itself: not
    // once the input is another than the one opened. Save As, whose name
    // is the person's own choice, still writes.
    checkInputAsOpened();
    return saveTo(target_);
}

json DocumentWindow::saveAs(const std::string& name, bool replace) {
    checkThread("DocumentWindow::saveAs");
    if (name.empty()) throw ApiError(400, "give the new file a name");
    if (name.find('\0') != std::string::npos)
        throw ApiError(400, "a file name cannot contain a NUL character (\\u0000); choose another name");
    if (name.find('/') != std::string::npos)
        throw ApiError(400, "give a file name without a folder: the file is saved beside " + baseName(options_.input));
    const std::size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".pdf" || dot == 0) throw ApiError(400, "the name must end in .pdf, such as report-cropped.pdf");
    const std::string path = vorn::pdf::folderOf(options_.input) + "/" + name;
    if (name == baseName(options_.input) || vorn::pdf::sameFile(path, options_.input))
        throw ApiError(400, name + " is the input; choose another name");
    refuseLink(path, "Choose another name.");
    struct stat existing {};
    if (!replace && ::lstat(path.c_str(), &existing) == 0)
        throw ApiError(409, name + " already exists. Replace it?", {{"exists", true}});
    json answer = saveTo(path);
    target_ = path;
    answer["state"] = state();
    return answer;
}

void DocumentWindow::quit() {
    checkThread("DocumentWindow::quit");
    if (history_ && history_->modified()) {
        std::cerr << "vorn: the changes not saved were dropped; " << app::printable(options_.input)
                  << (savedOverInput_ ? " is as it was last saved\n" : " is untouched\n");
    }
    session_.unloadPlugIn();
}

}  // namespace vorn::app::view
