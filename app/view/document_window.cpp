#include "app/view/document_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>

#include "app/run.h"
#include "pdf/pdf_document.h"
#include "plugin/menus/menus.h"

namespace vorn::view {

namespace {

using viewer::pdf::OpenFailure;
using viewer::pdf::PdfDocument;

constexpr const char* kModuleFileName = "vorn.api";
// What a title of a divider is, in the viewer's menus.
constexpr const char* kDivider = "-";
// The id of the plug-in menu in the menu bar: "Extensions".
constexpr const char* kExtensionsId = "x";

json boxJson(const FixedRect& box) {
    return json::array({box.left / 65536.0, box.bottom / 65536.0, box.right / 65536.0, box.top / 65536.0});
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool sameStat(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

cli::ExitStatus openFailureStatus(OpenFailure failure) {
    switch (failure) {
    case OpenFailure::kNotPdf: return cli::kNotPdf;
    case OpenFailure::kDamaged: return cli::kDamaged;
    case OpenFailure::kNeedsPassword:
    case OpenFailure::kWrongPassword: return cli::kPassword;
    default: return cli::kUnreadable;
    }
}

// Menu ids: "x" for "Extensions", then the index of each item on the
// way down: "x.0.4" is the submenu of item 4 of the submenu of item 0.
std::optional<std::vector<int>> parseId(const std::string& id) {
    static const std::regex shape(R"(x(\.\d{1,4}){0,8})");
    if (!std::regex_match(id, shape)) return std::nullopt;
    std::vector<int> path;
    for (std::size_t at = id.find('.'); at != std::string::npos; at = id.find('.', at + 1))
        path.push_back(std::atoi(id.c_str() + at + 1));
    return path;
}

}  // namespace

std::unique_ptr<DocumentWindow> DocumentWindow::open(const ViewOptions& options, cli::ExitStatus& status,
                                                     std::string& message) {
    std::unique_ptr<DocumentWindow> window(new DocumentWindow);
    window->options_ = options;
    const std::string& input = options.input;
    if (options.inPlace && options.output) {
        status = cli::kUsage;
        message = "--in-place and --output exclude each other";
        return nullptr;
    }
    struct stat st {};
    std::string unreadable;
    if (::stat(input.c_str(), &st) != 0)
        unreadable = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        unreadable = "it is a directory";
    else if (!S_ISREG(st.st_mode))
        unreadable = "it is not a regular file";
    else if (::access(input.c_str(), R_OK) != 0)
        unreadable = std::strerror(errno);
    if (!unreadable.empty()) {
        status = cli::kUnreadable;
        message = "cannot read " + input + ": " + unreadable;
        return nullptr;
    }
    window->target_ = options.inPlace ? input : options.output ? *options.output : cli::derivedOutputPath(input);
    if (!options.inPlace && viewer::pdf::sameFile(window->target_, input)) {
        status = cli::kOutputIsInput;
        message = "the output " + window->target_ + " is the input; use --in-place to change the input";
        return nullptr;
    }

    if (options.passwordFile) {
        std::string password;
        if (*options.passwordFile == "-") {
            std::getline(std::cin, password);
        } else {
            std::ifstream file(*options.passwordFile);
            struct stat ps {};
            if (::stat(options.passwordFile->c_str(), &ps) != 0 || S_ISDIR(ps.st_mode) || !file.is_open()) {
                status = cli::kUsage;
                message = "cannot read the password file " + *options.passwordFile;
                return nullptr;
            }
            std::getline(file, password);
        }
        if (!password.empty() && password.back() == '\r') password.pop_back();
        window->password_ = password;
    } else if (const char* fromEnvironment = std::getenv("VORN_PASSWORD")) {
        window->password_ = fromEnvironment;
    }

    viewer::pdf::OpenError openError;
    window->pdf_ = PdfDocument::open(input, window->password_, openError);
    if (!window->pdf_) {
        status = openFailureStatus(openError.failure);
        message = openError.message.empty() ? "cannot open " + input : openError.message;
        return nullptr;
    }
    ::stat(input.c_str(), &window->inputStat_);
    window->history_ = std::make_shared<viewer::CropHistory>(window->pdf_);

    std::string module;
    if (options.plugInsFolder) {
        module = *options.plugInsFolder + "/" + kModuleFileName;
    } else if (const char* named = std::getenv("VORN_PLUG_INS"); named != nullptr && *named != '\0') {
        module = std::string(named) + "/" + kModuleFileName;
    } else {
        for (const std::string& folder : cli::defaultPlugInsFolders()) {
            module = folder + "/" + kModuleFileName;
            if (::access(module.c_str(), F_OK) == 0) break;
        }
    }
    if (::access(module.c_str(), F_OK) != 0) {
        status = cli::kModuleUnusable;
        message = "the plug-in module " + module + " is missing (name its folder with --plug-ins or VORN_PLUG_INS)";
        return nullptr;
    }
    window->host_ = std::make_unique<viewer::Viewer>();
    std::string error;
    window->module_ = viewer::ModuleFile::open(module, error);
    if (!window->module_ ||
        !viewer::startPlugIn(*window->host_, window->module_->entry(), {}, window->plugIn_, error)) {
        status = cli::kModuleUnusable;
        message = "the plug-in module " + module + " refuses to load: " + error;
        return nullptr;
    }
    window->loaded_ = true;
    window->host_->openDocument(window->history_, 0);
    DocumentWindow* self = window.get();
    window->history_->onChange = [self](int page) {
        ++self->revision_;
        if (self->onBoxesChanged) self->onBoxesChanged(page, self->boxes(page));
    };
    return window;
}

DocumentWindow::~DocumentWindow() = default;

int DocumentWindow::pageCount() const { return pdf_->pageCount(); }

PageBoxes DocumentWindow::boxes(int page) {
    PageBoxes boxes;
    if (history_->mediaBox(page, boxes.media) != viewer::kOk) boxes.media = {};
    if (history_->cropBox(page, boxes.crop) != viewer::kOk) boxes.crop = boxes.media;
    return boxes;
}

void DocumentWindow::checkPage(int page) const {
    if (page < 0 || page >= pageCount())
        throw ApiError(404, "there is no page " + std::to_string(static_cast<long long>(page) + 1) +
                                ": the document has " + std::to_string(pageCount()) +
                                (pageCount() == 1 ? " page" : " pages"));
}

json DocumentWindow::state() {
    const std::string undo = history_->undoLabel(), redo = history_->redoLabel();
    return {{"file", baseName(options_.input)},
            {"pageCount", pageCount()},
            {"page", pageOnScreen_ + 1},
            {"modified", history_->modified()},
            {"undo", history_->canUndo() ? json(undo) : json(nullptr)},
            {"redo", history_->canRedo() ? json(redo) : json(nullptr)},
            {"target", baseName(target_)},
            {"targetIsInput", viewer::pdf::sameFile(target_, options_.input)},
            // The document's security: bit 4 of its permissions allows changes.
            {"changesAllowed", (history_->permissions() & 8u) != 0},
            {"revision", revision_}};
}

json DocumentWindow::menuBar() {
    json menus = json::array({{{"id", "file"}, {"title", "File"}},
                              {{"id", "edit"}, {"title", "Edit"}},
                              {{"id", "view"}, {"title", "View"}}});
    if (const viewer::MenuState* extensions = host_->menu(host_->extensionsMenu()))
        menus.push_back({{"id", kExtensionsId}, {"title", extensions->title}});
    return {{"menus", menus}};
}

MenuHandle DocumentWindow::menuFor(const std::string& id) const {
    const std::optional<std::vector<int>> path = parseId(id);
    if (!path) return nullptr;
    MenuHandle menu = host_->extensionsMenu();
    for (int index : *path) {
        menu = host_->submenuOf(host_->itemHandle(menu, index));
        if (menu == nullptr) return nullptr;
    }
    return menu;
}

MenuItemHandle DocumentWindow::itemFor(const std::string& id) const {
    const std::size_t dot = id.rfind('.');
    if (dot == std::string::npos) return nullptr;
    const MenuHandle menu = menuFor(id.substr(0, dot));
    if (menu == nullptr || !parseId(id)) return nullptr;
    return host_->itemHandle(menu, std::atoi(id.c_str() + dot + 1));
}

json DocumentWindow::menu(const std::string& id, int page) {
    checkPage(page);
    host_->showPage(page);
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
        const MenuHandle handle = menuFor(id);
        const viewer::MenuState* state = host_->menu(handle);
        if (state == nullptr) throw ApiError(404, "there is no menu " + id);
        title = state->title;
        const std::size_t count = state->items.size();
        for (std::size_t k = 0; k < count; ++k) {
            const MenuItemHandle item = host_->itemHandle(handle, static_cast<int>(k));
            const viewer::MenuItemState* entry = host_->item(item);
            if (entry == nullptr) continue;
            const std::string itemId = id + "." + std::to_string(k);
            if (entry->title == kDivider) {
                items.push_back({{"kind", "separator"}});
            } else if (entry->submenu != 0) {
                items.push_back({{"kind", "submenu"}, {"id", itemId}, {"title", entry->title}});
            } else {
                // Asking runs the item's compute-enabled procedure, which
                // may change the menus: read the entry again after it.
                const std::string itemTitle = entry->title;
                const bool enabled = host_->isEnabled(item);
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
    checkPage(page);
    const MenuItemHandle item = itemFor(id);
    const viewer::MenuItemState* entry = host_->item(item);
    if (entry == nullptr || entry->submenu != 0 || entry->title == kDivider)
        throw ApiError(404, "there is no menu item " + id);
    const std::string title = entry->title;
    host_->showPage(page);
    pageOnScreen_ = page;
    host_->clearLogs();
    std::vector<int> changedPages;
    auto previous = history_->onChange;
    history_->onChange = [&](int p) {
        changedPages.push_back(p);
        previous(p);
    };
    history_->beginStep(title);
    const bool picked = host_->pick(item);
    history_->endStep();
    history_->onChange = previous;
    if (!picked) throw ApiError(409, "\u201c" + title + "\u201d is disabled for this document");

    json alerts = json::array();
    for (const std::string& alert : host_->alerts()) alerts.push_back(alert);
    for (ErrorCode code : host_->escapedErrors()) {
        char text[96];
        std::snprintf(text, sizeof text, "The plug-in let an error through (code 0x%X).", static_cast<unsigned>(code));
        alerts.push_back(text);
    }
    json open = json::array();
    for (const std::string& address : host_->openedAddresses())
        if (address.rfind("https://", 0) == 0 || address.rfind("http://", 0) == 0) open.push_back(address);
    host_->clearLogs();
    std::sort(changedPages.begin(), changedPages.end());
    changedPages.erase(std::unique(changedPages.begin(), changedPages.end()), changedPages.end());
    return {{"alerts", alerts}, {"open", open}, {"changed", pageChange(changedPages)}, {"state", state()}};
}

json DocumentWindow::undo() {
    if (!history_->canUndo()) throw ApiError(409, "there is nothing to undo");
    std::vector<int> pages;
    if (history_->undo(&pages) != viewer::kOk) throw ApiError(422, "cannot undo: " + history_->lastError());
    if (!pages.empty()) pageOnScreen_ = pages.front();
    host_->showPage(pageOnScreen_);
    return {{"changed", pageChange(pages)}, {"state", state()}};
}

json DocumentWindow::redo() {
    if (!history_->canRedo()) throw ApiError(409, "there is nothing to redo");
    std::vector<int> pages;
    if (history_->redo(&pages) != viewer::kOk) throw ApiError(422, "cannot redo: " + history_->lastError());
    if (!pages.empty()) pageOnScreen_ = pages.front();
    host_->showPage(pageOnScreen_);
    return {{"changed", pageChange(pages)}, {"state", state()}};
}

json DocumentWindow::saveTo(const std::string& path) {
    const std::string& input = options_.input;
    struct stat now {};
    if (::stat(input.c_str(), &now) != 0 || !sameStat(now, inputStat_))
        throw ApiError(409, baseName(input) +
                                " has changed on disk since it was opened: not saved, so as not to overwrite that "
                                "change. Open it again to work on the new version.");
    const bool overInput = viewer::pdf::sameFile(path, input);
    if (overInput && !options_.inPlace)
        throw ApiError(409, baseName(path) + " is the input; run vorn view with --in-place to save over it");
    // Through a link, the file it points to is the one written.
    std::string place = path;
    std::error_code error;
    if (std::filesystem::is_symlink(path, error)) {
        const std::filesystem::path resolved = std::filesystem::canonical(path, error);
        if (error || !std::filesystem::is_regular_file(resolved))
            throw ApiError(422, "cannot save " + baseName(path) + ": it is a link to nothing or to no regular file");
        place = resolved.string();
    }
    viewer::pdf::SaveMethod method = viewer::pdf::SaveMethod::kIncremental;
    if (const viewer::Status saved = pdf_->save(place, &method); saved != viewer::kOk)
        throw ApiError(422, pdf_->lastError());
    history_->markSaved();
    if (overInput) {
        ::stat(input.c_str(), &inputStat_);
        savedOverInput_ = true;
    }
    json answer = {{"saved", baseName(path)},
                   {"method", method == viewer::pdf::SaveMethod::kIncremental ? "incremental update" : "full rewrite"}};
    if (method == viewer::pdf::SaveMethod::kFullRewrite)
        answer["note"] = baseName(input) + " was damaged and has been repaired: " + baseName(path) +
                         " is a full rewrite, not an update of the original bytes.";
    answer["state"] = state();
    return answer;
}

json DocumentWindow::save() { return saveTo(target_); }

json DocumentWindow::saveAs(const std::string& name, bool replace) {
    if (name.empty()) throw ApiError(400, "give the new file a name");
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        throw ApiError(400, "give a file name without a folder: the file is saved beside " + baseName(options_.input));
    const std::size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".pdf" || dot == 0) throw ApiError(400, "the name must end in .pdf, such as report-cropped.pdf");
    const std::string path = folderOf(options_.input) + "/" + name;
    if (name == baseName(options_.input) || viewer::pdf::sameFile(path, options_.input))
        throw ApiError(400, name + " is the input; choose another name");
    struct stat existing {};
    if (!replace && ::lstat(path.c_str(), &existing) == 0)
        throw ApiError(409, name + " already exists. Replace it?", {{"exists", true}});
    json answer = saveTo(path);
    target_ = path;
    answer["state"] = state();
    return answer;
}

void DocumentWindow::quit() {
    if (history_ && history_->modified()) {
        std::cerr << "vorn: the changes not saved were dropped; " << options_.input
                  << (savedOverInput_ ? " is as it was last saved\n" : " is untouched\n");
    }
    if (loaded_) viewer::unloadPlugIn(*host_, plugIn_);
    loaded_ = false;
}

}  // namespace vorn::view
