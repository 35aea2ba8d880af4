// The host's function tables as the plug-in uses them: for each operation
// its selector, name and signature, written once.
//
// Both sides are generated from these lists: the plug-in's typed wrappers
// (plugin/binding/host_calls.h) and the emulated viewer's tables, whose
// implementations must match each signature exactly. Tables only ever
// grow; a selector, once given, keeps its meaning.
//
// Raising: the frame operations (pushHandlerFrame, popHandlerFrame,
// currentErrorCode) never raise; raiseError never returns and has a list of
// its own, so that both sides can say so. Every other operation may raise a
// host error, which goes to the innermost frame.
//
// Sizes: each table the plug-in calls has a number of slots, selector 0
// included. Every selector in a list is below its table's size; the
// plug-in's wrappers and the emulated viewer's tables check it when they
// are compiled.
#pragma once

#include "interface/types.h"

namespace vorn {

// Version of the plug-in interface that this plug-in speaks.
inline constexpr std::uint32_t kHandshakeVersion = 0x20000;
// Version at which every required table is requested.
inline constexpr std::uint32_t kRequiredTableVersion = 0x40000;
// Version of the optional WebLink table.
inline constexpr std::uint32_t kWebLinkTableVersion = 1;

// Slots of the tables the plug-in calls.
inline constexpr unsigned kCoreTableSize = 256;
inline constexpr unsigned kAcroSupportTableSize = 256;
inline constexpr unsigned kAcroViewTableSize = 256;
inline constexpr unsigned kPDModelTableSize = 256;
inline constexpr unsigned kWebLinkTableSize = 256;

// How the plug-in uses a required table. It binds every one, so that it
// does not start on a host that lacks any, but calls only those with a
// list of operations below; the others it never calls, and a host that
// stands in for the viewer may leave every slot of them empty.
enum class TableUse { called, neverCalled };

// The lists are tables laid out by hand.
// clang-format off
// Core: handed over in the setup record. The operations that never return:
// the host jumps to the innermost frame instead.
#define VORN_CORE_NO_RETURN_OPERATIONS(X)                                          \
    X(1, raiseError, void(ErrorCode code))

#define VORN_CORE_OPERATIONS(X)                                                    \
    X(2, pushHandlerFrame, void(void* jumpBuffer, RestoreProc restore))            \
    X(3, popHandlerFrame, void())                                                  \
    X(4, currentErrorCode, ErrorCode())                                            \
    /* Result: an atom in the low 16 bits; the upper bits are not defined. */      \
    X(5, atomFromString, std::uint32_t(const char* name))                          \
    /* Argument: an atom, zero-extended. Result: read only, never freed. */        \
    X(7, stringFromAtom, const char*(std::uint32_t atom))                          \
    X(8, makeCallback, Callback(ExtensionId extension, HostOperation procedure))   \
    /* Arguments: a name atom, zero-extended; a version. Result: none if the */    \
    /* host has no such table at that version. */                                  \
    X(10, getTable, HostTable(std::uint32_t nameAtom, std::uint32_t version))

#define VORN_ACROSUPPORT_OPERATIONS(X) \
    X(57, isTableValid, Bool16(HostTable table))

// AcroView: the viewer. Handles given back by activeDocument, menubar,
// documentOfView, pageViewOf and pageOfView are borrowed and never released.
#define VORN_ACROVIEW_OPERATIONS(X)                                                \
    X(4, alert,                                                                    \
      std::int32_t(std::int32_t icon, const char* message, const char* button1,    \
                   const char* button2, const char* button3, std::int32_t beep))   \
    X(5, alertNote, void(const char* message))                                     \
    X(12, activeDocument, DocViewHandle())                                         \
    X(16, menubar, MenuBarHandle())                                                \
    X(48, documentOfView, DocumentHandle(DocViewHandle view))                      \
    X(49, pageViewOf, PageViewHandle(DocViewHandle view))                          \
    /* Result: a reference, released with releaseMenu; none if not found. */      \
    X(71, acquireMenuByName, MenuHandle(MenuBarHandle bar, const char* name))      \
    /* Result: a reference, released with releaseMenu. */                         \
    X(78, newMenu, MenuHandle(const char* title, const char* name, ExtensionId owner)) \
    X(80, releaseMenu, void(MenuHandle menu))                                      \
    X(84, menuItemCount, std::int32_t(MenuHandle menu))                            \
    /* Result: a reference, released with releaseMenuItem. */                     \
    X(85, acquireMenuItemByIndex, MenuItemHandle(MenuHandle menu, std::int32_t index)) \
    /* The menu keeps a reference of its own to the item. */                      \
    X(89, addMenuItem, void(MenuHandle menu, MenuItemHandle item, std::int32_t position)) \
    /* Result: a reference, released with releaseMenuItem. The item keeps a */    \
    /* reference of its own to the submenu. */                                     \
    X(90, newMenuItem,                                                             \
      MenuItemHandle(const char* title, const char* name, MenuHandle submenu,      \
                     std::int32_t shortcut, std::int32_t modifiers,                \
                     std::int32_t icon, std::int32_t longMenusOnly,                \
                     ExtensionId owner))                                           \
    X(92, releaseMenuItem, void(MenuItemHandle item))                              \
    X(94, menuItemName, Atom(MenuItemHandle item))                                 \
    X(99, setExecuteProc, void(MenuItemHandle item, ExecuteProc proc, ClientData data)) \
    X(100, setComputeEnabledProc,                                                  \
      void(MenuItemHandle item, ComputeEnabledProc proc, ClientData data))         \
    /* Result: a reference, released with releaseMenu. */                         \
    X(102, acquireSubmenu, MenuHandle(MenuItemHandle item))                        \
    X(109, pageOfView, PageHandle(PageViewHandle view))                            \
    X(112, pageNumberOfView, std::int32_t(PageViewHandle view))                    \
    X(115, beginViewOperation, void(PageViewHandle view))                          \
    X(116, endViewOperation, void(PageViewHandle view))                            \
    /* A null rectangle marks the whole view. */                                   \
    X(126, invalidateView, void(PageViewHandle view, const FixedRect* area))       \
    X(127, drawViewNow, void(PageViewHandle view))                                 \
    X(160, setCursor, void(CursorHandle cursor))                                   \
    X(161, getCursor, CursorHandle())

// PDModel: the document model. Page numbers count from 0.
#define VORN_PDMODEL_OPERATIONS(X)                                                 \
    /* Handed the document before a page command works on it. The plug-in */    \
    /* does not read the result and depends on nothing the call does. */         \
    X(83, passDocumentIgnoringResult, std::int32_t(DocumentHandle document))       \
    /* Result: a reference, released with releasePage. */                         \
    X(84, acquirePage, PageHandle(DocumentHandle document, std::int32_t page))     \
    X(114, documentPermissions, std::uint32_t(DocumentHandle document))            \
    X(138, releasePage, void(PageHandle page))                                     \
    X(144, mediaBox, void(PageHandle page, FixedRect* box))                        \
    X(146, cropBox, void(PageHandle page, FixedRect* box))                         \
    X(147, setCropBox, void(PageHandle page, FixedRect box))                       \
    /* The bounding box of the page's marks, in the media box's space. */         \
    X(148, contentsBoundingBox, void(PageHandle page, FixedRect* box))

// WebLink: optional, version 1.
#define VORN_WEBLINK_OPERATIONS(X) \
    /* Result: nonzero in the low 16 bits when the address was opened. */         \
    X(7, openWebLink, std::uint32_t(const void* context, const char* address, const void* options))

// The tables the plug-in binds, with the names the host knows them by and
// how the plug-in uses them. The required ones are bound in this order.
#define VORN_REQUIRED_TABLES(X)                                \
    X(acroSupport, "AcroSupport", TableUse::called)            \
    X(cos, "Cos", TableUse::neverCalled)                       \
    X(pdModel, "PDModel", TableUse::called)                    \
    X(pdfEditWrite, "PDFEditWrite", TableUse::neverCalled)     \
    X(pdfEditRead, "PDFEditRead", TableUse::neverCalled)       \
    X(pdSysFont, "PDSysFont", TableUse::neverCalled)           \
    X(pagePdeContent, "PagePDEContent", TableUse::neverCalled) \
    X(acroView, "AcroView", TableUse::called)                  \
    X(win, "Win", TableUse::neverCalled)

// clang-format on

inline constexpr const char* kWebLinkTableName = "WebLink";

// Pointer type of an operation with the given signature.
template <class Signature>
struct OperationPointer;
template <class R, class... A>
struct OperationPointer<R(A...)> {
    using type = R(HOSTCALL*)(A...);
};

}  // namespace vorn
