// The emulated viewer's state and the parts of it that tests and the vorn
// command drive directly.
#include "viewer/viewer.h"

#include "viewer/host_tables.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace vorn::viewer {

namespace {

// The one live viewer, set by the constructor, cleared by the destructor and handed out by
// Viewer::current.
Viewer* currentViewer = nullptr;

// The required tables as the interface lists them. Those the plug-in never
// calls get blank tables of their own (Tables::others), one each, in this
// order.
struct RequiredTable {
    const char* name;
    TableUse use;
};
// Expands the shared list into one row per table; the member argument is not needed here.
#define VORN_REQUIRED_TABLE(member, hostName, use) RequiredTable{hostName, use},
constexpr RequiredTable kRequiredTables[] = {VORN_REQUIRED_TABLES(VORN_REQUIRED_TABLE)};
#undef VORN_REQUIRED_TABLE

// The restore procedure of the frames callPlugIn pushes. The value 1 makes setjmp there return
// nonzero and so take the error branch. longjmp runs no destructors, so nothing between the raise
// and that frame may rely on one.
[[noreturn]] void HOSTCALL viewerRestore(void* jumpBuffer) { std::longjmp(*static_cast<std::jmp_buf*>(jumpBuffer), 1); }

}  // namespace

// Starts with every required table and the web link table available in one version each, and a
// menu bar of File followed by Extensions. These menus have owner 0 and no plug-in references, so
// the plug-in must acquire one before heldMenu accepts it.
Viewer::Viewer() : tables_(std::make_unique<Tables>()) {
    if (currentViewer != nullptr) {
        std::fputs("vorn viewer: only one viewer at a time\n", stderr);
        std::abort();
    }
    currentViewer = this;
    for (const RequiredTable& table : kRequiredTables) availableTables_[table.name].insert(kRequiredTableVersion);
    availableTables_[kWebLinkTableName].insert(kWebLinkTableVersion);
    cursor_ = arrowCursor();
    menuBarMenus_.push_back(newMenuId({"File", "File", 0, {}, 0}));
    extensionsMenu_ = newMenuId({"Extensions", "Extensions", 0, {}, 0});
    menuBarMenus_.push_back(extensionsMenu_);
}

// Clearing the pointer lets the next Viewer be constructed; until then the constructor aborts.
Viewer::~Viewer() { currentViewer = nullptr; }

Viewer& Viewer::current() {
    if (currentViewer == nullptr) {
        std::fputs("vorn viewer: a host operation was called with no viewer running\n", stderr);
        std::abort();
    }
    return *currentViewer;
}

// Only records the breach: the caller carries on, and the list is there to be read afterwards.
void Viewer::violation(const std::string& what) { violations_.push_back(what); }

// --- Calls, faults and frames ------------------------------------------------

void Viewer::enter(const char* operation, std::string arguments) {
    // The call is logged and lastOperation_ set before the hook runs, so beforeCall sees the log
    // with this call in it. failIfDue later matches its armed name against lastOperation_.
    checkThread(operation);
    calls_.push_back({operation, std::move(arguments)});
    lastOperation_ = operation;
    if (beforeCall) beforeCall(operation);
}

// Logs the call but leaves lastOperation_ alone and skips beforeCall, so frame operations neither
// change the name failIfDue compares nor trigger the hook.
void Viewer::enterFrameOperation(const char* operation, std::string arguments) {
    checkThread(operation);
    calls_.push_back({operation, std::move(arguments)});
}

// Two triggers are counted down independently: a number of calls of whatever kind, and a number of
// calls of one named operation. After failCall(3) the counter goes 2, 1, 0 and the third check
// raises; it then rests at 0, which means unarmed. If both fall due together, a single error is
// raised.
void Viewer::failIfDue() {
    bool due = false;
    if (callsUntilFault_ > 0 && --callsUntilFault_ == 0) due = true;
    // The count is lowered only when the name matches, so other operations do not use it up.
    // Clearing the name disarms the trigger.
    if (!faultName_.empty() && faultName_ == lastOperation_ && --faultNameCount_ == 0) {
        faultName_.clear();
        due = true;
    }
    if (!due) return;
    // Only the first fault names faultOperation_; later ones just add to the count. Both must be
    // updated before raise, which does not return.
    if (faultsRaised_++ == 0) faultOperation_ = lastOperation_;
    raise(kErrorInjected);
}

// Passes control to the innermost frame and never comes back. The frame stays on the stack, and
// the code that is landed in pops it, as callPlugIn does for its own. With no frame there is
// nowhere to go, so the run ends.
void Viewer::raise(ErrorCode code) {
    if (frames_.empty()) {
        std::fprintf(stderr, "vorn viewer: host error 0x%x raised with no frame pushed\n", static_cast<unsigned>(code));
        std::abort();
    }
    // Set before the jump, because callPlugIn reads it after landing to record the escaped error.
    currentError_ = code;
    const Frame frame = frames_.back();
    frame.restore(frame.jumpBuffer);
    std::fputs("vorn viewer: a frame's restore procedure returned\n", stderr);
    std::abort();
}

// Arms a fault on the nth check from now, counting from 1, and drops faults armed earlier.
void Viewer::failCall(int n) {
    clearFaults();
    callsUntilFault_ = n;
}

void Viewer::failOperation(const std::string& name, int k) {
    clearFaults();
    alsoFailOperation(name, k);
}

// Leaves the failCall counter armed, so both kinds of trigger can wait at once. Only one name is
// held: a second call replaces the first.
void Viewer::alsoFailOperation(const std::string& name, int k) {
    faultName_ = name;
    faultNameCount_ = k;
}

void Viewer::clearFaults() {
    callsUntilFault_ = 0;
    faultName_.clear();
    faultNameCount_ = 0;
    faultsRaised_ = 0;
    faultOperation_.clear();
}

// Writes into a fixed buffer and allocates nothing, which suits a noexcept function; a longer text
// is cut to fit. An empty buffer means no failure so far, so a null or empty reason is stored as
// "unknown".
void Viewer::noteInternalFailure(const char* what) noexcept {
    if (internalFailure_[0] != '\0') return;  // the first one is the cause
    std::snprintf(internalFailure_, sizeof internalFailure_, "%s", what != nullptr && *what != '\0' ? what : "unknown");
}

// Runs body under a frame of the viewer's own, so an error the plug-in does not catch ends here:
// false means one escaped, and its code is added to escapedErrors_. Calls can nest, plug-in to
// host and back, which is why the outer frame base is saved and put back on both ways out.
bool Viewer::callPlugIn(void (*body)(void*), void* context) {
    checkThread("callPlugIn");
    // Neither depth nor outerBase changes after setjmp, so both still have defined values when
    // longjmp lands here.
    const std::size_t depth = frames_.size();
    const std::size_t outerBase = plugInFrameBase_;
    std::jmp_buf buffer;
    frames_.push_back({&buffer, &viewerRestore});
    // The plug-in's own frames start just above the viewer's: with an empty stack the viewer's
    // frame is at index 0 and the base becomes 1.
    plugInFrameBase_ = depth + 1;
    if (setjmp(buffer) == 0) {
        body(context);
        plugInFrameBase_ = outerBase;
        // On a normal return the viewer's frame must be on top again. If the stack was empty
        // before and now holds three frames, the message counts 3 - 0 - 1 = 2 left behind.
        if (frames_.size() != depth + 1 || frames_.back().jumpBuffer != &buffer) {
            violation("a plug-in procedure returned with " + std::to_string(frames_.size() - depth - 1) +
                      " frame(s) of its own still pushed");
            // Drops the leftovers and the viewer's frame together, since none may outlive this
            // call. The result is still true, because no error escaped.
            frames_.resize(depth);
            return true;
        }
        frames_.pop_back();
        return true;
    }
    // Raised to this frame, so every frame above it had been popped.
    plugInFrameBase_ = outerBase;
    frames_.pop_back();
    escapedErrors_.push_back(currentError_);
    return false;
}

// The value is 0xCB000000 plus a 1-based position, so the first callback is 0xCB000001 and 0 is
// never given out. A wrong extension id is recorded, but the procedure is registered all the same.
Callback Viewer::makeCallback(ExtensionId extension, HostOperation procedure) {
    if (extension != extensionId_) violation("makeCallback for another extension id");
    callbacks_.push_back(procedure);
    return 0xCB000000u + static_cast<Callback>(callbacks_.size());
}

// Undoes makeCallback: 0xCB000002 gives index 2 and slot 1. For values below the base the
// subtraction wraps, so the callback itself is compared as well.
HostOperation Viewer::procedureOf(Callback callback) const {
    const Callback index = callback - 0xCB000000u;
    if (callback < 0xCB000001u || index > callbacks_.size()) return nullptr;
    return callbacks_[index - 1];
}

std::vector<std::string> Viewer::callNames() const {
    std::vector<std::string> names;
    for (const HostCallRecord& call : calls_) names.push_back(call.name);
    return names;
}

// Empties the logs of what happened but keeps violations_, the armed faults, and the registered
// callbacks and handles.
void Viewer::clearLogs() {
    internalFailure_[0] = '\0';
    calls_.clear();
    alerts_.clear();
    escapedErrors_.clear();
    tableRequests_.clear();
    openedAddresses_.clear();
    invalidations_ = 0;
    redraws_ = 0;
}

void Viewer::showAlert(const char* message) {
    alerts_.emplace_back(message);
    // The hook receives the stored copy, so it does not depend on the plug-in's own buffer.
    if (onAlert) onAlert(alerts_.back());
}

// --- Handles -------------------------------------------------------------------

int Viewer::idOf(Kind kind, const void* handle, int count) {
    // A handle is a number, not an address: the kind sits above bit 20 and a 1-based id in the low
    // 20 bits. For kind 3, 0x300002 is id 2, accepted when count is at least 2. A null, a handle
    // of another kind or an id out of range gives 0, which callers treat as unknown.
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if ((value >> 20) != kind) return 0;
    const auto id = static_cast<int>(value & 0xFFFFFu);
    return id >= 1 && id <= count ? id : 0;
}

// --- Atoms and tables ----------------------------------------------------------

Atom Viewer::atomFor(const std::string& name) {
    // One name keeps one atom for the viewer's life. Numbers start at 0x0100 and follow the order
    // of first use, so the position in atomNames_ is the atom minus 0x0100.
    const auto found = atoms_.find(name);
    if (found != atoms_.end()) return found->second;
    atomNames_.push_back(name);
    const auto atom = static_cast<Atom>(0x0100 + atomNames_.size() - 1);
    atoms_.emplace(name, atom);
    return atom;
}

const std::string* Viewer::atomText(std::uint32_t atom) const {
    // The lower bound is tested first, so the subtraction cannot wrap.
    if (atom < 0x0100 || atom - 0x0100 >= atomNames_.size()) return nullptr;
    return &atomNames_[atom - 0x0100];
}

HostTable Viewer::coreTable() const { return tables_->core.data(); }

// Versions are tracked one by one: withdrawing one leaves others of the same name available.
void Viewer::setTableAvailable(const std::string& name, std::uint32_t version, bool available) {
    if (available) {
        availableTables_[name].insert(version);
    } else {
        availableTables_[name].erase(version);
    }
}

HostTable Viewer::tableFor(std::uint32_t nameAtom, std::uint32_t version) {
    // A dirty atom is reported, yet the lookup goes on with the low 16 bits: 0x10100 records a
    // violation and is then read as 0x0100.
    if (nameAtom > 0xFFFFu) violation("getTable given an atom with upper bits set");
    const std::string* name = atomText(nameAtom & 0xFFFFu);
    if (name == nullptr) return nullptr;
    // Logged before availability is checked, so refused requests show in the log too; atoms with
    // no text do not.
    tableRequests_.emplace_back(*name, version);
    const auto available = availableTables_.find(*name);
    if (available == availableTables_.end() || available->second.count(version) == 0) return nullptr;
    if (*name == "AcroSupport") return tables_->acroSupport.data();
    if (*name == "AcroView") return tables_->acroView.data();
    if (*name == "PDModel") return tables_->pdModel.data();
    if (*name == kWebLinkTableName) return tables_->webLink.data();
    // Counts only the tables marked neverCalled, because Tables::others holds just those, in the
    // same order. Using the row number in kRequiredTables would pick the wrong table after the
    // first row of another use.
    std::size_t neverCalled = 0;
    for (const RequiredTable& table : kRequiredTables) {
        if (table.use != TableUse::neverCalled) continue;
        if (*name == table.name) return tables_->others[neverCalled].data();
        ++neverCalled;
    }
    return nullptr;
}

// Recognises the tables tableFor gives out. The core table, which reaches the plug-in through the
// setup record, is not among them, and the web link table's answer depends on webLinkValid_.
bool Viewer::tableValid(HostTable table) const {
    if (table == nullptr) return false;
    if (table == tables_->webLink.data()) return webLinkValid_;
    if (table == tables_->acroSupport.data() || table == tables_->acroView.data() || table == tables_->pdModel.data()) {
        return true;
    }
    return std::any_of(tables_->others.begin(), tables_->others.end(),
                       [&](const auto& other) { return other.data() == table; });
}

// --- Documents and the view ------------------------------------------------------

DocViewHandle Viewer::openDocument(std::shared_ptr<Document> document, int pageOnScreen) {
    // Adds a document and a view and makes that view the active one; earlier views stay open. Ids
    // are positions plus one, so documents_ and views_ must never lose or reorder an element.
    checkThread("openDocument");
    documents_.push_back(std::move(document));
    views_.push_back({static_cast<int>(documents_.size()), pageOnScreen, true});
    activeView_ = static_cast<int>(views_.size());
    return handleOf<DocViewHandle>(kDocView, activeView_);
}

// Only marks the views closed. The entries stay, so existing ids keep their meaning, and
// documentFor still resolves the documents.
void Viewer::closeAllDocuments() {
    checkThread("closeAllDocuments");
    for (ViewState& view : views_) view.open = false;
    activeView_ = 0;
}

void Viewer::showPage(int page) {
    checkThread("showPage");
    if (activeView_ != 0) views_[activeView_ - 1].pageOnScreen = page;
}

DocumentHandle Viewer::activeDocumentHandle() const {
    return activeView_ == 0 ? nullptr : handleOf<DocumentHandle>(kDocument, views_[activeView_ - 1].document);
}

// A document view and its page view share one id and differ only in the kind within the handle.
PageViewHandle Viewer::activePageView() const { return handleOf<PageViewHandle>(kPageView, activeView_); }

PageHandle Viewer::pageOnScreenHandle() const {
    if (activeView_ == 0) return nullptr;
    const ViewState& view = views_[activeView_ - 1];
    // Looks up without creating: a page on screen that pageId has not yet numbered gives null.
    const auto found = pageIds_.find({view.document, view.pageOnScreen});
    return found == pageIds_.end() ? nullptr : handleOf<PageHandle>(kPage, found->second);
}

// One id per document and page index, so each request for a page gives the same handle and its
// references are counted in one place.
int Viewer::pageId(int document, int index) {
    const auto found = pageIds_.find({document, index});
    if (found != pageIds_.end()) return found->second;
    pages_.push_back({document, index});
    const int id = static_cast<int>(pages_.size());
    pageIds_.emplace(std::make_pair(document, index), id);
    return id;
}

Document* Viewer::documentFor(DocumentHandle handle) const {
    const int id = idOf(kDocument, handle, static_cast<int>(documents_.size()));
    return id == 0 ? nullptr : documents_[id - 1].get();
}

// The plug-in may use a page it holds a reference to, or one shown in an open view without a
// reference. Otherwise a violation is recorded and null returned; a handle that names no page
// gives null with no violation.
Viewer::PageState* Viewer::pageFor(PageHandle handle) {
    const int id = idOf(kPage, handle, static_cast<int>(pages_.size()));
    if (id == 0) return nullptr;
    PageState& page = pages_[id - 1];
    const bool onScreen = std::any_of(views_.begin(), views_.end(), [&](const ViewState& view) {
        return view.open && view.document == page.document && view.pageOnScreen == page.index;
    });
    if (page.pluginReferences == 0 && !onScreen) {
        violation("use of a page the plug-in does not hold");
        return nullptr;
    }
    return &page;
}

// A closed view counts as unknown, so handles kept past closeAllDocuments resolve to null.
Viewer::ViewState* Viewer::viewFor(DocViewHandle handle) {
    const int id = idOf(kDocView, handle, static_cast<int>(views_.size()));
    return id == 0 || !views_[id - 1].open ? nullptr : &views_[id - 1];
}

Viewer::ViewState* Viewer::viewFor(PageViewHandle handle) {
    const int id = idOf(kPageView, handle, static_cast<int>(views_.size()));
    return id == 0 || !views_[id - 1].open ? nullptr : &views_[id - 1];
}

int Viewer::heldPageReferences() const {
    int held = 0;
    for (const PageState& page : pages_) held += page.pluginReferences;
    return held;
}

int Viewer::pageReleases(PageHandle page) const {
    const int id = idOf(kPage, page, static_cast<int>(pages_.size()));
    return id == 0 ? 0 : pages_[id - 1].releases;
}

CursorHandle Viewer::arrowCursor() const { return handleOf<CursorHandle>(kCursor, 1); }
CursorHandle Viewer::busyCursor() const { return handleOf<CursorHandle>(kCursor, 2); }

// --- Menus ---------------------------------------------------------------------------

MenuBarHandle Viewer::menuBar() const { return handleOf<MenuBarHandle>(kMenuBar, 1); }

// Ids are 1-based positions in menus_, which leaves 0 free to mean no menu, as in submenu and
// extensionsMenu_.
int Viewer::newMenuId(MenuState menu) {
    menus_.push_back(std::move(menu));
    return static_cast<int>(menus_.size());
}

int Viewer::newItemId(MenuItemState item) {
    items_.push_back(std::move(item));
    return static_cast<int>(items_.size());
}

// Takes the menu off the bar but leaves it in menus_, so other ids do not shift and a handle
// already given out still resolves. acquireMenuNamed no longer finds it through the bar.
void Viewer::removeExtensionsMenu() {
    std::erase(menuBarMenus_, extensionsMenu_);
    extensionsMenu_ = 0;
}

MenuHandle Viewer::extensionsMenu() const { return handleOf<MenuHandle>(kMenu, extensionsMenu_); }

MenuState* Viewer::menuFor(MenuHandle handle) {
    const int id = idOf(kMenu, handle, static_cast<int>(menus_.size()));
    return id == 0 ? nullptr : &menus_[id - 1];
}

MenuItemState* Viewer::itemFor(MenuItemHandle handle) {
    const int id = idOf(kMenuItem, handle, static_cast<int>(items_.size()));
    return id == 0 ? nullptr : &items_[id - 1];
}

const MenuState* Viewer::menu(MenuHandle handle) const {
    const int id = idOf(kMenu, handle, static_cast<int>(menus_.size()));
    return id == 0 ? nullptr : &menus_[id - 1];
}

const MenuItemState* Viewer::item(MenuItemHandle handle) const {
    const int id = idOf(kMenuItem, handle, static_cast<int>(items_.size()));
    return id == 0 ? nullptr : &items_[id - 1];
}

MenuItemHandle Viewer::itemHandle(MenuHandle menuHandle, int index) const {
    const MenuState* state = menu(menuHandle);
    if (state == nullptr || index < 0 || index >= static_cast<int>(state->items.size())) return nullptr;
    return handleOf<MenuItemHandle>(kMenuItem, state->items[static_cast<std::size_t>(index)]);
}

MenuHandle Viewer::submenuOf(MenuItemHandle handle) const {
    const MenuItemState* state = item(handle);
    return state == nullptr ? nullptr : handleOf<MenuHandle>(kMenu, state->submenu);
}

std::vector<std::string> Viewer::itemTitles(MenuHandle handle) const {
    std::vector<std::string> titles;
    if (const MenuState* state = menu(handle)) {
        for (int id : state->items) titles.push_back(items_[id - 1].title);
    }
    return titles;
}

// Stricter than menuFor: the plug-in must hold at least one reference, and a failure is recorded
// as a violation, worded by whether the menu is unknown or merely not held.
MenuState* Viewer::heldMenu(MenuHandle handle) {
    MenuState* state = menuFor(handle);
    if (state != nullptr && state->pluginReferences > 0) return state;
    violation(state == nullptr ? "use of an unknown menu" : "use of a menu the plug-in does not hold: " + state->name);
    return nullptr;
}

MenuItemState* Viewer::heldItem(MenuItemHandle handle) {
    MenuItemState* state = itemFor(handle);
    if (state != nullptr && state->pluginReferences > 0) return state;
    violation(state == nullptr ? "use of an unknown menu item"
                               : "use of an item the plug-in does not hold: " + state->title);
    return nullptr;
}

MenuHandle Viewer::acquireMenuNamed(const char* name) {
    // Breadth first: the menu bar's menus, then their submenus.
    std::vector<int> queue = menuBarMenus_;
    // The queue grows during the walk, so it is read by index and its size is checked afresh each
    // round; push_back could invalidate an iterator.
    for (std::size_t i = 0; i < queue.size(); ++i) {
        MenuState& candidate = menus_[queue[i] - 1];
        if (candidate.name == name) {
            // Each successful call adds a reference that the plug-in has to give back.
            ++candidate.pluginReferences;
            return handleOf<MenuHandle>(kMenu, queue[i]);
        }
        for (int itemId : candidate.items) {
            if (items_[itemId - 1].submenu != 0) queue.push_back(items_[itemId - 1].submenu);
        }
    }
    return nullptr;
}

MenuHandle Viewer::createMenu(const char* title, const char* name, ExtensionId owner) {
    if (owner != extensionId_) violation(std::string("menu made for another owner: ") + name);
    // The last field is the reference count: the plug-in holds the menu it has just made.
    MenuState menu{title, name, owner, {}, 1};
    return handleOf<MenuHandle>(kMenu, newMenuId(std::move(menu)));
}

MenuItemHandle Viewer::createItem(const char* title, const char* name, MenuHandle submenu,
                                  const std::array<std::int32_t, 4>& extras, ExtensionId owner) {
    if (owner != extensionId_) violation(std::string("menu item made for another owner: ") + name);
    MenuItemState item;
    item.title = title;
    item.name = name;
    // A null or unknown submenu handle becomes 0, meaning the item has no submenu.
    item.submenu = idOf(kMenu, submenu, static_cast<int>(menus_.size()));
    item.owner = owner;
    item.extras = extras;
    item.pluginReferences = 1;
    return handleOf<MenuItemHandle>(kMenuItem, newItemId(std::move(item)));
}

// Both handles must resolve. With three items in the menu, position 0 puts the new one first and 2
// puts it before the last, while 3, anything larger or a negative position appends it.
void Viewer::insertItem(MenuHandle menuHandle, MenuItemHandle itemHandleValue, std::int32_t position) {
    MenuState& target = *menuFor(menuHandle);
    const int id = idOf(kMenuItem, itemHandleValue, static_cast<int>(items_.size()));
    items_[id - 1].parent = idOf(kMenu, menuHandle, static_cast<int>(menus_.size()));
    if (position < 0 || position >= static_cast<std::int32_t>(target.items.size())) {
        target.items.push_back(id);
    } else {
        target.items.insert(target.items.begin() + position, id);
    }
}

MenuItemHandle Viewer::addForeignItem(MenuHandle menuHandle, const std::string& title, std::optional<std::string> name,
                                      MenuHandle submenu) {
    MenuItemState item;
    item.title = title;
    item.name = std::move(name);
    item.submenu = idOf(kMenu, submenu, static_cast<int>(menus_.size()));
    const MenuItemHandle handle = handleOf<MenuItemHandle>(kMenuItem, newItemId(std::move(item)));
    insertItem(menuHandle, handle, kAppendPositionForeign);
    return handle;
}

MenuHandle Viewer::addForeignMenu(const std::string& title, const std::string& name) {
    return handleOf<MenuHandle>(kMenu, newMenuId({title, name, 0, {}, 0}));
}

// The first title names a menu on the bar and each later one an item, going down through submenus.
// A path of one title gives null, since it reaches no item, and so does a path that continues past
// an item with no submenu.
MenuItemHandle Viewer::findItem(const std::vector<std::string>& titles) const {
    if (titles.empty()) return nullptr;
    int menuId = 0;
    for (int id : menuBarMenus_) {
        if (menus_[id - 1].title == titles.front()) menuId = id;
    }
    MenuItemHandle found = nullptr;
    for (std::size_t i = 1; i < titles.size(); ++i) {
        if (menuId == 0) return nullptr;
        found = nullptr;
        for (int itemId : menus_[menuId - 1].items) {
            if (items_[itemId - 1].title == titles[i]) {
                found = handleOf<MenuItemHandle>(kMenuItem, itemId);
                menuId = items_[itemId - 1].submenu;
                break;
            }
        }
        if (found == nullptr) return nullptr;
    }
    return found;
}

MenuItemHandle Viewer::findItemByName(const std::string& name) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // A parent of 0 means the item was never put in a menu, so it is passed over. Items
        // without a name cannot match, and among equal names the one made first wins.
        if (items_[i].parent != 0 && items_[i].name == name) {
            return handleOf<MenuItemHandle>(kMenuItem, static_cast<int>(i + 1));
        }
    }
    return nullptr;
}

bool Viewer::isEnabled(MenuItemHandle handle) {
    checkThread("isEnabled");
    const MenuItemState* state = item(handle);
    if (state == nullptr) return false;
    if (state->computeEnabled == nullptr) return true;
    // Procedure and data are copied out first, because the plug-in code about to run may change
    // the menus.
    const ComputeEnabledProc procedure = state->computeEnabled;
    const ClientData data = state->computeEnabledData;
    // Stays 0 if an error escapes the procedure, so the item then counts as disabled.
    Bool32 enabled = 0;
    callPlugIn([&] { enabled = procedure(data); });
    return enabled != 0;
}

bool Viewer::pick(MenuItemHandle handle) {
    checkThread("pick");
    // An unknown handle fails here as well, so the lookup that follows finds its item. It comes
    // afterwards because isEnabled may have run plug-in code.
    if (!isEnabled(handle)) return false;
    const MenuItemState* state = item(handle);
    if (state->execute != nullptr) {
        const ExecuteProc procedure = state->execute;
        const ClientData data = state->executeData;
        callPlugIn([&] { procedure(data); });
    }
    // True means the item was enabled, not that its procedure finished: an error that escapes is
    // found in escapedErrors_.
    return true;
}

void Viewer::printMenu(std::string& out, int menuId, int depth) {
    // A copy: asking an item whether it is enabled runs plug-in code.
    const std::vector<int> items = menus_[menuId - 1].items;
    for (int itemId : items) {
        const MenuItemHandle handle = handleOf<MenuItemHandle>(kMenuItem, itemId);
        // The state is copied for the same reason as the list: isEnabled runs before the submenu
        // is read again.
        const MenuItemState state = items_[itemId - 1];
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        out += state.title + "  [" + state.name.value_or("(no name)") + "]";
        // Only items without a submenu are asked and labelled; the others are followed by their
        // own items, indented two more spaces.
        if (state.submenu == 0) out += isEnabled(handle) ? "  enabled" : "  disabled";
        out += '\n';
        if (state.submenu != 0) printMenu(out, state.submenu, depth + 1);
    }
}

std::string Viewer::menuTree() {
    checkThread("menuTree");
    std::string out;
    for (int id : menuBarMenus_) {
        out += menus_[id - 1].title + "  [" + menus_[id - 1].name + "]\n";
        printMenu(out, id, 1);
    }
    return out;
}

// Sums menus and items alike, so a result of 0 means the plug-in has given back every menu
// reference it took.
int Viewer::heldMenuReferences() const {
    int held = 0;
    for (const MenuState& m : menus_) held += m.pluginReferences;
    for (const MenuItemState& i : items_) held += i.pluginReferences;
    return held;
}

}  // namespace vorn::viewer
