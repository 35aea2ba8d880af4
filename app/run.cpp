#include "app/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "interface/records.h"
#include "pdf/new_files.h"
#include "pdf/pdf_document.h"
#include "pdf/preview.h"
#include "plugin/menus/menus.h"
#include "viewer/loader.h"
#include "viewer/viewer.h"

namespace vorn::cli {

namespace {

using nlohmann::json;
using viewer::pdf::OpenFailure;
using viewer::pdf::PdfDocument;
using viewer::pdf::sameFile;

constexpr const char* kModuleFileName = "vorn.api";

// The last error said, for the JSON report.
std::string lastSaid;

void say(const std::string& message) {
    std::cerr << "vorn: " << message << '\n';
    lastSaid = message;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A number of points as a person writes it: 612, 40.5, 0.0001.
std::string points(Fixed value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value / 65536.0);
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    if (out == "-0") out = "0";
    return out;
}

// A box as PDF writes it: [left bottom right top].
std::string boxText(const FixedRect& box) {
    return "[" + points(box.left) + " " + points(box.bottom) + " " + points(box.right) + " " + points(box.top) + "]";
}

json boxJson(const FixedRect& box) {
    return json::array({box.left / 65536.0, box.bottom / 65536.0, box.right / 65536.0, box.top / 65536.0});
}

bool sameBox(const FixedRect& a, const FixedRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

ExitStatus openFailureStatus(OpenFailure failure) {
    switch (failure) {
    case OpenFailure::kNotPdf: return kNotPdf;
    case OpenFailure::kDamaged: return kDamaged;
    case OpenFailure::kNeedsPassword:
    case OpenFailure::kWrongPassword: return kPassword;
    default: return kUnreadable;
    }
}

std::optional<std::string> readPassword(const Options& options, ExitStatus& status) {
    if (!options.passwordFile) {
        if (const char* fromEnvironment = std::getenv("VORN_PASSWORD")) return std::string(fromEnvironment);
        return std::nullopt;
    }
    std::string password;
    if (*options.passwordFile == "-") {
        std::getline(std::cin, password);
    } else {
        // A folder would read as an empty password. Pipes are fine:
        // --password-file <(a command that prints it).
        std::string problem;
        struct stat st {};
        std::ifstream file;
        if (::stat(options.passwordFile->c_str(), &st) != 0) {
            problem = std::strerror(errno);
        } else if (S_ISDIR(st.st_mode)) {
            problem = "it is a directory";
        } else {
            file.open(*options.passwordFile);
            if (!file.is_open()) problem = std::strerror(errno);
        }
        if (!problem.empty()) {
            say("cannot read the password file " + *options.passwordFile + ": " + problem);
            status = kUsage;
            return std::nullopt;
        }
        std::getline(file, password);
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

// A page-box item of the plug-in's menu.
struct MenuEntry {
    std::string title;
    std::string name;
    MenuItemHandle handle;
};

std::vector<MenuEntry> pluginItems(viewer::Viewer& host) {
    std::vector<MenuEntry> entries;
    const MenuHandle submenu = host.submenuOf(host.findItem({kExtensionsMenuName, kMakerMenuTitle, kPlugInMenuTitle}));
    const viewer::MenuState* state = host.menu(submenu);
    if (state == nullptr) return entries;
    for (int index = 0; index < static_cast<int>(state->items.size()); ++index) {
        const MenuItemHandle handle = host.itemHandle(submenu, index);
        const viewer::MenuItemState* entry = host.item(handle);
        if (entry == nullptr || entry->title == kDividerTitle || !entry->name) continue;
        entries.push_back({entry->title, *entry->name, handle});
    }
    return entries;
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The name after the extension's own prefix: "CropPage".
std::string shortName(const std::string& name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

const MenuEntry* findEntry(const std::vector<MenuEntry>& entries, const std::string& pick) {
    for (const MenuEntry& entry : entries)
        if (entry.title == pick || entry.name == pick) return &entry;
    std::string wanted = lowered(pick);
    for (const MenuEntry& entry : entries)
        if (lowered(entry.title) == wanted || lowered(entry.name) == wanted) return &entry;
    if (!wanted.empty() && wanted.front() == ':') wanted.erase(0, 1);
    for (const MenuEntry& entry : entries)
        if (lowered(shortName(entry.name)) == wanted) return &entry;
    return nullptr;
}

std::string itemList(const std::vector<MenuEntry>& entries) {
    std::string list;
    for (const MenuEntry& entry : entries) list += "\n  " + shortName(entry.name) + "  (" + quoted(entry.title) + ")";
    return list;
}

bool isFailureMessage(const std::string& alert) { return alert.find("Unexpected Error") != std::string::npos; }

// A progress line on a terminal for long runs, redrawn at most ten times a
// second. When the report goes to the same terminal, the line is taken
// away before each page's lines are printed and drawn again below them.
class Progress {
public:
    explicit Progress(std::size_t total)
        : total_(total), shown_(total >= 20 && ::isatty(STDERR_FILENO)), beneath_(shown_ && ::isatty(STDOUT_FILENO)) {}
    ~Progress() { clear(); }
    // Before a page's lines go to standard output.
    void makeRoom() {
        if (beneath_) clear();
    }
    void update(std::size_t done) {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        // Taken away for page lines, it comes back at once.
        const bool cleared = beneath_ && !drawn_;
        if (!cleared && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        std::fprintf(stderr, "\rvorn: page %zu of %zu", done, total_);
        std::fflush(stderr);
        drawn_ = true;
    }
    void clear() {
        if (drawn_) std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }

private:
    std::size_t total_;
    bool shown_;
    bool beneath_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// A JSON value as text; bytes that are not UTF-8 (in a file name, say)
// become U+FFFD.
std::string dumped(const json& value, int indent = -1) {
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

// Re-indents a dumped JSON value that is to stand `indent` spaces in.
std::string indented(const json& value, const char* indent) {
    std::string text = dumped(value, 2);
    std::string out;
    out.reserve(text.size() + 64);
    for (char c : text) {
        out += c;
        if (c == '\n') out += indent;
    }
    return out;
}

// The report on standard output, written a page at a time as the run goes,
// so that a long run holds no more than one page of it: a line for each
// page, or with --json one document from the start of the run to its end,
// whose "pages" array grows page by page and whose closing fields
// ("menus", "output", "saved", "previews", and for a failed run "failed"
// and "error") follow the last page.
class Report {
public:
    Report(bool asJson, const std::string& file) : json_(asJson) {
        if (json_) std::cout << "{\n  \"file\": " << dumped(file) << ",\n  \"pages\": [";
    }

    void page(const json& entry, const std::string& line) {
        if (json_) {
            std::cout << (pages_ == 0 ? "\n    " : ",\n    ") << indented(entry, "    ");
        } else {
            std::cout << line << '\n';
        }
        ++pages_;
    }

    bool asJson() const { return json_; }

    // A closing field of the JSON document.
    void set(const std::string& key, json value) { tail_[key] = std::move(value); }

    // Ends the document, on every way out.
    void finish(bool failed) {
        if (finished_) return;
        finished_ = true;
        if (json_) {
            if (failed) {
                tail_["failed"] = true;
                if (!lastSaid.empty()) tail_["error"] = lastSaid;
            }
            std::cout << (pages_ == 0 ? "]" : "\n  ]");
            for (const auto& [key, value] : tail_.items())
                std::cout << ",\n  " << dumped(key) << ": " << indented(value, "  ");
            std::cout << "\n}\n";
        }
        std::cout.flush();
    }

private:
    const bool json_;
    bool finished_ = false;
    std::size_t pages_ = 0;
    json tail_ = json::object();
};

std::string previewPath(const std::string& pattern, int page) {
    const std::size_t at = pattern.find("%d");
    return at == std::string::npos ? pattern
                                   : pattern.substr(0, at) + std::to_string(page + 1) + pattern.substr(at + 2);
}

std::string executableFolder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string exe(path, static_cast<std::size_t>(length));
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

}  // namespace

std::vector<std::string> defaultPlugInsFolders() {
    const std::string here = executableFolder();
    return {here + "/plug_ins", here + "/../lib/vorn/plug_ins"};
}

std::string derivedOutputPath(const std::string& input) {
    const std::size_t slash = input.rfind('/');
    const std::size_t dot = input.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) &&
        lowered(input.substr(dot)) == ".pdf")
        return input.substr(0, dot) + "-cropped" + input.substr(dot);
    return input + "-cropped.pdf";
}

namespace {

// Where a file named `given` is to be written: the file a link points to
// (a link to nothing is refused, as cp refuses it), which must be a
// regular file or none yet, in a folder we may write and replace it in.
// Fills `why` when it cannot be. Checked before any page is touched; the
// write itself is checked again.
bool writablePlace(const std::string& given, std::string& place, std::string& why) {
    place = given;
    struct stat st {};
    if (::lstat(given.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(given.c_str(), resolved) == nullptr) {
            why = "it is a link to nothing";
            return false;
        }
        place = resolved;
    }
    const bool exists = ::stat(place.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        why = "it is a directory";
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
        return false;
    }
    const std::string folder = viewer::pdf::folderOf(place);
    struct stat folderStat {};
    if (::stat(folder.c_str(), &folderStat) != 0) {
        why = "the folder " + folder + " does not exist";
        return false;
    }
    if (!S_ISDIR(folderStat.st_mode)) {
        why = folder + " is not a folder";
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        why = "the folder " + folder + " is not writable";
        return false;
    }
    const uid_t me = ::geteuid();
    if (exists && (folderStat.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && folderStat.st_uid != me) {
        why = "it belongs to another user, in a folder where only they may replace it";
        return false;
    }
    long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest <= 0) longest = NAME_MAX;
    const std::size_t slash = place.rfind('/');
    if (static_cast<long>(place.size() - (slash == std::string::npos ? 0 : slash + 1)) > longest) {
        why = "the name is too long";
        return false;
    }
    return true;
}

// The same place in the file system: the same file, or the same path once
// links and dots are resolved (for files not made yet).
bool samePlace(const std::string& a, const std::string& b) {
    if (sameFile(a, b)) return true;
    std::error_code ea, eb;
    const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ea);
    const std::filesystem::path pb = std::filesystem::weakly_canonical(b, eb);
    return !ea && !eb && pa == pb;
}

// A file written under a temporary name beside its place, and renamed
// there once everything else has been written.
struct PendingFile {
    std::string temporary;
    std::string path;
};

// Makes the temporary file for path, with the mode a new file gets.
bool makeTemporaryBeside(const std::string& path, PendingFile& pending, std::string& error) {
    std::string temporary;
    const int fd = viewer::pdf::createTemporaryBeside(path, temporary);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const bool moded = ::fchmod(fd, viewer::pdf::newFileMode(0666)) == 0;
    const int modeError = errno;
    ::close(fd);
    if (!moded) {
        viewer::pdf::removeTemporary(temporary);
        error = std::strerror(modeError);
        return false;
    }
    pending = {temporary, path};
    return true;
}

void removeTemporaries(const std::vector<PendingFile>& files) {
    for (const PendingFile& file : files) viewer::pdf::removeTemporary(file.temporary);
}

// One run of the command, step by step; each step gives kSuccess or the
// status to exit with, its message said.
class Run {
public:
    explicit Run(const Options& options)
        : options_(options), writes_(!options.picks.empty()), report_(options.json, options.input) {}

    ExitStatus checkArguments();
    ExitStatus openInput();
    ExitStatus loadPlugIn();
    ExitStatus choosePages();
    ExitStatus checkPreviews();
    ExitStatus choosePicks();
    ExitStatus pickOnEachPage();
    ExitStatus writeResults();
    void finish(ExitStatus status);

private:
    void showAlert(const std::string& message);

    const Options& options_;
    const bool writes_;
    std::string target_;
    std::shared_ptr<PdfDocument> document_;
    // The viewer outlives the module: it holds the plug-in's procedures.
    viewer::Viewer host_;
    std::unique_ptr<viewer::ModuleFile> plugIn_;
    viewer::PlugInSession session_;
    PageSelection selection_ = PageSelection::all();
    std::vector<int> pages_;
    std::vector<std::pair<int, std::string>> previews_;  // page, where its preview goes
    std::vector<MenuEntry> entries_;
    std::vector<const MenuEntry*> picks_;
    Report report_;
    int alertPage_ = -1;
    Progress* progress_ = nullptr;
};

// Options that exclude each other, a readable input, and an output that
// is not the input: all before anything is opened.
ExitStatus Run::checkArguments() {
    if (options_.inPlace && options_.output) {
        say("--in-place and --output exclude each other");
        return kUsage;
    }
    if (!writes_ && (options_.inPlace || options_.output)) {
        say("nothing to write: no --pick given");
        return kUsage;
    }
    if (options_.plugInsFolder && options_.plugInsFolder->empty()) {
        say("--plug-ins needs a folder");
        return kUsage;
    }
    for (const auto& [option, value] : {std::pair{"--output", &options_.output}, {"--preview", &options_.preview}}) {
        if (*value && (*value)->empty()) {
            say(std::string(option) + " needs a file name");
            return kUsage;
        }
    }
    std::string error;
    const std::optional<PageSelection> selection = PageSelection::parse(options_.pages, error);
    if (!selection) {
        say(error);
        return kUsage;
    }
    selection_ = *selection;
    struct stat inputStat {};
    std::string unreadable;
    if (::stat(options_.input.c_str(), &inputStat) != 0)
        unreadable = std::strerror(errno);
    else if (S_ISDIR(inputStat.st_mode))
        unreadable = "it is a directory";
    else if (!S_ISREG(inputStat.st_mode))
        unreadable = "it is not a regular file";
    else if (::access(options_.input.c_str(), R_OK) != 0)
        unreadable = std::strerror(errno);
    if (!unreadable.empty()) {
        say("cannot read " + options_.input + ": " + unreadable);
        return kUnreadable;
    }
    if (writes_) {
        // Through a link, the file it points to is the one written.
        const std::string given = options_.inPlace  ? options_.input
                                  : options_.output ? *options_.output
                                                    : derivedOutputPath(options_.input);
        if (!options_.inPlace && sameFile(given, options_.input)) {
            say("the output " + given + " is the input; use --in-place to change the input");
            return kOutputIsInput;
        }
        std::string why;
        if (!writablePlace(given, target_, why)) {
            say("cannot write " + given + ": " + why);
            return kCannotWrite;
        }
    }
    return kSuccess;
}

ExitStatus Run::openInput() {
    ExitStatus status = kSuccess;
    const std::optional<std::string> password = readPassword(options_, status);
    if (status != kSuccess) return status;
    viewer::pdf::OpenError openError;
    document_ = PdfDocument::open(options_.input, password, openError);
    if (!document_) {
        say(openError.message.empty() ? "cannot open " + options_.input : openError.message);
        return openFailureStatus(openError.failure);
    }
    return kSuccess;
}

// The module from its folder, started as the viewer starts it.
ExitStatus Run::loadPlugIn() {
    std::string module;
    if (options_.plugInsFolder) {
        module = *options_.plugInsFolder + "/" + kModuleFileName;
    } else if (const char* named = std::getenv("VORN_PLUG_INS"); named != nullptr && *named != '\0') {
        module = std::string(named) + "/" + kModuleFileName;
    } else {
        for (const std::string& folder : defaultPlugInsFolders()) {
            module = folder + "/" + kModuleFileName;
            if (::access(module.c_str(), F_OK) == 0) break;
        }
    }
    if (::access(module.c_str(), F_OK) != 0) {
        say("the plug-in module " + module + " is missing (name its folder with --plug-ins or VORN_PLUG_INS)");
        return kModuleUnusable;
    }
    host_.onAlert = [this](const std::string& message) { showAlert(message); };
    std::string error;
    plugIn_ = viewer::ModuleFile::open(module, error);
    if (!plugIn_ || !viewer::startPlugIn(host_, plugIn_->entry(), {}, session_, error)) {
        say("the plug-in module " + module + " refuses to load: " + error);
        return kModuleUnusable;
    }
    return kSuccess;
}

ExitStatus Run::choosePages() {
    long outOfRange = 0;
    std::optional<std::vector<int>> pages = selection_.resolve(document_->pageCount(), outOfRange);
    if (!pages) {
        say("page " + std::to_string(outOfRange) + " is out of range: " + options_.input + " has " +
            std::to_string(document_->pageCount()) + (document_->pageCount() == 1 ? " page" : " pages"));
        return kPageOutOfRange;
    }
    pages_ = std::move(*pages);
    host_.openDocument(document_, pages_.empty() ? 0 : pages_.front());
    if (options_.menus) {
        const std::string tree = host_.menuTree();
        if (report_.asJson()) {
            json lines = json::array();
            std::istringstream in(tree);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            report_.set("menus", std::move(lines));
        } else {
            std::cout << tree;
        }
    }
    return kSuccess;
}

// Every preview is a new file of its own: not the input, not the output,
// not another page's, in a place that can be written.
ExitStatus Run::checkPreviews() {
    if (!options_.preview) return kSuccess;
    const bool each = options_.preview->find("%d") != std::string::npos;
    for (std::size_t k = 0; k < pages_.size() && (each || k == 0); ++k) {
        const std::string given = previewPath(*options_.preview, pages_[k]);
        std::string place, why;
        if (!writablePlace(given, place, why)) {
            say("cannot write the preview " + given + ": " + why);
            return kCannotWrite;
        }
        const char* clash = samePlace(place, options_.input)       ? "the input"
                            : writes_ && samePlace(place, target_) ? "the output"
                                                                   : nullptr;
        for (const auto& [page, other] : previews_)
            if (clash == nullptr && samePlace(place, other)) clash = "the preview of another page";
        if (clash != nullptr) {
            say("the preview " + given + " would be written over " + clash);
            return kUsage;
        }
        previews_.emplace_back(pages_[k], place);
    }
    return kSuccess;
}

// The items named, found in the plug-in's menu and enabled for this document.
ExitStatus Run::choosePicks() {
    entries_ = pluginItems(host_);
    for (const std::string& pick : options_.picks) {
        const MenuEntry* entry = findEntry(entries_, pick);
        if (entry == nullptr) {
            say("unknown item " + quoted(pick) + "; the items are:" + itemList(entries_));
            return kUnknownItem;
        }
        picks_.push_back(entry);
    }
    for (const MenuEntry* entry : picks_) {
        if (!host_.isEnabled(entry->handle)) {
            say(quoted(entry->title) + " is disabled for " + options_.input +
                " (its security settings do not allow changes)");
            return kItemDisabled;
        }
    }
    host_.clearLogs();
    return kSuccess;
}

// Each selected page in turn is the page on screen, and the items are
// picked on it one after another.
ExitStatus Run::pickOnEachPage() {
    Progress bar(pages_.size());
    progress_ = &bar;
    struct Reset {
        Progress*& progress;
        int& page;
        ~Reset() { progress = nullptr, page = -1; }
    } reset{progress_, alertPage_};

    std::size_t done = 0;
    for (int page : pages_) {
        // A page whose boxes cannot be read is left to the plug-in: its
        // commands read them too, and say so in their own way.
        FixedRect media{}, before{};
        const bool readable =
            document_->mediaBox(page, media) == viewer::kOk && document_->cropBox(page, before) == viewer::kOk;
        if (!readable && picks_.empty()) {
            say("cannot read the boxes of page " + std::to_string(page + 1) + ": " + document_->lastError());
            return kDamaged;
        }
        host_.showPage(page);
        alertPage_ = page;
        for (const MenuEntry* entry : picks_) {
            if (!host_.pick(entry->handle)) {
                say(quoted(entry->title) + " is disabled on page " + std::to_string(page + 1));
                return kItemDisabled;
            }
        }
        alertPage_ = -1;
        FixedRect after = before;
        bool failed = !readable || document_->cropBox(page, after) != viewer::kOk || !host_.escapedErrors().empty();
        json alerts = json::array();
        for (const std::string& alert : host_.alerts()) {
            alerts.push_back(alert);
            if (isFailureMessage(alert)) failed = true;
        }
        host_.clearLogs();

        bar.makeRoom();
        std::string line = "page " + std::to_string(page + 1) + ": ";
        if (readable) {
            line += "media " + boxText(media) + ", crop " + boxText(before);
            if (writes_) line += sameBox(before, after) ? " (unchanged)" : " -> " + boxText(after);
            report_.page({{"page", page + 1},
                          {"mediaBox", boxJson(media)},
                          {"cropBoxBefore", boxJson(before)},
                          {"cropBoxAfter", boxJson(after)},
                          {"alerts", alerts}},
                         line);
        } else {
            report_.page({{"page", page + 1}, {"alerts", alerts}}, line + "boxes unreadable");
        }
        if (failed) {
            say("a command failed; nothing written");
            return kCommandFailed;
        }
        bar.update(++done);
    }
    return kSuccess;
}

// The previews are drawn to temporary files first, then the document is
// saved, then the previews are renamed into place: a failure on the way
// leaves nothing written.
ExitStatus Run::writeResults() {
    std::vector<PendingFile> previews;
    for (const auto& [page, path] : previews_) {
        FixedRect media{}, crop{};
        std::string message;
        PendingFile pending;
        bool drawn = makeTemporaryBeside(path, pending, message);
        if (drawn) {
            previews.push_back(pending);
            drawn =
                document_->mediaBox(page, media) == viewer::kOk && document_->cropBox(page, crop) == viewer::kOk &&
                viewer::pdf::renderPreview(*document_, page, media, crop, pending.temporary, message) == viewer::kOk;
        }
        if (!drawn) {
            removeTemporaries(previews);
            say("cannot write the preview " + path + ": " + message);
            return kCannotWrite;
        }
    }
    if (writes_) {
        viewer::pdf::SaveMethod method = viewer::pdf::SaveMethod::kIncremental;
        if (const viewer::Status saved = document_->save(target_, &method); saved != viewer::kOk) {
            removeTemporaries(previews);
            if (saved == viewer::kErrorDamaged) {
                say(options_.input + " is damaged beyond repair: " + document_->lastError());
                return kDamaged;
            }
            say("cannot write " + target_ + ": " + document_->lastError());
            return kCannotWrite;
        }
        report_.set("output", target_);
        report_.set("saved", method == viewer::pdf::SaveMethod::kIncremental ? "incremental update" : "full rewrite");
        if (method == viewer::pdf::SaveMethod::kFullRewrite)
            say(options_.input + " was damaged and has been repaired: " + target_ +
                " is a full rewrite, not an update of the original bytes");
    }
    json written = json::array();
    for (std::size_t k = 0; k < previews.size(); ++k) {
        if (::rename(previews[k].temporary.c_str(), previews[k].path.c_str()) != 0) {
            say("cannot write the preview " + previews[k].path + ": " + std::strerror(errno));
            removeTemporaries({previews.begin() + static_cast<std::ptrdiff_t>(k), previews.end()});
            return kCannotWrite;
        }
        viewer::pdf::forgetTemporary(previews[k].temporary);
        written.push_back(previews[k].path);
    }
    if (options_.preview) report_.set("previews", std::move(written));
    report_.finish(false);
    if (writes_) say("wrote " + target_);
    return kSuccess;
}

void Run::finish(ExitStatus status) {
    report_.finish(status != kSuccess);
    if (plugIn_) viewer::unloadPlugIn(host_, session_);
}

void Run::showAlert(const std::string& message) {
    if (progress_ != nullptr) progress_->clear();
    if (alertPage_ < 0)
        std::cerr << "alert: " << message << '\n';
    else
        std::cerr << "alert (page " << alertPage_ + 1 << "): " << message << '\n';
}

}  // namespace

ExitStatus run(const Options& options) {
    Run command(options);
    ExitStatus status = kSuccess;
    try {
        for (ExitStatus (Run::*step)() :
             {&Run::checkArguments, &Run::openInput, &Run::loadPlugIn, &Run::choosePages, &Run::checkPreviews,
              &Run::choosePicks, &Run::pickOnEachPage, &Run::writeResults}) {
            status = (command.*step)();
            if (status != kSuccess) break;
        }
    } catch (const std::exception& failure) {
        // Said without building anything: it may be memory that ran out.
        std::fputs("vorn: internal error: ", stderr);
        std::fputs(failure.what(), stderr);
        std::fputc('\n', stderr);
        lastSaid.clear();
        status = kInternalError;
    }
    try {
        command.finish(status);
    } catch (const std::exception&) {
        status = kInternalError;
    }
    // A report that could not be written is a failure too (a full disk).
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("vorn: cannot write the report to standard output\n", stderr);
        if (status == kSuccess) status = kCannotWrite;
    }
    return status;
}

}  // namespace vorn::cli
