// The init callback's expected outcomes as tables: the finished menu tree
// and, stretch by stretch, how a failure of each host call ends. The
// GoogleTest suite (tests/plugin/menus_test.cpp) and the Windows test host
// (tests/windows/win_host.cpp) both check against them.
#pragma once

#include <string>
#include <vector>

#include "interface/types.h"
#include "plugin/menus/menus.h"

namespace vorn::plugin::menu_cases {

inline const char* const kFinishedTree =
    "File  [File]\n"
    "Extensions  [Extensions]\n"
    "  Quorvelta  [QLMT:Quorvelta]\n"
    "    Visit Us On-Line for More Tools ...  [QLMT:Quorvelta:VisitHome]  enabled\n"
    "    VORN  [QLMT:Quorvelta:VORN]\n"
    "      Auto-Crop Current Page  [QLMT:Quorvelta:VORN:CropPage]  enabled\n"
    "      -  [QLMT:Divider]  enabled\n"
    "      Bump Page to the Left (1 pt)  [QLMT:Quorvelta:VORN:BumpPageLeft]  enabled\n"
    "      Bump Page to the Right (1 pt)  [QLMT:Quorvelta:VORN:BumpPageRight]  enabled\n"
    "      -  [QLMT:Divider]  enabled\n"
    "      Trim Page Left Edge (9 pts)  [QLMT:Quorvelta:VORN:TrimPageLeft]  enabled\n"
    "      Trim Page Right Edge (9 pts)  [QLMT:Quorvelta:VORN:TrimPageRight]  enabled\n"
    "      -  [QLMT:Divider]  enabled\n"
    "      Extend Page Left Edge (9 pts)  [QLMT:Quorvelta:VORN:ExtendPageLeft]  enabled\n"
    "      Extend Page Right Edge (9 pts)  [QLMT:Quorvelta:VORN:ExtendPageRight]  enabled\n";

inline constexpr const char* kAcquireError = "Quorvelta Unexpected Error Acquiring Plug-In Menu";
inline constexpr const char* kScanError = "Quorvelta Unexpected Error Acquiring MenuItem";
inline constexpr const char* kCreateSubmenuError = "Quorvelta Unexpected Error Creating Quorvelta Sub-Menu";
inline constexpr const char* kCreateItemError = "Quorvelta Unexpected Error Creating Quorvelta Menu Item";
inline constexpr const char* kDividerError = "Quorvelta Unexpected Error in AddMenuDivider";
inline constexpr const char* kVornSubmenuError = "Vorn Unexpected Error Creating Vorn Sub-Menu";
inline constexpr const char* kVornItemError = "Vorn Unexpected Error Creating Menu Item";

// A stretch of the init callback's host calls and how a failure in any of
// them ends: the messages, the result, and whether the error goes on to
// the viewer. A release that fails inside a block is made again by the
// block's error path; one made between blocks leaves its reference held.
struct Stretch {
    std::vector<std::string> calls;
    std::vector<std::string> messages;
    Bool32 result;
    bool escapes;
    bool betweenBlocks = false;
};

// With an empty "Extensions" menu, or one that holds another item and
// then the shared submenu.
inline std::vector<Stretch> initStretches(bool sharedExists) {
    std::vector<Stretch> s = {
        {{"menubar", "acquireMenuByName"}, {kAcquireError}, 0, false},
        {{"menuItemCount"}, {kVornSubmenuError}, 0, false},
    };
    if (sharedExists) {
        s.push_back({{"acquireMenuItemByIndex", "menuItemName", "stringFromAtom"}, {kScanError}, 0, false});
        s.push_back({{"releaseMenuItem"}, {kVornSubmenuError}, 0, false, true});
        s.push_back({{"acquireMenuItemByIndex", "menuItemName", "stringFromAtom", "acquireSubmenu", "releaseMenuItem"},
                     {kScanError},
                     0,
                     false});
    } else {
        s.push_back({{"newMenu", "newMenuItem", "addMenuItem", "releaseMenuItem"}, {kCreateSubmenuError}, 0, false});
        s.push_back(
            {{"newMenuItem", "setExecuteProc", "addMenuItem", "releaseMenuItem"}, {kCreateItemError}, 0, false});
    }
    s.push_back({{"releaseMenu"}, {kVornSubmenuError}, 0, false, true});
    s.push_back({{"newMenu", "newMenuItem", "addMenuItem", "releaseMenuItem"}, {kVornSubmenuError}, 0, false});
    s.push_back({{"releaseMenu"}, {}, 0, true, true});
    for (const CommandItem& row : kCommandItems) {
        s.push_back({{"newMenuItem", "setExecuteProc", "setComputeEnabledProc", "addMenuItem", "releaseMenuItem"},
                     {kVornItemError},
                     1,
                     false});
        if (row.dividerAfter) {
            s.push_back({{"newMenuItem", "addMenuItem"}, {kDividerError, kVornItemError}, 1, false});
            s.push_back({{"releaseMenuItem"}, {kVornItemError}, 1, false, true});
        }
    }
    s.push_back({{"releaseMenu"}, {}, 0, true, true});
    return s;
}

// How a failure ends when the first message it brings cannot be shown
// either. The maker's submenu shows its messages inside the init callback's
// first block, whose own message follows; a divider shows its message
// inside the items block, whose message follows; the init callback's own
// messages have no block around them, so their error goes on to the viewer.
// Nothing more is held than with the one failure.
inline Stretch whenTheFirstMessageFailsToo(Stretch s) {
    if (s.messages.empty()) return s;
    const std::string first = s.messages.front();
    if (first == kVornSubmenuError || first == kVornItemError) {
        s.messages = {};
        s.escapes = true;
    } else if (first == kDividerError) {
        s.messages = {kVornItemError};
        s.result = 1;
    } else {
        s.messages = {kVornSubmenuError};
        s.result = 0;
    }
    return s;
}

// The stretches' calls in order, each with its stretch.
struct CallsOfStretches {
    std::vector<std::string> calls;
    std::vector<const Stretch*> stretchOfCall;
};
inline CallsOfStretches callsOf(const std::vector<Stretch>& stretches) {
    CallsOfStretches out;
    for (const Stretch& s : stretches) {
        for (const std::string& call : s.calls) {
            out.calls.push_back(call);
            out.stretchOfCall.push_back(&s);
        }
    }
    return out;
}

}  // namespace vorn::plugin::menu_cases
