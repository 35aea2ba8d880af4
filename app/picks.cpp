// Choosing the items a run picks.
#include "app/picks.h"

namespace vorn::app {

// The items named, found in the plug-in's menu and enabled for this document.
ExitStatus choosePicks(Session& session, const Options& options, std::vector<MenuEntry>& entries,
                       std::vector<const MenuEntry*>& picks) {
    viewer::Viewer& host = session.viewer();
    entries = session.pageItems();
    for (const std::string& pick : options.picks) {
        const MenuEntry* entry = Session::findItem(entries, pick);
        if (entry == nullptr) {
            session.say("unknown item " + quoted(pick) + "; the items are:" + Session::itemList(entries));
            return kUnknownItem;
        }
        picks.push_back(entry);
    }
    for (const MenuEntry* entry : picks) {
        const bool enabled = host.isEnabled(entry->handle);
        if (*host.internalFailure() != '\0') return kSuccess;  // the caller says it
        if (!enabled) {
            session.say(quoted(entry->title) + " is disabled for " + inputName(options) +
                        " (its security settings do not allow changes)");
            return kItemDisabled;
        }
    }
    host.clearLogs();
    return kSuccess;
}

}  // namespace vorn::app
