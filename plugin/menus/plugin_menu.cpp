// The init callback: hangs the plug-in's submenu "VORN" in the maker's
// shared submenu and fills it with the seven page-box items and three
// dividers. When it returns, by any path, the plug-in holds no menu handle:
// the host keeps the menus, and the items' procedures find what they need
// through the host when they are called.
#include <cstring>

#include "interface/records.h"
#include "plugin/binding/guard.h"
#include "plugin/binding/host_calls.h"
#include "plugin/commands/commands.h"
#include "plugin/menus/menus.h"

namespace vorn::plugin {

namespace {

constexpr const char* kSubmenuError = "Vorn Unexpected Error Creating Vorn Sub-Menu";
constexpr const char* kItemError = "Vorn Unexpected Error Creating Menu Item";

}  // namespace

Bool32 HOSTCALL InitPlugIn() {
    MenuHandle shared = nullptr;
    MenuHandle own = nullptr;
    MenuItemHandle item = nullptr;

    bool haveShared = true;
    const bool built = guarded([&] {
        if (!AcquireMakerSubmenu(shared)) {
            haveShared = false;
            return;
        }
        own = view::newMenu(kPlugInMenuTitle, kExtensionName, binding::extensionId);
        item = view::newMenuItem(kPlugInMenuTitle, kExtensionName, own, 0, 0, 0, 0, binding::extensionId);
        view::addMenuItem(shared, item, kAppendPosition);
        view::releaseMenuItem(item);
        item = nullptr;
    });
    if (!haveShared) return 0;
    if (!built) {
        // All three are given back even when one release raises; that
        // error then goes on to the viewer.
        releaseAll([&] { releaseSlot(shared, view::releaseMenu); }, [&] { releaseSlot(item, view::releaseMenuItem); },
                   [&] { releaseSlot(own, view::releaseMenu); });
        view::alertNote(kSubmenuError);
        return 0;
    }
    cleanupOnError([&] { view::releaseMenu(shared); }, [&] { view::releaseMenu(own); });

    // Item names are built in one buffer: the extension name and a suffix.
    char name[256];
    std::memset(name, 0, sizeof name);
    const bool itemsBuilt = guarded([&] {
        for (const CommandItem& row : kCommandItems) {
            std::strcpy(name, kExtensionName);
            std::strcat(name, row.nameSuffix);
            item = view::newMenuItem(row.title, name, nullptr, 0, 0, 0, 0, binding::extensionId);
            view::setExecuteProc(item, &menuSelection, row.command);
            view::setComputeEnabledProc(item, &menuEnabled, kPermissionModify);
            view::addMenuItem(own, item, kAppendPosition);
            view::releaseMenuItem(item);
            item = nullptr;
            if (row.dividerAfter) AddMenuDivider(own);
        }
    });
    if (!itemsBuilt) {
        // Should the item's release or the message fail, the submenu is
        // still given back.
        cleanupOnError([&] { releaseSlot(item, view::releaseMenuItem); }, [&] { view::releaseMenu(own); });
        cleanupOnError([&] { view::alertNote(kItemError); }, [&] { view::releaseMenu(own); });
    }
    view::releaseMenu(own);
    return 1;
}

}  // namespace vorn::plugin
