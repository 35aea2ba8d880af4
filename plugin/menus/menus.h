// The menus the plug-in builds at start-up:
//
//   Extensions
//     Quorvelta                              shared by the maker's plug-ins
//       Visit Us On-Line for More Tools ...  made once, by whichever comes first
//       ...                                  the maker's other plug-ins
//       VORN
//         Auto-Crop Current Page
//         -
//         Bump Page to the Left (1 pt)
//         Bump Page to the Right (1 pt)
//         -
//         Trim Page Left Edge (9 pts)
//         Trim Page Right Edge (9 pts)
//         -
//         Extend Page Left Edge (9 pts)
//         Extend Page Right Edge (9 pts)
//
// The language-independent names are a contract with the maker's other
// plug-ins, which find the shared submenu by its name.
#pragma once

#include "interface/types.h"

namespace vorn::plugin {

inline constexpr const char* kExtensionsMenuName = "Extensions";
inline constexpr const char* kMakerMenuTitle = "Quorvelta";
inline constexpr const char* kMakerMenuName = "QLMT:Quorvelta";
inline constexpr const char* kVisitHomeTitle = "Visit Us On-Line for More Tools ...";
inline constexpr const char* kVisitHomeName = "QLMT:Quorvelta:VisitHome";
inline constexpr const char* kDividerTitle = "-";
inline constexpr const char* kDividerName = "QLMT:Divider";
inline constexpr const char* kPlugInMenuTitle = "VORN";
// Items are added after all present ones.
inline constexpr std::int32_t kAppendPosition = 9999;

// One page-box item of the plug-in's submenu, in menu order.
struct CommandItem {
    const char* title;
    const char* nameSuffix;  // appended to the extension name
    PageCommand command;
    bool dividerAfter;
};
inline constexpr CommandItem kCommandItems[] = {
    {"Auto-Crop Current Page", ":CropPage", CropPage, true},
    {"Bump Page to the Left (1 pt)", ":BumpPageLeft", BumpPageLeft, false},
    {"Bump Page to the Right (1 pt)", ":BumpPageRight", BumpPageRight, true},
    {"Trim Page Left Edge (9 pts)", ":TrimPageLeft", TrimPageLeft, false},
    {"Trim Page Right Edge (9 pts)", ":TrimPageRight", TrimPageRight, true},
    {"Extend Page Left Edge (9 pts)", ":ExtendPageLeft", ExtendPageLeft, false},
    {"Extend Page Right Edge (9 pts)", ":ExtendPageRight", ExtendPageRight, false},
};

// Finds the maker's shared submenu under "Extensions" by its name, or
// creates it with its web-site item. True: the slot (none on entry) holds a
// reference the caller releases. False: the failure message has been
// shown, nothing is held and the slot is none. A host error that goes on to
// the caller leaves in the slot only a reference the caller still releases.
bool AcquireMakerSubmenu(MenuHandle& submenu);

// Appends a divider to the menu. On a host error shows its message and
// raises the same error again.
void AddMenuDivider(MenuHandle menu);

// The init callback: builds the plug-in's submenu and its items. False when
// the shared submenu or the plug-in's submenu could not be made.
Bool32 HOSTCALL InitPlugIn();

// Execute procedure of the web-site item: opens the maker's web address,
// or shows it in an alert when the host cannot.
void HOSTCALL VisitHome(ClientData);

extern const char* const makerWebAddress;
extern const char* const makerAboutText;

}  // namespace vorn::plugin
