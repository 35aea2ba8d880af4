// The items a run picks: found by what the user typed in the plug-in's
// menu, as the viewer holds it, and enabled for the document.
#pragma once

#include <vector>

#include "app/exit_status.h"
#include "app/options.h"
#include "app/session.h"

namespace vorn::app {

// Fills entries (every page item) and picks (one for each --pick, in
// order). An unknown or disabled item is said and gives its status.
ExitStatus choosePicks(Session& session, const Options& options, std::vector<MenuEntry>& entries,
                       std::vector<const MenuEntry*>& picks);

}  // namespace vorn::app
