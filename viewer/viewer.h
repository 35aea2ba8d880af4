// The emulated viewer: the host side of the plug-in's function tables.
//
// It keeps what a real viewer keeps for a plug-in (exception frames, atoms,
// callbacks, tables, the menu bar, open documents and the page on screen)
// and is strict about the plug-in's use of them: a frame popped that is
// not there, a frame left pushed when a procedure returns, a handle used
// after release or released twice, a menu made for another owner, an atom
// passed with upper bits set, are all recorded as violations. Every host
// call is logged with its arguments, and any one of them can be made to
// fail (fault injection), so tests can sweep every failure point.
//
// One viewer is current at a time; the host operations act on it. It is
// single-threaded, as a viewer's plug-in interface is: it runs on the
// thread it was made on, and every entry point that reaches the plug-in or
// a document checks so (checkThread).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "interface/records.h"
#include "interface/tables.h"
#include "viewer/document.h"
#include "viewer/owner_thread.h"

namespace vorn::viewer {

// Error codes of the emulated viewer's own host errors.
inline constexpr ErrorCode kErrorInjected = 0x5001;   // a fault injected by a test
inline constexpr ErrorCode kErrorBadHandle = 0x5002;  // unknown, released or wrong kind of handle
inline constexpr ErrorCode kErrorBadIndex = 0x5003;   // menu item index out of range
inline constexpr ErrorCode kErrorUnusable = 0x5004;   // an operation on something the viewer cannot use
inline constexpr ErrorCode kErrorInternal = 0x5005;   // the viewer itself failed inside an operation

struct HostCallRecord {
    std::string name;
    std::string arguments;  // printed, comma-separated
};

struct MenuItemState;

struct MenuState {
    std::string title;
    std::string name;
    ExtensionId owner = 0;
    std::vector<int> items;  // item ids, in menu order
    int pluginReferences = 0;
};

struct MenuItemState {
    std::string title;
    std::optional<std::string> name;  // none: the name atom has no text
    int submenu = 0;                  // menu id, 0 for none
    int parent = 0;                   // menu id the item was added to, 0 for none
    ExtensionId owner = 0;
    std::array<std::int32_t, 4> extras{};  // shortcut, modifiers, icon, long-menus-only
    ExecuteProc execute = nullptr;
    ClientData executeData = 0;
    ComputeEnabledProc computeEnabled = nullptr;
    ClientData computeEnabledData = 0;
    int pluginReferences = 0;
};

class Viewer {
public:
    Viewer();
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // The viewer the host operations act on.
    static Viewer& current();

    // Ends the run, naming entry, unless called on the viewer's thread (the
    // one it was made on). The entry points that reach the plug-in or a
    // document call it: opening, showing and closing documents, asking and
    // picking menu items, calling the plug-in, and each host operation the
    // plug-in calls back into.
    void checkThread(const char* entry) const { thread_.check(entry); }

    // --- Tables -----------------------------------------------------------
    HostTable coreTable() const;
    // Whether getTable gives the named table at a version. By default the
    // nine required tables exist at 0x40000 and WebLink at 1.
    void setTableAvailable(const std::string& name, std::uint32_t version, bool available);
    // Whether isTableValid accepts the WebLink table.
    void setWebLinkValid(bool valid) { webLinkValid_ = valid; }
    // Result of openWebLink.
    void setWebLinkResult(std::uint32_t result) { webLinkResult_ = result; }
    const std::vector<std::pair<std::string, std::uint32_t>>& tableRequests() const { return tableRequests_; }
    const std::vector<std::string>& openedAddresses() const { return openedAddresses_; }

    // --- Documents and the view -------------------------------------------
    // Opens a document in a new view that becomes active, showing a page.
    DocViewHandle openDocument(std::shared_ptr<Document> document, int pageOnScreen = 0);
    void closeAllDocuments();
    void showPage(int page);
    // For tests of views that lack a part.
    void setViewLacksDocument(bool lacks) { viewLacksDocument_ = lacks; }
    void setViewLacksPageView(bool lacks) { viewLacksPageView_ = lacks; }
    DocumentHandle activeDocumentHandle() const;
    PageViewHandle activePageView() const;
    PageHandle pageOnScreenHandle() const;
    int viewOperationDepth() const { return viewOperationDepth_; }
    int invalidations() const { return invalidations_; }
    int redraws() const { return redraws_; }

    // References to pages held by the plug-in, in all documents.
    int heldPageReferences() const;
    // Releases of a page by the plug-in, by page handle.
    int pageReleases(PageHandle page) const;

    // --- Cursor -------------------------------------------------------------
    CursorHandle arrowCursor() const;
    CursorHandle busyCursor() const;
    CursorHandle cursor() const { return cursor_; }
    void setCurrentCursor(CursorHandle c) { cursor_ = c; }

    // --- Menus ----------------------------------------------------------------
    MenuBarHandle menuBar() const;
    // The host's "Extensions" menu; a viewer can be made without one.
    void removeExtensionsMenu();
    MenuHandle extensionsMenu() const;
    // Adds an item as another plug-in would; a none name has no text.
    MenuItemHandle addForeignItem(MenuHandle menu, const std::string& title, std::optional<std::string> name,
                                  MenuHandle submenu = nullptr);
    MenuHandle addForeignMenu(const std::string& title, const std::string& name);
    const MenuState* menu(MenuHandle handle) const;
    const MenuItemState* item(MenuItemHandle handle) const;
    MenuItemHandle itemHandle(MenuHandle menu, int index) const;
    MenuHandle submenuOf(MenuItemHandle item) const;
    std::vector<std::string> itemTitles(MenuHandle menu) const;
    // Finds a menu item by its path of titles below the menu bar, such as
    // {"Extensions", "Quorvelta", "VORN", "Auto-Crop Current Page"}.
    MenuItemHandle findItem(const std::vector<std::string>& titles) const;
    // Finds an item anywhere below the menu bar by its name.
    MenuItemHandle findItemByName(const std::string& name) const;
    // Asks the item's compute-enabled procedure (enabled when it has none).
    bool isEnabled(MenuItemHandle item);
    // Picks the item as a user would: runs its execute procedure only when
    // it is enabled. False when it was disabled.
    bool pick(MenuItemHandle item);
    // The menu tree below the menu bar: titles, names and enabled state.
    std::string menuTree();
    // References to menus and items the plug-in holds.
    int heldMenuReferences() const;

    // --- Frames and errors ---------------------------------------------------
    int frameDepth() const { return static_cast<int>(frames_.size()); }
    // Errors that a plug-in procedure let through to the viewer.
    const std::vector<ErrorCode>& escapedErrors() const { return escapedErrors_; }
    // A C++ exception inside a host operation or a hook it ran (out of
    // memory, say) never unwinds through the plug-in: the operation raises
    // kErrorInternal the normal way instead, and the exception's message is
    // kept here for the application, which ends the run as its own failure.
    // Empty when none was since clearLogs.
    const char* internalFailure() const { return internalFailure_; }
    void noteInternalFailure(const char* what) noexcept;

    // --- Fault injection ---------------------------------------------------
    // The n-th host call from now (from 1) raises kErrorInjected, once.
    void failCall(int n);
    // The k-th call (from 1) of the named operation from now raises, once.
    void failOperation(const std::string& name, int k = 1);
    // The same, keeping a fault set by failCall: the run fails twice, say
    // once in a command and once more in its error path.
    void alsoFailOperation(const std::string& name, int k = 1);
    void clearFaults();
    // Whether an injected fault was raised since the last failCall/failOperation,
    // how many were, and the operation of the first.
    bool faultRaised() const { return faultsRaised_ > 0; }
    int faultsRaised() const { return faultsRaised_; }
    const std::string& faultOperation() const { return faultOperation_; }
    // Runs before each host call that can fail; may change the viewer.
    std::function<void(const std::string& operation)> beforeCall;

    // --- Logs ---------------------------------------------------------------
    const std::vector<std::string>& alerts() const { return alerts_; }
    const std::vector<HostCallRecord>& calls() const { return calls_; }
    std::vector<std::string> callNames() const;
    void clearLogs();
    const std::vector<std::string>& violations() const { return violations_; }
    // Where alerts go as they are shown, besides the log (the vorn command
    // prints them).
    std::function<void(const std::string& message)> onAlert;

    // --- Plug-in procedures ------------------------------------------------
    // Calls into the plug-in inside a frame of the viewer's own, as the
    // host does: an error the plug-in lets through ends up there.
    // Returns false when one did.
    bool callPlugIn(void (*body)(void*), void* context);
    template <class F>
    bool callPlugIn(F&& f) {
        return callPlugIn([](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); }, &f);
    }
    // Makes a callback value for a procedure, and finds it again.
    Callback makeCallback(ExtensionId extension, HostOperation procedure);
    HostOperation procedureOf(Callback callback) const;
    ExtensionId extensionId() const { return extensionId_; }
    // The text of an atom the viewer gave out, or none.
    std::optional<std::string> atomName(std::uint32_t atom) const {
        const std::string* text = atomText(atom);
        return text == nullptr ? std::nullopt : std::optional<std::string>(*text);
    }

    void violation(const std::string& what);

private:
    friend struct Operations;

    enum Kind : std::uintptr_t { kDocView = 1, kDocument, kPageView, kPage, kMenuBar, kMenu, kMenuItem, kCursor };
    template <class Handle>
    static Handle handleOf(Kind kind, int id) {
        return id == 0 ? nullptr
                       : reinterpret_cast<Handle>((static_cast<std::uintptr_t>(kind) << 20) |
                                                  static_cast<std::uintptr_t>(id));
    }
    // The id of a handle of the given kind, or 0 if it is none of them.
    static int idOf(Kind kind, const void* handle, int count);

    struct PageState {
        int document;
        int index;
        int pluginReferences = 0;
        int releases = 0;
    };
    struct ViewState {
        int document;
        int pageOnScreen;
        bool open = true;
    };
    int pageId(int document, int index);
    Document* documentFor(DocumentHandle handle) const;
    PageState* pageFor(PageHandle handle);
    ViewState* viewFor(DocViewHandle handle);
    ViewState* viewFor(PageViewHandle handle);
    MenuState* menuFor(MenuHandle handle);
    MenuItemState* itemFor(MenuItemHandle handle);
    Atom atomFor(const std::string& name);
    const std::string* atomText(std::uint32_t atom) const;
    int newMenuId(MenuState menu);
    int newItemId(MenuItemState item);
    void printMenu(std::string& out, int menu, int depth);

    // Host calls that can fail: logged by enter, then failed by failIfDue
    // if a fault is due. The frame operations are only logged.
    void enter(const char* operation, std::string arguments);
    void failIfDue();
    void enterFrameOperation(const char* operation, std::string arguments);
    [[noreturn]] void raise(ErrorCode code);

    HostTable tableFor(std::uint32_t nameAtom, std::uint32_t version);
    bool tableValid(HostTable table) const;
    void showAlert(const char* message);
    MenuHandle acquireMenuNamed(const char* name);
    MenuHandle createMenu(const char* title, const char* name, ExtensionId owner);
    MenuItemHandle createItem(const char* title, const char* name, MenuHandle submenu,
                              const std::array<std::int32_t, 4>& extras, ExtensionId owner);
    void insertItem(MenuHandle menu, MenuItemHandle item, std::int32_t position);
    // A menu or item the plug-in may use: one it holds, or one the host
    // gave it without a reference (reached through a held one).
    MenuState* heldMenu(MenuHandle handle);
    MenuItemState* heldItem(MenuItemHandle handle);
    // The atom given for a name that has no text.
    static constexpr Atom kTextlessAtom = 0xFFF0;
    static constexpr std::int32_t kAppendPositionForeign = 9999;
    const char* lastOperation_ = "";

    std::vector<std::shared_ptr<Document>> documents_;
    std::vector<ViewState> views_;  // a document view and its page view share an id
    int activeView_ = 0;
    std::vector<PageState> pages_;
    std::map<std::pair<int, int>, int> pageIds_;

    std::vector<MenuState> menus_;
    std::vector<MenuItemState> items_;
    std::vector<int> menuBarMenus_;
    int extensionsMenu_ = 0;

    std::deque<std::string> atomNames_;  // a deque: the texts handed out never move
    std::map<std::string, Atom> atoms_;
    std::uint32_t atomNoise_ = 0x5A5A;

    struct Tables;
    std::unique_ptr<Tables> tables_;
    std::map<std::string, std::set<std::uint32_t>> availableTables_;
    bool webLinkValid_ = true;
    std::uint32_t webLinkResult_ = 1;
    std::vector<std::pair<std::string, std::uint32_t>> tableRequests_;
    std::vector<std::string> openedAddresses_;

    bool viewLacksDocument_ = false;
    bool viewLacksPageView_ = false;
    int viewOperationDepth_ = 0;
    int invalidations_ = 0;
    int redraws_ = 0;
    CursorHandle cursor_ = nullptr;

    struct Frame {
        void* jumpBuffer;
        RestoreProc restore;
    };
    std::vector<Frame> frames_;
    // Frames below this many are the viewer's own, around the plug-in
    // procedure it is running: the plug-in may not pop them.
    std::size_t plugInFrameBase_ = 0;
    ErrorCode currentError_ = 0;
    std::vector<ErrorCode> escapedErrors_;
    char internalFailure_[256] = "";

    int callsUntilFault_ = 0;
    std::string faultName_;
    int faultNameCount_ = 0;
    int faultsRaised_ = 0;
    std::string faultOperation_;

    std::vector<std::string> alerts_;
    std::vector<HostCallRecord> calls_;
    std::vector<std::string> violations_;

    ExtensionId extensionId_ = 0x00A7E100;
    std::vector<HostOperation> callbacks_;

    const OwnerThread thread_;
};

}  // namespace vorn::viewer
