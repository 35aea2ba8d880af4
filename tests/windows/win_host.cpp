// Test host for the 32-bit Windows build: a console program that loads the
// module file vorn.api with LoadLibrary, as the viewer does, and drives it
// through the emulated viewer. It checks
//   - the entry point: PlugInMain by name, the same procedure at ordinal 3;
//   - start-up and the finished menu tree;
//   - the menus and the start-up callbacks after unload, which must still
//     answer (tests/plugin/after_unload.h);
//   - every page command on a document in memory, against the same case
//     tables as the Linux tests (tests/plugin/command_cases.h);
//   - a fault sweep over every host call of each command and of InitPlugIn:
//     frames balanced, references given back once, the Linux messages,
//     judged by the same checker as the Linux sweeps (tests/plugin/sweep_runs.h).
//
//   vorn_win_host.exe PATH-TO-vorn.api
//
// Prints each failed check and each finding of the checker, then "N passed, M failed"; exits 1 on any
// failure. Run under Wine by ctest (tests/windows/CMakeLists.txt).
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin/menus/menus.h"
#include "tests/plugin/after_unload.h"
#include "tests/plugin/command_cases.h"
#include "tests/plugin/findings.h"
#include "tests/plugin/menu_cases.h"
#include "tests/plugin/sweep_runs.h"
#include "viewer/loader.h"
#include "viewer/memory_document.h"
#include "viewer/viewer.h"

namespace {

using namespace vorn;
using namespace vorn::plugin;
using namespace vorn::plugin::command_cases;
using namespace vorn::plugin::menu_cases;
using namespace vorn::plugin::sweep_runs;
using viewer::MemoryDocument;
using viewer::MemoryPage;

// ----- Checks ----------------------------------------------------------------

int passed = 0;
int failed = 0;
// It stays in force until the next assignment, so checks made inside helpers such as Started or
// checkClean print under whatever their caller set last. It starts out empty, and a failed load in
// main is printed without a context.
std::string context;  // what the checks at hand are about, printed with a failure

// Every check ends up here and moves exactly one of the two counters. The outcome is handed back
// so that a caller can stop before using what failed, as in "if (!CHECK(item != nullptr))
// continue;".
bool check(bool ok, const std::string& what, int line) {
    if (ok) {
        ++passed;
        return true;
    }
    ++failed;
    std::printf("win_host.cpp:%d: %s%s%s\n", line, context.c_str(), context.empty() ? "" : ": ", what.c_str());
    return false;
}

template <class Got, class Expected>
bool checkEqual(const Got& got, const Expected& expected, const char* what, int line) {
    // The texts of the two values are built only on a mismatch, yet both types need a
    // findings::text that takes them, since the line below is compiled for each pair of types.
    if (got == expected) return check(true, what, line);
    return check(false, std::string(what) + ": got " + findings::text(got) + ", expected " + findings::text(expected),
                 line);
}

// A run the shared checker judged: each finding is a failure; none, a pass.
bool checkFindings(const findings::Findings& found, int line) {
    for (const std::string& finding : found) check(false, finding, line);
    // One pass is counted however many things the checker compared, while three findings add three
    // failures and no pass. The sweeps use the result to give up when the run without a fault is
    // already wrong.
    return found.empty() ? check(true, "", line) : false;
}

// These are macros so that __LINE__ is the line of the check itself and the checked expression
// becomes its message. A comma outside parentheses, as in a braced list of two values, would split
// the argument in two.
#define CHECK(condition) check((condition), #condition, __LINE__)
#define CHECK_EQ(got, expected) checkEqual((got), (expected), #got, __LINE__)
#define CHECK_FINDINGS(found) checkFindings((found), __LINE__)

const std::vector<std::string> kNone;

// ----- The module ------------------------------------------------------------

PlugInMainProc entry = nullptr;

// The reference points into the table, so it stays valid for the whole run. A command without a
// row gets the first row, which means the table must not be empty.
const CommandItem& itemOf(PageCommand command) {
    for (const CommandItem& item : kCommandItems) {
        if (item.command == command) return item;
    }
    return kCommandItems[0];
}

std::string itemName(PageCommand command) { return std::string(kExtensionName) + itemOf(command).nameSuffix; }

// Takes the refusal from the first move case of the command. The limit cases carry no message of
// their own and look it up here.
const char* refusalOf(PageCommand command) {
    for (const MoveCase& c : kMoveCases) {
        if (c.command == command) return c.refusal;
    }
    return "";
}

void checkEntryPoint(const viewer::ModuleFile& module) {
    context = "entry point";
    CHECK(module.entry() != nullptr);
    CHECK_EQ(module.procedureAtOrdinal(3), reinterpret_cast<void*>(module.entry()));
    // Neighbouring ordinals must resolve to nothing, so an entry point exported at the wrong
    // number, or under a second one, is noticed.
    for (unsigned ordinal : {1u, 2u, 4u}) CHECK(module.procedureAtOrdinal(ordinal) == nullptr);

    // Each pair is the version offered and the answer wanted, the lower of the offer and 0x20000:
    // 0x20001 gives 0x20000, while 0x10000 comes back unchanged. 0xFFFFFFFF also catches a signed
    // comparison, which would take it for -1 and hand it back.
    const std::pair<std::uint32_t, std::uint32_t> versions[] = {
        {0x20001, 0x20000}, {0xFFFFFFFF, 0x20000}, {0x20000, 0x20000}, {0x10000, 0x10000}};
    for (const auto& [offered, answer] : versions) {
        // Starts at a value that is none of the answers, so an entry point that returns without
        // writing one fails the check below.
        std::uint32_t answered = 0x12345678;
        SetupProc setup = nullptr;
        CHECK_EQ(module.entry()(offered, &answered, &setup, nullptr), 1u);
        CHECK_EQ(answered, answer);
        CHECK(setup != nullptr);
    }
}

// A viewer with the module started in it.
struct Started {
    // Reads the global entry, so main must have set it first. A failed start is counted here once
    // and leaves started false, which each user tests before going on.
    Started() {
        started = viewer::startPlugIn(host, entry, {}, session, error);
        if (!check(started, "start-up: " + error, __LINE__)) return;
        // Start-up makes host calls of its own; the checks that follow should see only what comes
        // after it.
        host.clearLogs();
    }

    // The caller keeps a pointer to the document the viewer works on, and reads the crop box from
    // it after a command. The default sets every permission bit; ~kPermissionModify clears just
    // the one that page changes need.
    std::shared_ptr<MemoryDocument> open(std::vector<MemoryPage> pages, std::uint32_t permissions = 0xFFFFFFFFu) {
        auto document = std::make_shared<MemoryDocument>(std::move(pages), permissions);
        host.openDocument(document, 0);
        return document;
    }

    // Picks the command's item as a user would; false when it was disabled.
    bool pick(PageCommand command) { return host.pick(host.findItemByName(itemName(command))); }

    // Nothing held, nothing left pushed, no misuse.
    void checkClean() {
        CHECK_EQ(host.violations(), kNone);
        CHECK_EQ(host.frameDepth(), 0);
        CHECK_EQ(host.viewOperationDepth(), 0);
        CHECK_EQ(host.heldMenuReferences(), 0);
        CHECK_EQ(host.heldPageReferences(), 0);
    }

    // Members are destroyed in reverse order, so the session goes before the viewer it was started
    // in.
    viewer::Viewer host;
    viewer::PlugInSession session;
    std::string error;
    bool started = false;
};

// ----- Start-up and menus --------------------------------------------------

void checkStartupAndMenus() {
    context = "start-up";
    Started s;
    if (!s.started) return;
    CHECK_EQ(s.session.answeredVersion, kHandshakeVersion);
    CHECK_EQ(s.session.initResult, 1u);
    // A missing atom shows up as "(no atom)" in the failure text instead of ending the program
    // with an exception.
    CHECK_EQ(s.host.atomName(s.session.handshake.extensionName).value_or("(no atom)"), std::string(kExtensionName));
    CHECK_EQ(s.session.handshake.exportTables, 0u);

    context = "menus";
    // This is one page, not three: the rectangles are its media box, crop box and contents.
    s.open({{kLetter, kLetter, kLetter}});
    CHECK_EQ(s.host.menuTree(), std::string(kFinishedTree));
    CHECK_EQ(s.host.alerts(), kNone);
    for (const CommandItem& row : kCommandItems) {
        const viewer::MenuItemState* item = s.host.item(s.host.findItemByName(itemName(row.command)));
        if (!CHECK(item != nullptr)) continue;
        CHECK_EQ(item->executeData, static_cast<ClientData>(row.command));
        CHECK_EQ(item->computeEnabledData, kPermissionModify);
        CHECK(item->execute != nullptr && item->computeEnabled != nullptr);
    }

    // No document, or one that forbids changes: disabled, and a pick does nothing.
    s.host.closeAllDocuments();
    CHECK(!s.host.isEnabled(s.host.findItemByName(itemName(CropPage))));
    // The contents differ from the crop box, so a crop that ran in spite of the permission would
    // show in the page.
    auto locked = s.open({{kLetter, kLetter, pointsRect(72, 720, 540, 72)}}, ~kPermissionModify);
    CHECK(!s.pick(CropPage));
    CHECK_EQ(locked->page(0).crop, kLetter);
    s.checkClean();
    CHECK(viewer::unloadPlugIn(s.host, s.session));
}

// ----- After unload --------------------------------------------------------

// The menus stay with the host after unload and answer through the binding
// the module keeps; the table-import and init callbacks called again too.
void checkAfterUnload() {
    context = "after unload";
    Started s;
    if (!s.started) return;
    CHECK_FINDINGS(after_unload::afterUnloadFindings(s.host, s.session));
}

// ----- Commands ------------------------------------------------------------

void checkAutoCrop() {
    for (const AutoCropCase& c : kAutoCropCases) {
        context = std::string("auto-crop, ") + c.what;
        // A new viewer for each case, so no crop box, message or held reference carries over from
        // the one before.
        Started s;
        if (!s.started) return;
        auto document = s.open({{c.media, kAutoCropStartCrop, c.contents}});
        CHECK(s.pick(CropPage));
        CHECK_EQ(document->page(0).crop, c.expected);
        CHECK_EQ(s.host.alerts(), kNone);
        s.checkClean();
    }
}

void checkMoves() {
    for (const MoveCase& c : kMoveCases) {
        context = std::string("moves, ") + itemOf(c.command).title;
        Started s;
        if (!s.started) return;
        auto document = s.open({{kLetter, kMoveStartCrop, kLetter}});
        CHECK(s.pick(c.command));
        CHECK_EQ(document->page(0).crop, c.afterOne);
        // Counts from 1 because the first move is already made: with 3 allowed, two more picks
        // follow.
        for (int i = 1; i < c.allowed; ++i) s.pick(c.command);
        CHECK_EQ(document->page(0).crop, c.afterLast);
        CHECK_EQ(s.host.alerts(), kNone);

        // From here on the logs cover only the one move beyond the limit, so the counts below
        // belong to the refusal alone.
        s.host.clearLogs();
        CHECK(s.pick(c.command));
        CHECK_EQ(document->page(0).crop, c.afterLast);
        CHECK_EQ(s.host.alerts(), std::vector<std::string>{c.refusal});
        // An unchanged crop box does not prove that nothing was written, since the same box could
        // have been set again. The calls are therefore counted by name.
        int writes = 0;
        for (const std::string& name : s.host.callNames()) writes += name == "setCropBox" ? 1 : 0;
        CHECK_EQ(writes, 0);
        // A refused move still invalidates and redraws once, though it writes nothing.
        CHECK_EQ(s.host.invalidations(), 1);
        CHECK_EQ(s.host.redraws(), 1);
        s.checkClean();
    }
    for (const MoveLimitCase& c : kMoveLimitCases) {
        context = std::string("move limits, ") + c.what;
        Started s;
        if (!s.started) return;
        auto document = s.open({{kLetter, c.crop, kLetter}});
        CHECK(s.pick(c.command));
        // A limit case without an expected box is a refusal: the crop box stays as it was and the
        // command's message appears. With one, the box changes and no message may appear.
        CHECK_EQ(document->page(0).crop, c.expected.value_or(c.crop));
        CHECK_EQ(s.host.alerts(), c.expected ? kNone : std::vector<std::string>{refusalOf(c.command)});
        s.checkClean();
    }
}

// ----- Fault sweep over each command ----------------------------------------

// The command through its item's execute procedure, on the page on screen,
// with the failAt-th host call failing (none for 0), and with
// messageFailsToo the first message after it.
CommandRun runCommand(PageCommand command, int failAt, bool messageFailsToo) {
    // The run without a fault must show no message, so the page has to leave room for every
    // command to succeed.
    const MemoryPage page{kLetter, kMoveStartCrop, pointsRect(72, 720, 540, 72)};
    auto document = std::make_shared<MemoryDocument>(std::vector<MemoryPage>{page, page});
    CommandRun run;
    Started s;
    // The empty run returned here has faulted false, which ends the caller's sweep instead of
    // letting it repeat a failing start for ever.
    if (!s.started) return run;
    s.host.openDocument(document, 0);
    const viewer::MenuItemState* item = s.host.item(s.host.findItemByName(itemName(command)));
    if (!CHECK(item != nullptr && item->execute != nullptr)) return run;
    const ExecuteProc execute = item->execute;
    const ClientData data = item->executeData;
    // The item is looked up before this point, so call 1 of the run is the first one the execute
    // procedure makes, and the failing call's number matches its place in the clean run's list.
    s.host.clearLogs();

    recordCalls(s.host, document, 0, run);
    if (failAt > 0) s.host.failCall(failAt);
    if (failAt > 0 && messageFailsToo) s.host.alsoFailOperation("alertNote");
    s.host.callPlugIn([&] { execute(data); });
    // This also removes the hook set by recordCalls, which refers to the local run and must not be
    // left in place when the function returns.
    recordOutcome(s.host, *document, 0, run);
    return run;
}

void sweepCommand(PageCommand command, bool messageFailsToo) {
    const std::string name = std::string(itemOf(command).title) + (messageFailsToo ? ", message failing too" : "");
    context = "fault sweep, " + name + ", no fault";
    // The reference for the whole sweep: its calls name the operation that each n must fail, and
    // its crop boxes say what the page must hold after that failure.
    const CommandRun clean = runCommand(command, 0, false);
    if (!CHECK_FINDINGS(cleanCommandRunFindings(clean, true))) return;

    std::size_t points = 0;
    // Runs until the fault no longer finds a call to fail. With 5 calls in the clean run, n from 1
    // to 5 each fail one, n = 6 fails none and ends the loop, and points is 5.
    for (int n = 1;; ++n) {
        const CommandRun run = runCommand(command, n, messageFailsToo);
        if (!run.faulted) {
            context = "fault sweep, " + name + ", past the last call";
            // A fault set beyond the last call must leave the command to finish as the clean run
            // did.
            CHECK_EQ(run.crop, clean.crop);
            break;
        }
        ++points;
        const auto i = static_cast<std::size_t>(n);
        context = "fault sweep, " + name + ": call " + std::to_string(n) + " (" + run.faultOperation + ") fails";
        CHECK_FINDINGS(commandRunFindings(run, clean, i, true, messageFailsToo));
        // A fault beyond the clean run's calls has just been reported as a finding; without this
        // stop, a command that keeps making more calls could hold the loop for ever.
        if (i > clean.calls.size()) break;
    }
    context = "fault sweep, " + name;
    // Catches a sweep that ended early because a fault in the middle was not raised.
    CHECK_EQ(points, clean.calls.size());
    std::printf("fault sweep, %s: %s failure points\n", name.c_str(), std::to_string(points).c_str());
}

// ----- Fault sweep over InitPlugIn ------------------------------------------

InitRun runInit(bool sharedExists, int failAt, AlsoFails alsoFails = AlsoFails::nothing) {
    // Each run goes through a fresh start, and its check is counted here. A failed start leaves
    // faulted false, so the sweeps stop at it.
    InitRun run = sweep_runs::runInit(entry, sharedExists, failAt, alsoFails);
    check(run.started, "start-up: " + run.startError, __LINE__);
    return run;
}

void sweepInit(bool sharedExists, bool messageFailsToo) {
    const std::string name = std::string("InitPlugIn ") +
                             (sharedExists ? "joining the shared submenu" : "creating it") +
                             (messageFailsToo ? ", first message failing too" : "");
    // Kept in a variable for the whole sweep, because the loop below follows pointers to
    // stretches.
    const std::vector<Stretch> stretches = initStretches(sharedExists);
    const auto [expectedCalls, stretchOfCall] = callsOf(stretches);
    context = "fault sweep, " + name + ", no fault";
    // The calls are held against the case table here, whereas a command's sweep takes its own
    // clean run as the reference.
    if (!CHECK_FINDINGS(cleanInitRunFindings(runInit(sharedExists, 0), expectedCalls))) return;

    std::size_t points = 0;
    for (int n = 1;; ++n) {
        const InitRun run = runInit(sharedExists, n, messageFailsToo ? AlsoFails::firstMessage : AlsoFails::nothing);
        if (!run.faulted) break;
        ++points;
        context = "fault sweep, " + name + ": call " + std::to_string(n) + " (" + run.faultOperation + ") fails";
        // Must come before the lookup below: call n belongs to entry n - 1, and a call beyond the
        // table would read past its end.
        if (!CHECK(static_cast<std::size_t>(n) <= stretchOfCall.size())) break;
        CHECK_FINDINGS(initRunFindings(run, *stretchOfCall[static_cast<std::size_t>(n) - 1], messageFailsToo));
    }
    context = "fault sweep, " + name;
    CHECK_EQ(points, expectedCalls.size());
    std::printf("fault sweep, %s: %s failure points\n", name.c_str(), std::to_string(points).c_str());
}

// The first release after each failure fails as well.
void sweepInitWithFailedRelease(bool sharedExists) {
    const std::string name = std::string("InitPlugIn ") +
                             (sharedExists ? "joining the shared submenu" : "creating it") +
                             ", the release after it failing too";
    const std::size_t calls = callsOf(initStretches(sharedExists)).calls.size();
    std::size_t points = 0;
    int releasesFailed = 0;
    for (int n = 1;; ++n) {
        const InitRun run = runInit(sharedExists, n, AlsoFails::firstRelease);
        if (!run.faulted) break;
        ++points;
        // secondFault stays 0 when no release followed the failing call, so this counts only the
        // runs in which two calls failed.
        releasesFailed += run.secondFault != 0 ? 1 : 0;
        context = "fault sweep, " + name + ": call " + std::to_string(n) + " (" + run.faultOperation + ") fails";
        if (!CHECK(static_cast<std::size_t>(n) <= calls)) break;
        CHECK_FINDINGS(initRunWithFailedReleaseFindings(run));
    }
    context = "fault sweep, " + name;
    CHECK_EQ(points, calls);
    // Without a single failed release the sweep would pass and have tested nothing beyond the
    // plain one.
    CHECK(releasesFailed > 0);
    std::printf("fault sweep, %s: %s failure points\n", name.c_str(), std::to_string(points).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-vorn.api\n", argv[0]);
        return 2;
    }
    std::string error;
    const auto module = viewer::ModuleFile::open(argv[1], error);
    if (check(module != nullptr, "loading " + std::string(argv[1]) + ": " + error, __LINE__)) {
        entry = module->entry();
        checkEntryPoint(*module);
        checkStartupAndMenus();
        checkAfterUnload();
        checkAutoCrop();
        checkMoves();
        for (bool messageFailsToo : {false, true}) {
            for (const CommandItem& row : kCommandItems) sweepCommand(row.command, messageFailsToo);
            sweepInit(false, messageFailsToo);
            sweepInit(true, messageFailsToo);
        }
        sweepInitWithFailedRelease(false);
        sweepInitWithFailedRelease(true);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}
