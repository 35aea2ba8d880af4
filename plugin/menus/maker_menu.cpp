// The maker's shared submenu "Quorvelta" under "Extensions", and dividers.
//
// Whichever of the maker's plug-ins starts first creates the shared submenu
// with the web-site item; every later one finds it by its name and only
// appends to it.
#include <cstring>

#include "plugin/binding/guard.h"
#include "plugin/binding/host_calls.h"
#include "plugin/menus/menus.h"

namespace vorn::plugin {

namespace {

constexpr const char* kAcquireError = "Quorvelta Unexpected Error Acquiring Plug-In Menu";
constexpr const char* kScanError = "Quorvelta Unexpected Error Acquiring MenuItem";
constexpr const char* kCreateSubmenuError = "Quorvelta Unexpected Error Creating Quorvelta Sub-Menu";
constexpr const char* kCreateItemError = "Quorvelta Unexpected Error Creating Quorvelta Menu Item";
constexpr const char* kDividerError = "Quorvelta Unexpected Error in AddMenuDivider";

MenuItemHandle newPlainItem(const char* title, const char* name, MenuHandle submenu) {
    return view::newMenuItem(title, name, submenu, 0, 0, 0, 0, binding::extensionId);
}

}  // namespace

bool AcquireMakerSubmenu(MenuHandle& submenu) {
    MenuHandle extensions = nullptr;
    MenuItemHandle item = nullptr;
    // The scan gives back the item in hand first; the blocks that create
    // give back the item they made last. Each release is made even when an
    // earlier one raises; the first such error then goes on to the caller,
    // with the submenu slot still filled if its own release raised.
    const auto fail = [&](const char* message, bool itemFirst = true) {
        const auto giveBackItem = [&] { releaseSlot(item, view::releaseMenuItem); };
        const auto giveBackExtensions = [&] { releaseSlot(extensions, view::releaseMenu); };
        const auto giveBackSubmenu = [&] { releaseSlot(submenu, view::releaseMenu); };
        if (itemFirst) {
            releaseAll(giveBackItem, giveBackExtensions, giveBackSubmenu);
        } else {
            releaseAll(giveBackExtensions, giveBackSubmenu, giveBackItem);
        }
        view::alertNote(message);
        return false;
    };
    // Errors in calls made between the blocks go on to the caller's block;
    // the Extensions menu is given back first.
    const auto releaseExtensions = [&] { view::releaseMenu(extensions); };

    if (!guarded([&] { extensions = view::acquireMenuByName(view::menubar(), kExtensionsMenuName); })) {
        return fail(kAcquireError);
    }
    // A host without an "Extensions" menu: nothing to hang the menus in.
    if (extensions == nullptr) return fail(kAcquireError);

    std::int32_t count = 0;
    cleanupOnError([&] { count = view::menuItemCount(extensions); }, releaseExtensions);

    bool found = false;
    for (std::int32_t index = 0; index < count && !found; ++index) {
        const bool scanned = guarded([&] {
            item = view::acquireMenuItemByIndex(extensions, index);
            const char* name = core::stringFromAtom(view::menuItemName(item));
            if (name != nullptr && std::strcmp(name, kMakerMenuName) == 0) {
                submenu = view::acquireSubmenu(item);
                view::releaseMenuItem(item);
                item = nullptr;
                found = true;
            }
        });
        if (!scanned) return fail(kScanError);
        if (!found) {
            cleanupOnError([&] { view::releaseMenuItem(item); }, releaseExtensions);
            item = nullptr;
        }
    }

    if (!found) {
        if (!guarded([&] {
                submenu = view::newMenu(kMakerMenuTitle, kMakerMenuName, binding::extensionId);
                item = newPlainItem(kMakerMenuTitle, kMakerMenuName, submenu);
                view::addMenuItem(extensions, item, kAppendPosition);
                view::releaseMenuItem(item);
                item = nullptr;
            })) {
            return fail(kCreateSubmenuError, false);
        }
        if (!guarded([&] {
                item = newPlainItem(kVisitHomeTitle, kVisitHomeName, nullptr);
                view::setExecuteProc(item, &VisitHome, 0);
                view::addMenuItem(submenu, item, kAppendPosition);
                view::releaseMenuItem(item);
                item = nullptr;
            })) {
            return fail(kCreateItemError, false);
        }
    }

    view::releaseMenu(extensions);
    return true;
}

void AddMenuDivider(MenuHandle menu) {
    MenuItemHandle divider = nullptr;
    if (!guarded([&] {
            divider = newPlainItem(kDividerTitle, kDividerName, nullptr);
            view::addMenuItem(menu, divider, kAppendPosition);
        })) {
        if (divider != nullptr) view::releaseMenuItem(divider);
        view::alertNote(kDividerError);
        core::raiseError(core::currentErrorCode());
    }
    view::releaseMenuItem(divider);
}

}  // namespace vorn::plugin
