// The fault sweeps' runs and their checker, shared by the GoogleTest
// suites and the Windows test host: what one run records, the runs where
// both do the same thing (the init callback with its n-th host call
// failing, the outcome of a command), and one checker per kind of run that
// lists what is wrong with it: frames balanced, handles given back, the
// messages, the crop box.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin/menus/menus.h"
#include "tests/plugin/findings.h"
#include "tests/plugin/menu_cases.h"
#include "viewer/loader.h"
#include "viewer/memory_document.h"

namespace vorn::plugin::sweep_runs {

using findings::Findings;
using findings::noteUnequal;
using findings::noteUnless;
using menu_cases::Stretch;

// One run of the init callback.
struct InitRun {
    bool started = false;
    std::string startError;
    std::vector<std::string> calls;      // host calls that can fail, in order
    std::vector<std::string> arguments;  // each one's arguments, as the viewer prints them
    // Calls (from 1) that an injected fault failed: the failAt-th, and with
    // releaseFailsToo the first release after it; 0 for none.
    std::size_t firstFault = 0;
    std::size_t secondFault = 0;
    std::vector<std::string> alerts;
    Bool32 result = 0;
    bool escaped = false;
    bool faulted = false;
    std::string faultOperation;
    int heldReferences = 0;
    int frameDepth = 0;
    std::vector<std::string> violations;
};

// What else fails in a run besides its failAt-th call.
enum class AlsoFails { nothing, firstMessage, firstRelease };

// Starts the plug-in without its callbacks, on an empty "Extensions" menu or
// one that holds another item and then the shared submenu, runs the
// table import, then the init callback with the failAt-th host call
// failing (none for 0), and after it, as told, the first message or the
// first release of a menu or item.
inline InitRun runInit(PlugInMainProc entry, bool sharedExists, int failAt, AlsoFails alsoFails = AlsoFails::nothing) {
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

    host.beforeCall = [&](const std::string& operation) {
        run.calls.push_back(operation);
        run.arguments.push_back(host.calls().back().arguments);
        // Armed just before the call, which then fails.
        if (alsoFails == AlsoFails::firstRelease && run.secondFault == 0 && host.faultRaised() &&
            operation.rfind("release", 0) == 0) {
            run.secondFault = run.calls.size();
            host.alsoFailOperation(operation);
        }
    };
    if (failAt > 0) host.failCall(failAt);
    if (failAt > 0 && alsoFails == AlsoFails::firstMessage) host.alsoFailOperation("alertNote");
    run.escaped = !host.callPlugIn([&] { run.result = init(); });
    host.beforeCall = nullptr;
    run.alerts = host.alerts();
    run.faulted = host.faultRaised();
    run.faultOperation = host.faultOperation();
    if (run.faulted) run.firstFault = static_cast<std::size_t>(failAt);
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
    int heldMenus = 0;
    int onScreenReleases = 0;
    int frameDepth = 0;
    int openViewOperations = 0;
    std::vector<std::string> violations;
    // A command routine called directly: its result, none when it did not
    // return. Through the dispatcher there is none.
    std::optional<Bool16> routineResult;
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
    run.heldMenus = host.heldMenuReferences();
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

// ----- The checker ----------------------------------------------------------

// A run of a command with no fault: nothing shown, held, left open or
// misused, the command's own block found, and a routine called directly
// ran to its end.
inline Findings cleanCommandRunFindings(const CommandRun& clean, bool throughDispatcher) {
    Findings out;
    noteUnequal(out, "messages", clean.alerts, std::vector<std::string>{});
    noteUnequal(out, "violations", clean.violations, std::vector<std::string>{});
    noteUnequal(out, "errors let through", clean.escaped, std::size_t{0});
    noteUnequal(out, "frames left pushed", clean.frameDepth, 0);
    noteUnequal(out, "view operations left open", clean.openViewOperations, 0);
    noteUnequal(out, "pages held", clean.heldPages, 0);
    noteUnequal(out, "menu references held", clean.heldMenus, 0);
    noteUnequal(out, "releases of the page on screen", clean.onScreenReleases, 0);
    const CommandBlock block = commandBlock(clean.calls, throughDispatcher);
    noteUnless(out, block.start > 0 && block.end > block.start, "no block of the command's own in the calls");
    if (!throughDispatcher) noteUnequal(out, "routine's result", clean.routineResult, std::optional<Bool16>(1));
    return out;
}

// A run of a command whose call i (from 1) failed, and with messageFailsToo
// the message that failure brought, against the clean run: the same call
// failed; frames balanced, no view operation left open; every page the
// command acquired given back once (but for a release that failed) and the
// page on screen never; the messages and the errors let through; the crop
// box as it was before the failing call; a routine called directly gives 0
// unless the error went on.
inline Findings commandRunFindings(const CommandRun& run, const CommandRun& clean, std::size_t i,
                                   bool throughDispatcher, bool messageFailsToo) {
    Findings out;
    if (!noteUnless(out, i >= 1 && i <= clean.calls.size(),
                    "call " + std::to_string(i) + " failed, beyond the clean run's " +
                        std::to_string(clean.calls.size()) + " calls")) {
        return out;
    }
    noteUnequal(out, "failed operation", run.faultOperation, clean.calls[i - 1]);
    noteUnequal(out, "violations", run.violations, std::vector<std::string>{});
    noteUnequal(out, "frames left pushed", run.frameDepth, 0);
    noteUnequal(out, "view operations left open", run.openViewOperations, 0);
    // A failed release gives nothing back; every other path does.
    noteUnequal(out, "pages held", run.heldPages, run.faultOperation == "releasePage" ? 1 : 0);
    noteUnequal(out, "menu references held", run.heldMenus, 0);
    noteUnequal(out, "releases of the page on screen", run.onScreenReleases, 0);
    noteUnequal(out, "crop box", run.crop, clean.cropBefore[i - 1]);

    CommandOutcome expected = expectedOutcome(i, commandBlock(clean.calls, throughDispatcher), throughDispatcher);
    if (messageFailsToo) expected = whenTheMessageFailsToo(expected, throughDispatcher);
    noteUnequal(out, "messages", run.alerts, expected.alerts);
    noteUnequal(out, "errors let through", run.escaped, expected.escaped);
    if (!throughDispatcher) {
        noteUnequal(out, "routine's result", run.routineResult,
                    expected.escaped == 0 ? std::optional<Bool16>(0) : std::nullopt);
    }
    return out;
}

// A run of the init callback with no fault: the calls of its stretches, in
// order, and a finished start with nothing shown or held.
inline Findings cleanInitRunFindings(const InitRun& clean, const std::vector<std::string>& expectedCalls) {
    Findings out;
    noteUnequal(out, "calls", clean.calls, expectedCalls);
    noteUnequal(out, "result", clean.result, Bool32{1});
    noteUnequal(out, "messages", clean.alerts, std::vector<std::string>{});
    noteUnequal(out, "error let through", clean.escaped, false);
    noteUnequal(out, "violations", clean.violations, std::vector<std::string>{});
    noteUnequal(out, "frames left pushed", clean.frameDepth, 0);
    noteUnequal(out, "menu references held", clean.heldReferences, 0);
    return out;
}

// A run of the init callback whose failing call lies in a stretch, and with
// messageFailsToo its first message too: frames balanced, the stretch's
// messages, result and escape, and every menu reference given back but the
// one whose release failed between blocks.
inline Findings initRunFindings(const InitRun& run, const Stretch& stretch, bool messageFailsToo) {
    const Stretch expected = messageFailsToo ? menu_cases::whenTheFirstMessageFailsToo(stretch) : stretch;
    Findings out;
    noteUnequal(out, "violations", run.violations, std::vector<std::string>{});
    noteUnequal(out, "frames left pushed", run.frameDepth, 0);
    noteUnequal(out, "messages", run.alerts, expected.messages);
    noteUnequal(out, "error let through", run.escaped, expected.escapes);
    if (!expected.escapes) noteUnequal(out, "result", run.result, expected.result);
    noteUnequal(out, "menu references held", run.heldReferences, expected.betweenBlocks ? 1 : 0);
    return out;
}

// References a run must still hold: one for each release that failed and
// was not made again later with the same handle.
inline int referencesLeftByFailedReleases(const InitRun& run) {
    int left = 0;
    for (const std::size_t failed : {run.firstFault, run.secondFault}) {
        if (failed == 0 || run.calls[failed - 1].rfind("release", 0) != 0) continue;
        bool madeAgain = false;
        for (std::size_t later = failed; later < run.calls.size(); ++later) {
            madeAgain = madeAgain || (run.calls[later] == run.calls[failed - 1] &&
                                      run.arguments[later] == run.arguments[failed - 1]);
        }
        left += madeAgain ? 0 : 1;
    }
    return left;
}

// A run of the init callback whose failing call is followed by a failing
// release: frames balanced, and every menu reference given back but those
// whose release failed and was not made again. An error path that gives
// back several references makes each release even when one raises.
inline Findings initRunWithFailedReleaseFindings(const InitRun& run) {
    Findings out;
    noteUnequal(out, "violations", run.violations, std::vector<std::string>{});
    noteUnequal(out, "frames left pushed", run.frameDepth, 0);
    noteUnequal(out, "menu references held", run.heldReferences, referencesLeftByFailedReleases(run));
    return out;
}

}  // namespace vorn::plugin::sweep_runs
