// What one run of a fault sweep records, and the runs themselves where the
// GoogleTest suites and the Windows test host do the same thing: the init
// callback with its n-th host call failing, and the outcome of a command.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "plugin/menus/menus.h"
#include "viewer/loader.h"
#include "viewer/memory_document.h"

namespace vorn::sweep_runs {

// One run of the init callback.
struct InitRun {
    bool started = false;
    std::string startError;
    std::vector<std::string> calls;
    std::vector<std::string> alerts;
    Bool32 result = 0;
    bool escaped = false;
    bool faulted = false;
    std::string faultOperation;
    int heldReferences = 0;
    int frameDepth = 0;
    std::vector<std::string> violations;
};

// Starts the plug-in without its callbacks, on an empty "Extensions" menu or
// one that holds another item and then the shared submenu, runs the
// table import, then the init callback with the failAt-th host call
// failing (none for 0), and with messageFailsToo the first message after it.
inline InitRun runInit(PlugInMainProc entry, bool sharedExists, int failAt, bool messageFailsToo = false) {
    InitRun run;
    viewer::Viewer host;
    if (sharedExists) {
        host.addForeignItem(host.extensionsMenu(), "Other", std::string("QLMT:Other"));
        const MenuHandle shared = host.addForeignMenu(kMakerMenuTitle, kMakerMenuName);
        host.addForeignItem(shared, kVisitHomeTitle, std::string(kVisitHomeName));
        host.addForeignItem(host.extensionsMenu(), kMakerMenuTitle, std::string(kMakerMenuName), shared);
    }
    viewer::PlugInSession session;
    if (!viewer::startPlugIn(host, entry, {kHandshakeVersion, false}, session, run.startError)) return run;
    const auto import = reinterpret_cast<LifecycleProc>(host.procedureOf(session.handshake.importTables));
    const auto init = reinterpret_cast<LifecycleProc>(host.procedureOf(session.handshake.init));
    if (import == nullptr || init == nullptr) {
        run.startError = "no import or init callback";
        return run;
    }
    run.started = true;
    host.callPlugIn([&] { import(); });
    host.clearLogs();

    host.beforeCall = [&](const std::string& operation) { run.calls.push_back(operation); };
    if (failAt > 0) host.failCall(failAt);
    if (failAt > 0 && messageFailsToo) host.alsoFailOperation("alertNote");
    run.escaped = !host.callPlugIn([&] { run.result = init(); });
    host.beforeCall = nullptr;
    run.alerts = host.alerts();
    run.faulted = host.faultRaised();
    run.faultOperation = host.faultOperation();
    run.heldReferences = host.heldMenuReferences();
    run.frameDepth = host.frameDepth();
    run.violations = host.violations();
    return run;
}

// One run of a command.
struct CommandRun {
    std::vector<std::string> calls;     // host calls that can fail, in order
    std::vector<FixedRect> cropBefore;  // the target page's crop box before each
    std::vector<std::string> alerts;
    std::size_t escaped = 0;
    FixedRect crop{};
    bool faulted = false;
    std::string faultOperation;
    int heldPages = 0;
    int onScreenReleases = 0;
    int frameDepth = 0;
    int openViewOperations = 0;
    std::vector<std::string> violations;
};

// Logs each host call of the run with the target page's crop box before it.
inline void recordCalls(viewer::Viewer& host, const std::shared_ptr<viewer::MemoryDocument>& document, int target,
                        CommandRun& run) {
    host.beforeCall = [document, target, &run](const std::string& operation) {
        run.calls.push_back(operation);
        run.cropBefore.push_back(document->page(target).crop);
    };
}

// What the viewer and the target page hold after the run.
inline void recordOutcome(viewer::Viewer& host, const viewer::MemoryDocument& document, int target, CommandRun& run) {
    host.beforeCall = nullptr;
    run.alerts = host.alerts();
    run.escaped = host.escapedErrors().size();
    run.crop = document.page(target).crop;
    run.faulted = host.faultRaised();
    run.faultOperation = host.faultOperation();
    run.heldPages = host.heldPageReferences();
    run.onScreenReleases = host.pageReleases(host.pageOnScreenHandle());
    run.frameDepth = host.frameDepth();
    run.openViewOperations = host.viewOperationDepth();
    run.violations = host.violations();
}

// Index (from 1) of the k-th call of an operation in a run, k from 1; 0
// when there is none.
inline std::size_t nth(const std::vector<std::string>& calls, const std::string& name, int k) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i] == name && --k == 0) return i + 1;
    }
    return 0;
}

inline constexpr const char* kCommandError = "Vorn Unexpected Error in AutoCropPage()";
inline constexpr const char* kSelectionError = "Vorn Unexpected Error in menuSelection";

// The command's own block in a clean run's calls, from 1: it begins at a
// read of the page number and ends at the next one, the re-read after it.
// Through the dispatcher the first read is the dispatcher's own. Both are
// 0 when the calls have no such reads.
struct CommandBlock {
    std::size_t start = 0;
    std::size_t end = 0;
};
inline CommandBlock commandBlock(const std::vector<std::string>& calls, bool throughDispatcher) {
    const int first = throughDispatcher ? 2 : 1;
    return {nth(calls, "pageNumberOfView", first), nth(calls, "pageNumberOfView", first + 1)};
}

// How a run whose call i (from 1) fails must end: the messages shown, and
// how many errors go on to the viewer.
struct CommandOutcome {
    std::vector<std::string> alerts;
    std::size_t escaped = 0;
};
inline CommandOutcome expectedOutcome(std::size_t i, const CommandBlock& block, bool throughDispatcher) {
    if (i >= block.start && i < block.end) return {{kCommandError}, 0};
    // Called directly, the routine leaves errors outside its block to its
    // caller; the dispatcher does so for the cursor it saves before its
    // own block. Both end up with the viewer.
    if (!throughDispatcher || i == 1) return {{}, 1};
    return {{kSelectionError}, 0};
}

// The same when the message that failure brings cannot be shown either:
// the command's message fails inside the dispatcher's block, whose message
// follows; any other error goes on to the viewer.
inline CommandOutcome whenTheMessageFailsToo(const CommandOutcome& outcome, bool throughDispatcher) {
    if (outcome.alerts.empty()) return outcome;
    if (outcome.alerts == std::vector<std::string>{kCommandError} && throughDispatcher) return {{kSelectionError}, 0};
    return {{}, 1};
}

}  // namespace vorn::sweep_runs
