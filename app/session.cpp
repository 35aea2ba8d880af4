// A document in the emulated viewer with the plug-in loaded: opening,
// loading, and finding the plug-in's items as a user finds them.
#include "app/session.h"

#include <unistd.h>

#include <cctype>

#include "app/options.h"
#include "pdf/document/pdf_document.h"

namespace vorn::app {

namespace {

using vorn::pdf::OpenFailure;
using vorn::pdf::PdfDocument;

// A missing and a wrong password share one exit status; a failure with no case of its own counts
// as kUnreadable.
ExitStatus openFailureStatus(OpenFailure failure) {
    switch (failure) {
    case OpenFailure::kNotPdf: return kNotPdf;
    case OpenFailure::kDamaged: return kDamaged;
    case OpenFailure::kNeedsPassword:
    case OpenFailure::kWrongPassword: return kPassword;
    case OpenFailure::kLocked: return kLocked;
    default: return kUnreadable;
    }
}

std::string lowered(std::string text) {
    // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
    // char can hold in non-ASCII text.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The name after the extension's own prefix: "CropPage".
std::string shortName(const std::string& name) {
    // In "QLMT:Quorvelta:VORN:CropPage" the last colon is at index 19, so the result starts at 20.
    // A name without a colon comes back whole.
    const std::size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

}  // namespace

Session::Session() = default;

// The body runs before any member is destroyed, so the unload callback still finds the viewer and
// the module alive.
Session::~Session() { unloadPlugIn(); }

ExitStatus Session::openDocument(const std::string& input, const std::optional<std::string>& passwordFile, Hold hold,
                                 bool keepBytes, const std::string& shownAs) {
    input_ = shownAs.empty() ? input : shownAs;
    ExitStatus status = kSuccess;
    // Failure is read from status, not from an empty password_, since a document may need no
    // password.
    password_ = readPassword(passwordFile, messages_, status);
    if (status != kSuccess) return status;
    vorn::pdf::OpenError openError;
    using vorn::pdf::InputLock;
    const vorn::pdf::InputBytes bytes = keepBytes ? vorn::pdf::InputBytes::kKept : vorn::pdf::InputBytes::kFile;
    // Even with Hold::kWait the first try does not block, so that the note below can be said
    // before the second try waits for the lock.
    document_ = PdfDocument::open(input, password_, openError,
                                  hold == Hold::kNone ? InputLock::kNone : InputLock::kNoWait, {}, bytes);
    if (!document_ && openError.failure == OpenFailure::kLocked && hold == Hold::kWait) {
        messages_.note("waiting for another run to finish with " + input_);
        // Clears the kLocked result, so that what is reported below belongs to the second try
        // alone.
        openError = {};
        document_ = PdfDocument::open(input, password_, openError, InputLock::kWait, {}, bytes);
    }
    if (!document_) {
        std::string message = openError.message.empty() ? "cannot open " + input : openError.message;
        for (std::size_t at; !shownAs.empty() && (at = message.find(input)) != std::string::npos;)
            message.replace(at, input.size(), shownAs);
        if (openError.failure == OpenFailure::kNeedsPassword)
            message += " (give it in a file with --password-file FILE, or in the VORN_PASSWORD environment variable)";
        say(message);
        return openFailureStatus(openError.failure);
    }
    return kSuccess;
}

ExitStatus Session::loadPlugIn(const std::optional<std::string>& plugInsFolder) {
    const std::string module = plugInModulePath(plugInsFolder);
    if (::access(module.c_str(), F_OK) != 0) {
        say("the plug-in module " + module + " is missing (name its folder with --plug-ins or VORN_PLUG_INS)");
        return kModuleUnusable;
    }
    // Set before the plug-in starts, so alerts shown during start-up are forwarded too. onAlert is
    // looked up at each alert, so it may be set or replaced later.
    viewer_.onAlert = [this](const std::string& message) {
        if (onAlert) onAlert(message);
    };
    std::string error;
    module_ = viewer::ModuleFile::open(module, error);
    // When start-up fails, module_ stays set, which is what lets unloadPlugIn run afterwards.
    if (!module_ || !viewer::startPlugIn(viewer_, module_->entry(), {}, started_, error)) {
        say("the plug-in module " + module + " refuses to load: " + error);
        return kModuleUnusable;
    }
    return kSuccess;
}

void Session::showDocument(int page, std::shared_ptr<viewer::Document> through) {
    viewer_.openDocument(through ? std::move(through) : document_, page);
}

void Session::unloadPlugIn() {
    // Also after a start-up that failed half-way: whatever the handshake
    // registered is called.
    if (!module_ || unloaded_) return;
    // Set before the call, so an explicit unload followed by the destructor runs the callback
    // once.
    unloaded_ = true;
    viewer::unloadPlugIn(viewer_, started_);
}

std::vector<MenuEntry> Session::pageItems() {
    std::vector<MenuEntry> entries;
    const MenuHandle submenu = viewer_.submenuOf(viewer_.findItem(kPlugInMenuPath));
    const viewer::MenuState* state = viewer_.menu(submenu);
    if (state == nullptr) return entries;
    for (int index = 0; index < static_cast<int>(state->items.size()); ++index) {
        const MenuItemHandle handle = viewer_.itemHandle(submenu, index);
        const viewer::MenuItemState* entry = viewer_.item(handle);
        // Items without a name are skipped as well, since the next line dereferences it. The index
        // still counts skipped items, so each handle matches its menu position.
        if (entry == nullptr || entry->title == kDividerTitle || !entry->name) continue;
        entries.push_back({entry->title, *entry->name, handle});
    }
    return entries;
}

// Each pass covers the whole list before a looser one starts, so an exact match late in the menu
// beats an earlier one that differs in case. The result points into items and is valid only as
// long as that vector is unchanged.
const MenuEntry* Session::findItem(const std::vector<MenuEntry>& items, const std::string& pick) {
    for (const MenuEntry& entry : items)
        if (entry.title == pick || entry.name == pick) return &entry;
    std::string wanted = lowered(pick);
    for (const MenuEntry& entry : items)
        if (lowered(entry.title) == wanted || lowered(entry.name) == wanted) return &entry;
    // Lets ":CropPage" match as "croppage", because shortName returns the part after the colon.
    if (!wanted.empty() && wanted.front() == ':') wanted.erase(0, 1);
    for (const MenuEntry& entry : items)
        if (lowered(shortName(entry.name)) == wanted) return &entry;
    return nullptr;
}

std::string Session::itemList(const std::vector<MenuEntry>& items) {
    std::string list;
    for (const MenuEntry& entry : items) list += "\n  " + shortName(entry.name) + "  (" + quoted(entry.title) + ")";
    return list;
}

ExitStatus Session::pageProblem(int page, viewer::Status status, std::string& message, ToldIn told) {
    // Needs an open document. Pages count from 0 here and from 1 in the fallback text, so page 0
    // is reported as page 1.
    message = document_->lastError();
    if (message.empty()) message = "cannot read the boxes of page " + std::to_string(page + 1);
    if (status == viewer::kErrorOutOfRange) {
        message += " for the viewer, whose numbers end at 32767 pt";
        if (told == ToldIn::kCommand) message += " (select other pages with -p)";
        return kBeyondLimits;
    }
    return kDamaged;
}

bool Session::pick(MenuItemHandle item, PickOutcome& outcome) {
    const bool ran = viewer_.pick(item);
    for (const std::string& alert : viewer_.alerts()) outcome.alerts.push_back(alert);
    const std::vector<ErrorCode>& escaped = viewer_.escapedErrors();
    outcome.escapedErrors.insert(outcome.escapedErrors.end(), escaped.begin(), escaped.end());
    // Over several picks into one outcome the first internal failure is kept, while the lists
    // grow.
    if (outcome.internalFailure.empty()) outcome.internalFailure = viewer_.internalFailure();
    for (const std::string& address : viewer_.openedAddresses()) outcome.openedAddresses.push_back(address);
    // Cleared only after everything is copied out; otherwise the next pick would report the same
    // entries again.
    viewer_.clearLogs();
    return ran;
}

}  // namespace vorn::app
