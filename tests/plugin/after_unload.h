// The plug-in after UnloadPlugIn, as the host may still find it: its menus
// stay in the host, which goes on asking their compute-enabled and execute
// procedures, and may call the start-up callbacks again. Shared by the
// GoogleTest suites (the plug-in linked in and the built module) and the
// Windows test host, so that each module is held to the same answers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugin/menus/menus.h"
#include "tests/plugin/command_cases.h"
#include "tests/plugin/findings.h"
#include "tests/plugin/sweep_runs.h"
#include "viewer/loader.h"
#include "viewer/memory_document.h"

namespace vorn::plugin::after_unload {

using findings::Findings;
using findings::noteUnequal;
using findings::noteUnless;

// Unloads the plug-in that the session started in the viewer (no document
// open), then asks one of its items whether it is enabled, on a document
// that forbids changes and on one that allows them, picks it, picks
// another with a host call failing, and calls the table-import and init
// callbacks again. Lists what went wrong: each must answer as it does
// before unload, and nothing may be left held, open or misused.
inline Findings afterUnloadFindings(viewer::Viewer& host, const viewer::PlugInSession& session) {
    Findings out;
    host.clearLogs();
    if (!noteUnless(out, viewer::unloadPlugIn(host, session), "UnloadPlugIn did not answer 1")) return out;
    const MenuItemHandle crop = host.findItemByName(std::string(kExtensionName) + ":CropPage");
    const MenuItemHandle trim = host.findItemByName(std::string(kExtensionName) + ":TrimPageLeft");
    if (!noteUnless(out, crop != nullptr && trim != nullptr, "the plug-in's items are gone after unload")) return out;

    const command_cases::AutoCropCase& autoCrop = command_cases::kAutoCropCases[0];
    const viewer::MemoryPage page{autoCrop.media, command_cases::kAutoCropStartCrop, autoCrop.contents};
    host.openDocument(std::make_shared<viewer::MemoryDocument>(std::vector<viewer::MemoryPage>{page},
                                                               ~kPermissionModify));
    noteUnequal(out, "enabled on a document that forbids changes", host.isEnabled(crop), false);
    host.closeAllDocuments();
    auto document = std::make_shared<viewer::MemoryDocument>(std::vector<viewer::MemoryPage>{page});
    host.openDocument(document);
    noteUnequal(out, "enabled on a document that allows changes", host.isEnabled(crop), true);

    noteUnless(out, host.pick(crop), "Auto-Crop could not be picked");
    noteUnequal(out, "crop box after Auto-Crop", document->page(0).crop, autoCrop.expected);
    noteUnequal(out, "messages after Auto-Crop", host.alerts(), std::vector<std::string>{});

    host.failOperation("cropBox");
    noteUnless(out, host.pick(trim), "Trim could not be picked");
    noteUnequal(out, "crop box after a failing Trim", document->page(0).crop, autoCrop.expected);
    noteUnequal(out, "messages after a failing Trim", host.alerts(),
                std::vector<std::string>{sweep_runs::kCommandError});
    noteUnequal(out, "errors let through to the viewer", host.escapedErrors().size(), std::size_t{0});

    const auto import = reinterpret_cast<LifecycleProc>(host.procedureOf(session.handshake.importTables));
    const auto init = reinterpret_cast<LifecycleProc>(host.procedureOf(session.handshake.init));
    if (noteUnless(out, import != nullptr && init != nullptr, "no import or init callback")) {
        Bool32 imported = 0;
        Bool32 initialised = 0;
        noteUnless(out, host.callPlugIn([&] { imported = import(); }), "ImportOptionalTables let an error through");
        noteUnless(out, host.callPlugIn([&] { initialised = init(); }), "InitPlugIn let an error through");
        noteUnequal(out, "ImportOptionalTables after unload", imported, Bool32{1});
        noteUnequal(out, "InitPlugIn after unload", initialised, Bool32{1});
    }

    noteUnequal(out, "violations", host.violations(), std::vector<std::string>{});
    noteUnequal(out, "frames left pushed", host.frameDepth(), 0);
    noteUnequal(out, "view operations left open", host.viewOperationDepth(), 0);
    noteUnequal(out, "menu references held", host.heldMenuReferences(), 0);
    noteUnequal(out, "page references held", host.heldPageReferences(), 0);
    return out;
}

}  // namespace vorn::plugin::after_unload
