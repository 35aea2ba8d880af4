// Every host call of every page command fails in turn, once. After each run
// the frames are balanced, every page the plug-in acquired was given back
// once and the page on screen never, one message was shown (or the error
// went on to the viewer, where the command lets it), and the crop box is
// as it was before the failing call: unchanged, or as far as the writes
// before the failure took it. A second sweep makes the message that the
// failure brings fail as well.
#include <iostream>

#include "tests/plugin/plugin_fixture.h"
#include "tests/plugin/sweep_runs.h"

namespace vorn::plugin::testing {
namespace {

using namespace sweep_runs;

struct SweepCase {
    const char* name;
    PageCommand command;
    bool onScreen;  // through the menu on the page on screen, or directly on another page
};

// Printed by its name in test names and failure messages.
inline void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }

CommandRun runOnce(const SweepCase& c, int failAt, bool messageFailsToo) {
    const int target = c.onScreen ? 0 : 1;
    const MemoryPage page{kLetter, pointsRect(63, 729, 549, 63), pointsRect(72, 720, 540, 72)};
    auto document = std::make_shared<MemoryDocument>(std::vector<MemoryPage>{page, page});

    viewer::Viewer host;
    viewer::PlugInSession session;
    std::string error;
    EXPECT_TRUE(viewer::startPlugIn(host, &PlugInMain, {}, session, error)) << error;
    host.openDocument(document, 0);
    host.clearLogs();

    CommandRun run;
    recordCalls(host, document, target, run);
    if (failAt > 0) host.failCall(failAt);
    if (failAt > 0 && messageFailsToo) host.alsoFailOperation("alertNote");
    if (c.onScreen) {
        host.callPlugIn([&] { menuSelection(c.command); });
    } else {
        const DocumentHandle doc = host.activeDocumentHandle();
        const PageViewHandle pageView = host.activePageView();
        host.callPlugIn([&] { run.routineResult = runPageCommand(c.command, doc, pageView, target); });
    }
    recordOutcome(host, *document, target, run);
    return run;
}

void sweep(const SweepCase& c, bool messageFailsToo) {
    const CommandRun clean = runOnce(c, 0, false);
    ASSERT_EQ(cleanCommandRunFindings(clean, c.onScreen), Findings{});

    int points = 0;
    for (int n = 1;; ++n) {
        const CommandRun run = runOnce(c, n, messageFailsToo);
        if (!run.faulted) {
            EXPECT_EQ(run.crop, clean.crop);
            break;
        }
        ++points;
        SCOPED_TRACE(std::string(c.name) + ": call " + std::to_string(n) + " (" + run.faultOperation + ") fails" +
                     (messageFailsToo ? ", and its message too" : ""));
        const Findings found = commandRunFindings(run, clean, static_cast<std::size_t>(n), c.onScreen, messageFailsToo);
        EXPECT_EQ(found, Findings{});
        if (static_cast<std::size_t>(n) > clean.calls.size()) break;
    }
    std::cout << "fault sweep, " << c.name << (messageFailsToo ? ", message failing too" : "") << ": " << points
              << " failure points\n";
    ::testing::Test::RecordProperty("failure_points", points);
    EXPECT_EQ(static_cast<std::size_t>(points), clean.calls.size());
}

class FaultSweep : public FreshBinding, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(FaultSweep, EveryHostCallFailsInTurn) { sweep(GetParam(), false); }

TEST_P(FaultSweep, EveryHostCallFailsInTurnAndItsMessageToo) { sweep(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(AllCommands, FaultSweep,
                         ::testing::Values(SweepCase{"CropPageOnScreen", CropPage, true},
                                           SweepCase{"CropPageOtherPage", CropPage, false},
                                           SweepCase{"BumpPageLeftOnScreen", BumpPageLeft, true},
                                           SweepCase{"BumpPageLeftOtherPage", BumpPageLeft, false},
                                           SweepCase{"BumpPageRightOnScreen", BumpPageRight, true},
                                           SweepCase{"BumpPageRightOtherPage", BumpPageRight, false},
                                           SweepCase{"TrimPageLeftOnScreen", TrimPageLeft, true},
                                           SweepCase{"TrimPageLeftOtherPage", TrimPageLeft, false},
                                           SweepCase{"TrimPageRightOnScreen", TrimPageRight, true},
                                           SweepCase{"TrimPageRightOtherPage", TrimPageRight, false},
                                           SweepCase{"ExtendPageLeftOnScreen", ExtendPageLeft, true},
                                           SweepCase{"ExtendPageLeftOtherPage", ExtendPageLeft, false},
                                           SweepCase{"ExtendPageRightOnScreen", ExtendPageRight, true},
                                           SweepCase{"ExtendPageRightOtherPage", ExtendPageRight, false}),
                         [](const auto& sweep) { return std::string(sweep.param.name); });

}  // namespace
}  // namespace vorn::plugin::testing
