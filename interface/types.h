// Value types shared by the plug-in and the host: fixed-point geometry,
// opaque host handles, truth values, procedure types and command codes.
//
// Every type here has the size and layout the host's 32-bit interface
// expects; the layout checks at the end hold on the 32-bit Windows build.
#pragma once

#include <cstdint>

// Calling convention of every host operation and of every procedure the
// plug-in hands to the host.
#if defined(_WIN32) && !defined(_WIN64)
#define HOSTCALL __cdecl
#else
#define HOSTCALL
#endif

namespace vorn {

// Signed 16.16 fixed point, in PDF points: 1 pt is 0x10000.
using Fixed = std::int32_t;
inline constexpr Fixed kFixedOne = 0x10000;

// A rectangle in PDF user space (y grows upwards), in this field order.
struct FixedRect {
    Fixed left;
    Fixed top;
    Fixed right;
    Fixed bottom;
    friend bool operator==(const FixedRect&, const FixedRect&) = default;
};

// Truth values: 1 is true, 0 is false.
using Bool16 = std::uint16_t;
using Bool32 = std::uint32_t;

// A host atom is 16 bits wide; the host may hand back wider values, of
// which only the low 16 bits count.
using Atom = std::uint16_t;
constexpr Atom atomBits(std::uint32_t raw) { return static_cast<Atom>(raw & 0xFFFFu); }

// Opaque host handles. Only the host interprets them; null is 0.
struct DocViewObject;
struct DocumentObject;
struct PageViewObject;
struct PageObject;
struct MenuBarObject;
struct MenuObject;
struct MenuItemObject;
struct CursorObject;
using DocViewHandle = DocViewObject*;
using DocumentHandle = DocumentObject*;
using PageViewHandle = PageViewObject*;
using PageHandle = PageObject*;
using MenuBarHandle = MenuBarObject*;
using MenuHandle = MenuObject*;
using MenuItemHandle = MenuItemObject*;
using CursorHandle = CursorObject*;

// A host function table: operation addresses indexed by selector.
using HostOperation = void(HOSTCALL*)();
using HostTable = const HostOperation*;

// 32-bit value the host hands out for a procedure (makeCallback); the host
// calls the procedure through it.
using Callback = std::uint32_t;

// Client data carried by a menu item's procedures.
using ClientData = std::uint32_t;

using ExecuteProc = void(HOSTCALL*)(ClientData);
using ComputeEnabledProc = Bool32(HOSTCALL*)(ClientData);

// Restore procedure of an exception frame: the host calls it with the jump
// buffer's address when an error is raised while the frame is innermost.
using RestoreProc = void(HOSTCALL*)(void* jumpBuffer);

using ExtensionId = std::uint32_t;
using ErrorCode = std::int32_t;

// Command code carried as client data by each page-box menu item.
enum PageCommand : ClientData {
    CropPage = 0,
    BumpPageLeft = 1,
    BumpPageRight = 2,
    TrimPageLeft = 3,
    TrimPageRight = 4,
    ExtendPageLeft = 5,
    ExtendPageRight = 6,
};

// Permission bit the page-box items require of a document.
inline constexpr std::uint32_t kPermissionModify = 8;

static_assert(sizeof(FixedRect) == 16);
static_assert(sizeof(Fixed) == 4 && sizeof(Callback) == 4 && sizeof(ClientData) == 4);
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(void*) == 4 && sizeof(HostTable) == 4 && sizeof(PageHandle) == 4);
#endif

}  // namespace vorn
