// The host side of the plug-in's tables: one function per operation, with
// the signature the table declares, acting on the current viewer.
//
// An operation that fails decides so before it builds anything and then
// raises through Viewer::raise, which does not return: no object with a
// destructor is alive in these functions while they may raise.
#include <csetjmp>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "viewer/fixed.h"
#include "viewer/host_tables.h"
#include "viewer/viewer.h"

namespace vorn::viewer {

namespace {

// A plain function, so overload resolution takes it before the templates below for a `const
// char*`. Null is printed bare and text in quotes, which keeps a null pointer apart from the
// string "null" in the log. Null has to be caught first, since a std::string cannot be built from
// it.
std::string printed(const char* text) { return text == nullptr ? "null" : '"' + std::string(text) + '"'; }
// Catches the other pointers, handles included, and prints the address rather than what it points
// to. A `const FixedRect*`, as in invalidateView, is therefore logged as an address, while a
// FixedRect passed by value is logged with its sides.
template <class T>
std::string printed(T* pointer) {
    // A stream of its own for each call, so that std::hex does not carry over to other numbers.
    std::ostringstream out;
    if (pointer == nullptr) {
        out << "null";
    } else {
        out << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(pointer);
    }
    return out.str();
}
// In the record's own order, each side as the shortest decimal.
std::string printed(const FixedRect& r) {
    // Sides are in points: left 0, top 792 * 65536, right 612 * 65536, bottom 0 gives "[0 792 612
    // 0]". Top comes before bottom, unlike the order of a PDF rectangle.
    return '[' + pointsText(r.left) + ' ' + pointsText(r.top) + ' ' + pointsText(r.right) + ' ' +
           pointsText(r.bottom) + ']';
}
// The constraint keeps this overload to integers; an argument of a type with no overload fails to
// compile instead of being logged wrongly. Atoms and error codes come out in decimal.
template <class T>
std::string printed(T value) requires std::is_integral_v<T> {
    return std::to_string(value);
}

// The comma fold runs from left to right, so arguments appear in call order. No printed value is
// empty, so an empty `out` marks the first one and gets no separator: (7, null) gives "7, null".
// An empty pack gives an empty string.
template <class... A>
std::string arguments(const A&... values) {
    std::string out;
    ((out += (out.empty() ? "" : ", ") + printed(values)), ...);
    return out;
}

}  // namespace

// Logs the call, then fails it if a fault is due. Two statements, so that
// the printed arguments are gone before anything is raised.
#define VORN_ENTER(operation, ...)                              \
    Viewer::current().enter(operation, arguments(__VA_ARGS__)); \
    Viewer::current().failIfDue()

// Holds no state: each operation looks up the current viewer again through v() and works on its
// members. The usual order is to log the call and let a due fault strike, then check handles and
// arguments, then act, so a refused call is still in the log and has changed nothing but what its
// checks record. The member names matter, because the Tables constructor takes each operation's
// address by the name in the operation lists.
struct Operations {
    static Viewer& v() { return Viewer::current(); }
    // For Shield, which calls it after its catch block has ended.
    [[noreturn]] static void raiseInternal() { v().raise(kErrorInternal); }

    // --- Core ---
    [[noreturn]] static void HOSTCALL raiseError(ErrorCode code) {
        // The handler frame operations and currentErrorCode log through enterFrameOperation
        // instead of VORN_ENTER, so the macro's failIfDue does not run for them.
        v().enterFrameOperation("raiseError", arguments(code));
        v().raise(code);
    }
    // The buffer arrives as a bare pointer. By the rules of setjmp, the function that filled it
    // must still be active when an error jumps there, so the plug-in has to pop the frame before
    // that function returns.
    static void HOSTCALL pushHandlerFrame(void* jumpBuffer, RestoreProc restore) {
        v().enterFrameOperation("pushHandlerFrame", arguments(jumpBuffer));
        v().frames_.push_back({jumpBuffer, restore});
    }
    static void HOSTCALL popHandlerFrame() {
        v().enterFrameOperation("popHandlerFrame", "");
        // Frames below plugInFrameBase_ belong to the viewer. With a base of 2, a pop at size 3 is
        // allowed and one at size 2 is refused; removing the viewer's frame would leave its own
        // error handling without a place to jump to.
        if (v().frames_.size() <= v().plugInFrameBase_) {
            v().violation(v().frames_.empty() ? "popHandlerFrame with no frame pushed"
                                              : "popHandlerFrame of a frame the viewer pushed");
            // Noted but not raised: the stack stays as it is and the plug-in carries on.
            return;
        }
        v().frames_.pop_back();
    }
    // Reading the code does not clear it.
    static ErrorCode HOSTCALL currentErrorCode() {
        v().enterFrameOperation("currentErrorCode", "");
        return v().currentError_;
    }
    static std::uint32_t HOSTCALL atomFromString(const char* name) {
        VORN_ENTER("atomFromString", name);
        if (name == nullptr) v().raise(kErrorUnusable);
        // Upper bits that a caller must not rely on.
        v().atomNoise_ = v().atomNoise_ * 1103515245u + 12345u;
        // The atom sits in the lower 16 bits and changing noise in the upper ones, so two calls
        // with one name may give different values, and a caller must mask with 0xFFFF before
        // comparing. With the noise at 0x3039, the step above makes it 0xD3DC167E, and atom 5
        // comes back as 0xD3DC0005. atomFor must stay within 16 bits, or the two halves would mix.
        return (v().atomNoise_ & 0xFFFF0000u) | v().atomFor(name);
    }
    static const char* HOSTCALL stringFromAtom(std::uint32_t atom) {
        VORN_ENTER("stringFromAtom", atom);
        // Catches a caller that passes on the result of atomFromString unmasked. The lookup still
        // runs, with the atom as given.
        if (atom > 0xFFFFu) v().violation("stringFromAtom given an atom with upper bits set");
        const std::string* text = v().atomText(atom);
        // The characters belong to the viewer's own string; the plug-in gets a pointer to them,
        // not a copy to free.
        return text == nullptr ? nullptr : text->c_str();
    }
    static Callback HOSTCALL makeCallback(ExtensionId extension, HostOperation procedure) {
        VORN_ENTER("makeCallback", extension, reinterpret_cast<void*>(procedure));
        // Checked after the call is logged, so the log shows the null procedure that was refused.
        if (procedure == nullptr) v().raise(kErrorUnusable);
        return v().makeCallback(extension, procedure);
    }
    static HostTable HOSTCALL getTable(std::uint32_t nameAtom, std::uint32_t version) {
        VORN_ENTER("getTable", nameAtom, version);
        return v().tableFor(nameAtom, version);
    }

    // --- AcroSupport ---
    static Bool16 HOSTCALL isTableValid(HostTable table) {
        VORN_ENTER("isTableValid", table);
        // A handle that fails the test is an answer of 0, not an error.
        return v().tableValid(table) ? 1 : 0;
    }

    // --- AcroView ---
    static std::int32_t HOSTCALL alert(std::int32_t icon, const char* message, const char* button1, const char* button2,
                                       const char* button3, std::int32_t beep) {
        VORN_ENTER("alert", icon, message, button1, button2, button3, beep);
        // Only the message is required. Button texts may be null; they, the icon and the beep are
        // logged and have no other effect here.
        if (message == nullptr) v().raise(kErrorUnusable);
        v().showAlert(message);
        // The answer is fixed, whatever buttons were offered.
        return 1;
    }
    static void HOSTCALL alertNote(const char* message) {
        VORN_ENTER("alertNote", message);
        if (message == nullptr) v().raise(kErrorUnusable);
        v().showAlert(message);
    }
    static DocViewHandle HOSTCALL activeDocument() {
        VORN_ENTER("activeDocument");
        return Viewer::handleOf<DocViewHandle>(Viewer::kDocView, v().activeView_);
    }
    static MenuBarHandle HOSTCALL menubar() {
        VORN_ENTER("menubar");
        return v().menuBar();
    }
    static DocumentHandle HOSTCALL documentOfView(DocViewHandle view) {
        VORN_ENTER("documentOfView", view);
        const Viewer::ViewState* state = v().viewFor(view);
        if (state == nullptr) v().raise(kErrorBadHandle);
        // Comes after the handle check: with this switch on, a good view gets null, while a bad
        // one still raises.
        if (v().viewLacksDocument_) return nullptr;
        return Viewer::handleOf<DocumentHandle>(Viewer::kDocument, state->document);
    }
    static PageViewHandle HOSTCALL pageViewOf(DocViewHandle view) {
        VORN_ENTER("pageViewOf", view);
        const int id = Viewer::idOf(Viewer::kDocView, view, static_cast<int>(v().views_.size()));
        // idOf gives 0 for a handle it does not know, and ids count from 1, so the test for 0 must
        // come first: it keeps the index from becoming -1. A closed view is refused like an
        // unknown one.
        if (id == 0 || !v().views_[id - 1].open) v().raise(kErrorBadHandle);
        if (v().viewLacksPageView_) return nullptr;
        // The page view shares the number of its document view and differs in the kind of handle.
        return Viewer::handleOf<PageViewHandle>(Viewer::kPageView, id);
    }
    static MenuHandle HOSTCALL acquireMenuByName(MenuBarHandle bar, const char* name) {
        VORN_ENTER("acquireMenuByName", bar, name);
        // A null name raises the bad handle code here, not kErrorUnusable as in newMenu.
        if (bar != v().menuBar() || name == nullptr) v().raise(kErrorBadHandle);
        return v().acquireMenuNamed(name);
    }
    static MenuHandle HOSTCALL newMenu(const char* title, const char* name, ExtensionId owner) {
        VORN_ENTER("newMenu", title, name, owner);
        if (title == nullptr || name == nullptr) v().raise(kErrorUnusable);
        return v().createMenu(title, name, owner);
    }
    static void HOSTCALL releaseMenu(MenuHandle menu) {
        VORN_ENTER("releaseMenu", menu);
        // Uses menuFor, not heldMenu, so that a menu that exists but is not held can be told from
        // an unknown one. The unknown one is noted and raised; the one not held is noted by name
        // and the call returns.
        MenuState* state = v().menuFor(menu);
        if (state == nullptr) {
            v().violation("releaseMenu of an unknown menu");
            v().raise(kErrorBadHandle);
        }
        if (state->pluginReferences == 0) {
            v().violation("releaseMenu of a menu the plug-in does not hold: " + state->name);
            return;
        }
        // Reached only with a count of at least 1, so it cannot go below zero.
        --state->pluginReferences;
    }
    static std::int32_t HOSTCALL menuItemCount(MenuHandle menu) {
        VORN_ENTER("menuItemCount", menu);
        // heldMenu rather than menuFor: the plug-in must hold a reference to the menu it asks
        // about.
        const MenuState* state = v().heldMenu(menu);
        if (state == nullptr) v().raise(kErrorBadHandle);
        return static_cast<std::int32_t>(state->items.size());
    }
    static MenuItemHandle HOSTCALL acquireMenuItemByIndex(MenuHandle menu, std::int32_t index) {
        VORN_ENTER("acquireMenuItemByIndex", menu, index);
        const MenuState* state = v().heldMenu(menu);
        if (state == nullptr) v().raise(kErrorBadHandle);
        // Positions count from 0, so a menu of three items takes 0 to 2. The check must precede
        // the unchecked index below.
        if (index < 0 || index >= static_cast<std::int32_t>(state->items.size())) v().raise(kErrorBadIndex);
        const int id = state->items[static_cast<std::size_t>(index)];
        // Each call counts one more reference, which the plug-in gives back with releaseMenuItem.
        // Item ids count from 1: id 5 is items_[4].
        ++v().items_[id - 1].pluginReferences;
        return Viewer::handleOf<MenuItemHandle>(Viewer::kMenuItem, id);
    }
    static void HOSTCALL addMenuItem(MenuHandle menu, MenuItemHandle item, std::int32_t position) {
        VORN_ENTER("addMenuItem", menu, item, position);
        if (v().heldMenu(menu) == nullptr || v().heldItem(item) == nullptr) v().raise(kErrorBadHandle);
        // A parent of 0 means the item is in no menu yet. An item already placed is refused, so it
        // cannot end up in two menus. The position is not checked here but left to insertItem.
        if (v().itemFor(item)->parent != 0) v().raise(kErrorUnusable);
        v().insertItem(menu, item, position);
    }
    static MenuItemHandle HOSTCALL newMenuItem(const char* title, const char* name, MenuHandle submenu,
                                               std::int32_t shortcut, std::int32_t modifiers, std::int32_t icon,
                                               std::int32_t longMenusOnly, ExtensionId owner) {
        VORN_ENTER("newMenuItem", title, name, submenu, shortcut, modifiers, icon, longMenusOnly, owner);
        if (title == nullptr || name == nullptr) v().raise(kErrorUnusable);
        // Null means an item without a submenu and is allowed; any other handle must be a menu the
        // plug-in holds.
        if (submenu != nullptr && v().heldMenu(submenu) == nullptr) v().raise(kErrorBadHandle);
        return v().createItem(title, name, submenu, {shortcut, modifiers, icon, longMenusOnly}, owner);
    }
    static void HOSTCALL releaseMenuItem(MenuItemHandle item) {
        VORN_ENTER("releaseMenuItem", item);
        // Follows releaseMenu: unknown items raise, surplus releases are only noted, and the count
        // stops at 0. The message gives the title because an item may have no name.
        MenuItemState* state = v().itemFor(item);
        if (state == nullptr) {
            v().violation("releaseMenuItem of an unknown item");
            v().raise(kErrorBadHandle);
        }
        if (state->pluginReferences == 0) {
            v().violation("releaseMenuItem of an item the plug-in does not hold: " + state->title);
            return;
        }
        --state->pluginReferences;
    }
    static Atom HOSTCALL menuItemName(MenuItemHandle item) {
        VORN_ENTER("menuItemName", item);
        const MenuItemState* state = v().heldItem(item);
        if (state == nullptr) v().raise(kErrorBadHandle);
        // An item without a name answers kTextlessAtom. A named one gives its atom without the
        // noise that atomFromString adds.
        return state->name ? v().atomFor(*state->name) : Viewer::kTextlessAtom;
    }
    static void HOSTCALL setExecuteProc(MenuItemHandle item, ExecuteProc proc, ClientData data) {
        VORN_ENTER("setExecuteProc", item, reinterpret_cast<void*>(proc), data);
        MenuItemState* state = v().heldItem(item);
        if (state == nullptr) v().raise(kErrorBadHandle);
        // Replaces any earlier procedure, and null is accepted. The data goes with the procedure
        // as a pair, so both are set together.
        state->execute = proc;
        state->executeData = data;
    }
    static void HOSTCALL setComputeEnabledProc(MenuItemHandle item, ComputeEnabledProc proc, ClientData data) {
        VORN_ENTER("setComputeEnabledProc", item, reinterpret_cast<void*>(proc), data);
        MenuItemState* state = v().heldItem(item);
        if (state == nullptr) v().raise(kErrorBadHandle);
        // Kept apart from the execute procedure and its data, so setting one pair leaves the other
        // alone.
        state->computeEnabled = proc;
        state->computeEnabledData = data;
    }
    static MenuHandle HOSTCALL acquireSubmenu(MenuItemHandle item) {
        VORN_ENTER("acquireSubmenu", item);
        const MenuItemState* state = v().heldItem(item);
        if (state == nullptr) v().raise(kErrorBadHandle);
        // An item without a submenu answers null, with no error and no reference counted.
        if (state->submenu == 0) return nullptr;
        // The plug-in now holds the submenu and owes a releaseMenu for it.
        ++v().menus_[state->submenu - 1].pluginReferences;
        return Viewer::handleOf<MenuHandle>(Viewer::kMenu, state->submenu);
    }
    static PageHandle HOSTCALL pageOfView(PageViewHandle view) {
        VORN_ENTER("pageOfView", view);
        const Viewer::ViewState* state = v().viewFor(view);
        if (state == nullptr) v().raise(kErrorBadHandle);
        // Counts no plug-in reference here, unlike acquirePage; a releasePage without a matching
        // acquirePage is noted as a violation.
        return Viewer::handleOf<PageHandle>(Viewer::kPage, v().pageId(state->document, state->pageOnScreen));
    }
    static std::int32_t HOSTCALL pageNumberOfView(PageViewHandle view) {
        VORN_ENTER("pageNumberOfView", view);
        const Viewer::ViewState* state = v().viewFor(view);
        if (state == nullptr) v().raise(kErrorBadHandle);
        // Counted from 0, the same numbering that acquirePage takes.
        return state->pageOnScreen;
    }
    static void HOSTCALL beginViewOperation(PageViewHandle view) {
        VORN_ENTER("beginViewOperation", view);
        if (v().viewFor(view) == nullptr) v().raise(kErrorBadHandle);
        // One depth for the whole viewer, not one per view: the handle is checked and then plays
        // no part in the count.
        ++v().viewOperationDepth_;
    }
    static void HOSTCALL endViewOperation(PageViewHandle view) {
        VORN_ENTER("endViewOperation", view);
        if (v().viewFor(view) == nullptr) v().raise(kErrorBadHandle);
        // Guards the decrement, so an unmatched end is noted and the depth stays at 0.
        if (v().viewOperationDepth_ == 0) {
            v().violation("endViewOperation without beginViewOperation");
            return;
        }
        --v().viewOperationDepth_;
    }
    static void HOSTCALL invalidateView(PageViewHandle view, const FixedRect* area) {
        VORN_ENTER("invalidateView", view, area);
        if (v().viewFor(view) == nullptr) v().raise(kErrorBadHandle);
        // Requests are counted and nothing is drawn. The area goes to the log alone, so null is as
        // good as a rectangle.
        ++v().invalidations_;
    }
    static void HOSTCALL drawViewNow(PageViewHandle view) {
        VORN_ENTER("drawViewNow", view);
        if (v().viewFor(view) == nullptr) v().raise(kErrorBadHandle);
        ++v().redraws_;
    }
    static void HOSTCALL setCursor(CursorHandle cursor) {
        VORN_ENTER("setCursor", cursor);
        // The two cursors the viewer hands out are the ones accepted; another value raises and
        // leaves the current cursor in place.
        if (cursor != v().arrowCursor() && cursor != v().busyCursor()) v().raise(kErrorBadHandle);
        v().cursor_ = cursor;
    }
    static CursorHandle HOSTCALL getCursor() {
        VORN_ENTER("getCursor");
        return v().cursor_;
    }

    // --- PDModel ---
    static std::int32_t HOSTCALL passDocumentIgnoringResult(DocumentHandle document) {
        VORN_ENTER("passDocumentIgnoringResult", document);
        // The handle is still checked, although the result is the same 0 for every good document.
        if (v().documentFor(document) == nullptr) v().raise(kErrorBadHandle);
        return 0;
    }
    static PageHandle HOSTCALL acquirePage(DocumentHandle document, std::int32_t page) {
        VORN_ENTER("acquirePage", document, page);
        Document* doc = v().documentFor(document);
        if (doc == nullptr) v().raise(kErrorBadHandle);
        // Must come before pageId, so that no page state is looked up for a page the document
        // lacks. A document of 10 pages takes 0 to 9.
        if (page < 0 || page >= doc->pageCount()) v().raise(kErrorBadPage);
        const int id =
            v().pageId(Viewer::idOf(Viewer::kDocument, document, static_cast<int>(v().documents_.size())), page);
        // Acquiring the same page twice needs two releases.
        ++v().pages_[id - 1].pluginReferences;
        return Viewer::handleOf<PageHandle>(Viewer::kPage, id);
    }
    static std::uint32_t HOSTCALL documentPermissions(DocumentHandle document) {
        VORN_ENTER("documentPermissions", document);
        const Document* doc = v().documentFor(document);
        if (doc == nullptr) v().raise(kErrorBadHandle);
        return doc->permissions();
    }
    static void HOSTCALL releasePage(PageHandle page) {
        VORN_ENTER("releasePage", page);
        const int id = Viewer::idOf(Viewer::kPage, page, static_cast<int>(v().pages_.size()));
        if (id == 0) {
            v().violation("releasePage of an unknown page");
            v().raise(kErrorBadHandle);
        }
        Viewer::PageState& state = v().pages_[id - 1];
        // Counted before the check below, so a surplus release shows in this total while
        // pluginReferences stays at 0.
        ++state.releases;
        if (state.pluginReferences == 0) {
            v().violation("releasePage of a page the plug-in does not hold");
            return;
        }
        --state.pluginReferences;
    }
    static void HOSTCALL mediaBox(PageHandle page, FixedRect* box) {
        // The log shows the page alone, since the box is an output and holds nothing meaningful
        // yet.
        VORN_ENTER("mediaBox", page);
        pageCall(page, box, &Document::mediaBox);
    }
    static void HOSTCALL cropBox(PageHandle page, FixedRect* box) {
        VORN_ENTER("cropBox", page);
        pageCall(page, box, &Document::cropBox);
    }
    static void HOSTCALL contentsBoundingBox(PageHandle page, FixedRect* box) {
        VORN_ENTER("contentsBoundingBox", page);
        pageCall(page, box, &Document::contentsBoundingBox);
    }
    static void HOSTCALL setCropBox(PageHandle page, FixedRect box) {
        VORN_ENTER("setCropBox", page, box);
        const Viewer::PageState* state = v().pageFor(page);
        if (state == nullptr) v().raise(kErrorBadHandle);
        // The box goes to the document as given, with no check of its order or range here. Where
        // the document is a CropHistory, this is the call that records the change for Undo. A
        // status other than kOk becomes the error code unchanged.
        const Status status = v().documents_[state->document - 1]->setCropBox(state->index, box);
        if (status != kOk) v().raise(status);
    }

    // --- WebLink ---
    static std::uint32_t HOSTCALL openWebLink(const void* context, const char* address, const void* options) {
        VORN_ENTER("openWebLink", context, address, options);
        if (address == nullptr) v().raise(kErrorUnusable);
        // The address is kept as text in a list and no browser is started; the result is whatever
        // the viewer was set to answer.
        v().openedAddresses_.emplace_back(address);
        return v().webLinkResult_;
    }

    // Shared by the three operations that read a box. `read` points to a virtual function of
    // Document, so the call still reaches the override of the actual document.
    static void pageCall(PageHandle page, FixedRect* box, Status (Document::*read)(int, FixedRect&)) {
        const Viewer::PageState* state = v().pageFor(page);
        if (state == nullptr || box == nullptr) v().raise(kErrorBadHandle);
        // Read into a local first: when the document fails, the plug-in's box keeps its old
        // contents. FixedRect has no destructor to run, so raising past it is allowed.
        FixedRect result{};
        const Status status = (v().documents_[state->document - 1].get()->*read)(state->index, result);
        if (status != kOk) v().raise(status);
        *box = result;
    }

    // Any selector the tables do not define.
    [[noreturn]] static void HOSTCALL unbound() {
        // Written to stderr so that the reason is out before abort ends the process. There is no
        // raise, because a wrong selector is a fault in the plug-in's table use, not an error it
        // could handle.
        std::fputs("vorn viewer: the plug-in called an operation the host does not have\n", stderr);
        std::abort();
    }
};

#undef VORN_ENTER

// What the plug-in's tables hold: each operation behind a shield of the
// same signature that no C++ exception leaves. An exception inside the
// operation (or a hook it ran) is noted and becomes kErrorInternal, raised
// the normal way once the handler is done with it: a longjmp never leaves a
// handler, and nothing with a destructor lives in this frame.
template <auto Operation>
struct Shield;

// Matches a pointer to a function and takes its result and argument types apart, so that `call`
// has the same signature and calling convention and fits the same table slot. The general template
// has no body, so anything else fails to compile.
template <class R, class... A, R(HOSTCALL* Operation)(A...)>
struct Shield<Operation> {
    // An error raised by the operation jumps past this frame and skips the code after the try
    // block. If noting a failure throws in its turn, noexcept ends the process.
    static R HOSTCALL call(A... args) noexcept {
        bool thrown = false;
        // The two branches do the same work; they are apart because a variable of type void cannot
        // be declared.
        if constexpr (std::is_void_v<R>) {
            try {
                Operation(args...);
            } catch (const std::exception& failure) {
                // The text has to be taken inside the handler, as the exception it belongs to is
                // gone once the handler ends.
                Viewer::current().noteInternalFailure(failure.what());
                thrown = true;
            } catch (...) {
                Viewer::current().noteInternalFailure("an exception of an unknown kind");
                thrown = true;
            }
            if (thrown) Operations::raiseInternal();
        } else {
            // Needs a value to start from, as the assignment is skipped when the operation throws.
            // That starting value is not returned, because raiseInternal does not come back.
            R result{};
            try {
                result = Operation(args...);
            } catch (const std::exception& failure) {
                Viewer::current().noteInternalFailure(failure.what());
                thrown = true;
            } catch (...) {
                Viewer::current().noteInternalFailure("an exception of an unknown kind");
                thrown = true;
            }
            if (thrown) Operations::raiseInternal();
            return result;
        }
    }
};

// Fills every slot with `unbound`, so a selector that no operation claims ends in a clear message
// rather than a jump through a null pointer.
std::vector<HostOperation> Viewer::Tables::blank(std::size_t size) {
    return std::vector<HostOperation>(size, reinterpret_cast<HostOperation>(&Operations::unbound));
}

// Works in two passes: each table is first made blank at its full size, then the operation lists
// overwrite the slots they name. The size must be set first, since filling assigns by index and
// does not extend the vector.
Viewer::Tables::Tables()
    : core(blank(kCoreTableSize)),
      acroSupport(blank(kAcroSupportTableSize)),
      acroView(blank(kAcroViewTableSize)),
      pdModel(blank(kPDModelTableSize)),
      webLink(blank(kWebLinkTableSize)) {
    // The static_cast checks each implementation against its declared
    // signature, the static_assert its selector against its table's size.
#define VORN_OPERATION(selector, name, signature)                                          \
    static_assert((selector) < size, "selector of " #name " beyond the end of its table"); \
    target[selector] =                                                                     \
        reinterpret_cast<HostOperation>(&Shield<static_cast<OperationPointer<signature>::type>(&Operations::name)>::call);
// The braces give each use its own `size` and `target`, two names that VORN_OPERATION relies on.
// `size` is constexpr so that the static_assert can read it.
#define VORN_FILL(table, tableSize, operations)     \
    {                                               \
        constexpr std::size_t size = tableSize;     \
        std::vector<HostOperation>& target = table; \
        operations(VORN_OPERATION)                  \
    }
    // The core table is filled from two lists. The second use keeps what the first has set, since
    // it writes its own selectors and leaves the other slots alone.
    VORN_FILL(core, kCoreTableSize, VORN_CORE_NO_RETURN_OPERATIONS)
    VORN_FILL(core, kCoreTableSize, VORN_CORE_OPERATIONS)
    VORN_FILL(acroSupport, kAcroSupportTableSize, VORN_ACROSUPPORT_OPERATIONS)
    VORN_FILL(acroView, kAcroViewTableSize, VORN_ACROVIEW_OPERATIONS)
    VORN_FILL(pdModel, kPDModelTableSize, VORN_PDMODEL_OPERATIONS)
    VORN_FILL(webLink, kWebLinkTableSize, VORN_WEBLINK_OPERATIONS)
#undef VORN_FILL
#undef VORN_OPERATION
    // One blank table for each required table the plug-in never calls, in
    // the interface's order, the order Viewer::tableFor finds them in.
#define VORN_NEVER_CALLED_TABLE(member, hostName, use) \
    if ((use) == TableUse::neverCalled) others.push_back(blank(kSize));
    VORN_REQUIRED_TABLES(VORN_NEVER_CALLED_TABLE)
#undef VORN_NEVER_CALLED_TABLE
}

}  // namespace vorn::viewer
