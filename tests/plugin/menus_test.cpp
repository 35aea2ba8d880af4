// The menus built at start-up: the maker's shared submenu, the plug-in's
// submenu and items, the web-site item, and fault sweeps over the init
// callback.
#include <iostream>

#include "plugin/binding/host_calls.h"
#include "plugin/menus/menus.h"
#include "tests/plugin/menu_cases.h"
#include "tests/plugin/plugin_fixture.h"
#include "tests/plugin/sweep_runs.h"

namespace vorn::plugin::testing {
namespace {

using namespace menu_cases;
using sweep_runs::AlsoFails;
using sweep_runs::Findings;
using sweep_runs::InitRun;

// Holds one host and one session that stay idle until a test calls start(), so a test can first
// add foreign menus, remove the "Extensions" menu or plan a failure.
class MenusTest : public FreshBinding {
protected:
    // Checked after each test of this fixture, including those in which start-up fails: the host
    // saw no rule broken, the frames are balanced and no menu reference is still held. The host is
    // asked before the base class tears down.
    void TearDown() override {
        EXPECT_EQ(host.violations(), std::vector<std::string>{});
        EXPECT_EQ(host.frameDepth(), 0);
        EXPECT_EQ(host.heldMenuReferences(), 0);
        FreshBinding::TearDown();
    }

    // Drops the error text and returns only whether the start succeeded. An init result of 0 makes
    // it false, as in NoExtensionsMenu; a failure among the command items still leaves it true.
    bool start() {
        std::string error;
        return viewer::startPlugIn(host, &PlugInMain, {}, session, error);
    }

    viewer::Viewer host;
    viewer::PlugInSession session;
};

TEST_F(MenusTest, FinishedTree) {
    ASSERT_TRUE(start());
    // The document has to be open before the tree is read: the expected text shows the command
    // items as enabled, and without a document they are not.
    host.openDocument(std::make_shared<MemoryDocument>(std::vector<MemoryPage>{{kLetter, kLetter, kLetter}}));
    EXPECT_EQ(host.menuTree(), kFinishedTree);
    EXPECT_EQ(host.alerts(), std::vector<std::string>{});

    const MenuItemHandle vorn = host.findItem({"Extensions", "Quorvelta", "VORN"});
    ASSERT_NE(vorn, nullptr);
    const viewer::MenuState* own = host.menu(host.submenuOf(vorn));
    // Seven commands and three dividers.
    ASSERT_EQ(own->items.size(), 10u);
    // Counts commands only, since dividers are skipped before it moves on. It therefore falls
    // behind index: index 2, after the first divider, is compared with kCommandItems[1], and index
    // 5, after the second, with kCommandItems[3].
    std::size_t row = 0;
    for (int index = 0; index < 10; ++index) {
        const viewer::MenuItemState* item = host.item(host.itemHandle(host.submenuOf(vorn), index));
        EXPECT_EQ(item->owner, host.extensionId());
        EXPECT_EQ(item->extras, (std::array<std::int32_t, 4>{}));
        if (item->title == "-") {
            EXPECT_EQ(item->execute, nullptr);
            continue;
        }
        const CommandItem& expected = kCommandItems[row++];
        EXPECT_EQ(item->execute, &menuSelection) << item->title;
        EXPECT_EQ(item->executeData, static_cast<ClientData>(expected.command)) << item->title;
        EXPECT_EQ(item->computeEnabled, &menuEnabled) << item->title;
        // The same bit that the document at the end of this test leaves out with ~8u.
        EXPECT_EQ(item->computeEnabledData, 8u) << item->title;
    }
    const viewer::MenuItemState* visit = host.item(host.findItem({"Extensions", "Quorvelta", kVisitHomeTitle}));
    EXPECT_EQ(visit->execute, &VisitHome);
    EXPECT_EQ(visit->executeData, 0u);
    // With no callback to disable it, the web-site item does not depend on a document; the
    // VisitHome test picks it without opening one.
    EXPECT_EQ(visit->computeEnabled, nullptr);

    // Without a document, or with one that forbids changes, the commands are disabled.
    host.closeAllDocuments();
    EXPECT_FALSE(host.isEnabled(host.findItemByName("QLMT:Quorvelta:VORN:CropPage")));
    // Every bit but 8 is set, so a disabled item here can be put down to that one bit.
    host.openDocument(std::make_shared<MemoryDocument>(std::vector<MemoryPage>{{kLetter, kLetter, kLetter}}, ~8u));
    EXPECT_FALSE(host.isEnabled(host.findItemByName("QLMT:Quorvelta:VORN:TrimPageLeft")));
}

// The submenu found already holds the web-site item and another tool, so the plug-in should add
// just its own "VORN" item, at the end, and leave the others as they were.
TEST_F(MenusTest, JoinsAnExistingSharedSubmenu) {
    const MenuHandle shared = host.addForeignMenu("Quorvelta", "QLMT:Quorvelta");
    host.addForeignItem(shared, kVisitHomeTitle, std::string(kVisitHomeName));
    host.addForeignItem(shared, "Other Tool", std::string("QLMT:Quorvelta:Other"),
                        host.addForeignMenu("Other Tool", "QLMT:Quorvelta:Other"));
    host.addForeignItem(host.extensionsMenu(), "Quorvelta", std::string("QLMT:Quorvelta"), shared);
    ASSERT_TRUE(start());
    const viewer::MenuState* menu = host.menu(shared);
    ASSERT_EQ(menu->items.size(), 3u);
    EXPECT_EQ(host.item(host.itemHandle(shared, 0))->title, kVisitHomeTitle);
    EXPECT_EQ(host.item(host.itemHandle(shared, 1))->title, "Other Tool");
    EXPECT_EQ(host.item(host.itemHandle(shared, 2))->title, "VORN");
    // Still one item: no second "Quorvelta" was put beside the one that was there.
    EXPECT_EQ(host.menu(host.extensionsMenu())->items.size(), 1u);
}

// Not built on MenusTest, because each case of the table needs a host and a session of its own.
class SharedSubmenuScan : public FreshBinding {};

// Which item of "Extensions" carries the shared submenu, by name.
TEST_F(SharedSubmenuScan, FindsItByExactName) {
    struct Case {
        const char* what;
        // An entry of std::nullopt gives an item whose name has no text; the scan has to step over
        // it and go on.
        std::vector<std::optional<std::string>> names;  // items of "Extensions" before start-up
        int chosen;                                     // index of the item used, -1: a new one
    };
    // A match needs the whole name in the same letter case. With two matches the first one wins:
    // in that case index 1 is used and index 2 must stay empty.
    const Case cases[] = {
        {"empty menu", {}, -1},
        {"exact name", {std::string("QLMT:Quorvelta")}, 0},
        {"other letter case", {std::string("qlmt:quorvelta")}, -1},
        {"longer name", {std::string("QLMT:Quorvelta:VORN")}, -1},
        {"two matches", {std::string("Zed"), std::string("QLMT:Quorvelta"), std::string("QLMT:Quorvelta")}, 1},
        {"a name without text first", {std::nullopt, std::string("QLMT:Quorvelta")}, 1},
    };
    for (const Case& c : cases) {
        viewer::Viewer host;
        std::vector<MenuHandle> submenus;
        for (const auto& name : c.names) {
            // One submenu for each name, in the same order, so that submenus[i] belongs to item i
            // when the results are checked below. A submenu needs a name even where its item has
            // none, hence "x".
            submenus.push_back(host.addForeignMenu("Sub", name.value_or("x")));
            host.addForeignItem(host.extensionsMenu(), "Item", name, submenus.back());
        }
        viewer::PlugInSession session;
        std::string error;
        ASSERT_TRUE(viewer::startPlugIn(host, &PlugInMain, {}, session, error)) << c.what;
        const std::vector<std::string> extensions = host.itemTitles(host.extensionsMenu());
        // A new shared item goes after the existing ones, so its index equals their number: with
        // one foreign item of another letter case, the new one is at index 1.
        if (c.chosen < 0) {
            ASSERT_EQ(extensions.size(), c.names.size() + 1) << c.what;
            const MenuHandle created =
                host.submenuOf(host.itemHandle(host.extensionsMenu(), static_cast<int>(c.names.size())));
            EXPECT_EQ(host.menu(created)->name, "QLMT:Quorvelta") << c.what;
            EXPECT_EQ(host.itemTitles(created), (std::vector<std::string>{kVisitHomeTitle, "VORN"})) << c.what;
        } else {
            EXPECT_EQ(extensions.size(), c.names.size()) << c.what;
            for (std::size_t i = 0; i < submenus.size(); ++i) {
                const bool chosen = static_cast<int>(i) == c.chosen;
                // A joined submenu gets "VORN" alone, since the web-site item is made only along
                // with a new shared submenu. Submenus that were not chosen must stay empty.
                EXPECT_EQ(host.itemTitles(submenus[i]),
                          chosen ? std::vector<std::string>{"VORN"} : std::vector<std::string>{})
                    << c.what << ", submenu " << i;
            }
        }
        EXPECT_EQ(host.alerts(), std::vector<std::string>{}) << c.what;
        EXPECT_EQ(host.violations(), std::vector<std::string>{}) << c.what;
        EXPECT_EQ(host.heldMenuReferences(), 0) << c.what;
    }
}

// The error ends the init callback in its first block, so one message is shown and the result is
// 0, which the host treats as a failed start.
TEST_F(MenusTest, NoExtensionsMenu) {
    host.removeExtensionsMenu();
    EXPECT_FALSE(start());
    EXPECT_EQ(session.initResult, 0u);
    EXPECT_EQ(host.alerts(), std::vector<std::string>{"Quorvelta Unexpected Error Acquiring Plug-In Menu"});
}

class SharedSubmenuFailure : public FreshBinding {};

// On a failure the scan gives back the item in hand first, the blocks that
// create give back the item they made last.
TEST_F(SharedSubmenuFailure, ReleasesInTheOrderOfItsBlock) {
    const struct {
        const char* what;
        bool sharedExists;
        const char* operation;
        // Which call of the operation fails, counted from 1. When the submenu is created, the
        // first addMenuItem adds the item that carries it and the second adds the web-site item.
        int k;
        std::vector<std::string> releases;
    } cases[] = {
        {"scan", true, "menuItemName", 1, {"releaseMenuItem", "releaseMenu"}},
        {"create submenu", false, "addMenuItem", 1, {"releaseMenu", "releaseMenu", "releaseMenuItem"}},
        {"create web-site item", false, "addMenuItem", 2, {"releaseMenu", "releaseMenu", "releaseMenuItem"}},
    };
    for (const auto& c : cases) {
        viewer::Viewer host;
        if (c.sharedExists) {
            const MenuHandle shared = host.addForeignMenu(kMakerMenuTitle, kMakerMenuName);
            host.addForeignItem(host.extensionsMenu(), kMakerMenuTitle, std::string(kMakerMenuName), shared);
        }
        // Planned before the start, because the calls under test are made during start-up.
        host.failOperation(c.operation, c.k);
        viewer::PlugInSession session;
        std::string error;
        viewer::startPlugIn(host, &PlugInMain, {}, session, error);
        const std::vector<std::string> calls = host.callNames();
        std::size_t at = 0;
        // Leaves at just past the k-th call of the operation, the one that failed. Releases made
        // earlier, in the normal course, are thus left out.
        for (int seen = 0; at < calls.size() && seen < c.k; ++at) seen += calls[at] == c.operation;
        std::vector<std::string> releases;
        // Stops at the message, so the list holds just what the failing block's error path gave
        // back, in order. The prefix test takes in both releaseMenu and releaseMenuItem.
        for (; at < calls.size() && calls[at] != "alertNote"; ++at)
            if (calls[at].rfind("release", 0) == 0) releases.push_back(calls[at]);
        EXPECT_EQ(releases, c.releases) << c.what;
        EXPECT_EQ(host.heldMenuReferences(), 0) << c.what;
    }
}

TEST_F(MenusTest, FailureAtTheFourthCommandKeepsWhatWasMade) {
    // The ninth item made: two for the shared submenu, the carrier of
    // "VORN", then three commands and two dividers.
    host.failOperation("newMenuItem", 9);
    // Once the command items are being made, a failure no longer turns the result to 0. The
    // plug-in stays loaded with the five items made so far, the last of them a divider, and the
    // remaining commands are not tried.
    ASSERT_TRUE(start());
    EXPECT_EQ(session.initResult, 1u);
    EXPECT_EQ(host.alerts(), std::vector<std::string>{"Vorn Unexpected Error Creating Menu Item"});
    const MenuHandle own = host.submenuOf(host.findItem({"Extensions", "Quorvelta", "VORN"}));
    EXPECT_EQ(host.itemTitles(own),
              (std::vector<std::string>{"Auto-Crop Current Page", "-", "Bump Page to the Left (1 pt)",
                                        "Bump Page to the Right (1 pt)", "-"}));
}

TEST_F(MenusTest, VisitHome) {
    ASSERT_TRUE(start());
    const MenuItemHandle visit = host.findItem({"Extensions", "Quorvelta", kVisitHomeTitle});
    const std::string about = makerAboutText;

    // The field opened says that the address reached the host, not that the host accepted it; a
    // refused link has both opened and alert set.
    struct Case {
        const char* what;
        bool valid;
        std::uint32_t result;
        bool opened;
        bool alert;
    };
    // Only the low bits of the result count: 0x70001 is a success because its low part is 1, while
    // 0x10000 is a refusal although it is not zero.
    for (const Case& c : {Case{"opened", true, 1, true, false}, Case{"opened, upper bits", true, 0x70001, true, false},
                          Case{"refused", true, 0, true, true}, Case{"low bits zero", true, 0x10000, true, true},
                          Case{"no valid table", false, 1, false, true}}) {
        // Without a valid table the address must not be passed on at all, even though the result
        // set here would mean success.
        binding::webLinkValid = c.valid ? 1 : 0;
        host.setWebLinkResult(c.result);
        // The second pick shows that the first left nothing behind that changes the outcome. The
        // logs are cleared before each, so every pick is expected to give at most one entry.
        for (int pick = 0; pick < 2; ++pick) {
            host.clearLogs();
            EXPECT_TRUE(host.pick(visit));
            EXPECT_EQ(host.openedAddresses(),
                      c.opened ? std::vector<std::string>{makerWebAddress} : std::vector<std::string>{})
                << c.what;
            EXPECT_EQ(host.alerts(), c.alert ? std::vector<std::string>{makerAboutText} : std::vector<std::string>{})
                << c.what;
            if (c.alert) {
                EXPECT_EQ(host.calls().back().name, "alert");
                EXPECT_EQ(host.calls().back().arguments, "0, \"" + about + "\", \"OK\", null, null, 0");
            }
        }
    }
}

// ----- Fault sweeps over the init callback -----

InitRun runInit(bool sharedExists, int failAt, AlsoFails alsoFails = AlsoFails::nothing) {
    // The qualified name is needed to reach the shared helper behind this wrapper. A failAt of 0
    // gives the clean run; n above 0 makes the n-th host call fail.
    InitRun run = sweep_runs::runInit(&PlugInMain, sharedExists, failAt, alsoFails);
    EXPECT_TRUE(run.started) << run.startError;
    return run;
}

void sweepInit(bool sharedExists, bool messageFailsToo) {
    const std::vector<Stretch> stretches = initStretches(sharedExists);
    // The stretchOfCall entries point into stretches, which must therefore be a named variable
    // that outlives them; a temporary passed to callsOf would leave them dangling.
    const auto [expectedCalls, stretchOfCall] = callsOf(stretches);
    // The clean run has to make exactly the calls of the table first, because the sweep uses the
    // number of the failing call to look up the expected ending.
    ASSERT_EQ(sweep_runs::cleanInitRunFindings(runInit(sharedExists, 0), expectedCalls), Findings{});

    int points = 0;
    for (int n = 1;; ++n) {
        const InitRun run = runInit(sharedExists, n, messageFailsToo ? AlsoFails::firstMessage : AlsoFails::nothing);
        // When n is past the last call nothing fails, and the sweep is over. For the empty menu
        // the table comes to 62 calls, so run 63 ends the loop.
        if (!run.faulted) break;
        ++points;
        SCOPED_TRACE("call " + std::to_string(n) + " (" + run.faultOperation + ") fails" +
                     (messageFailsToo ? ", and its first message too" : ""));
        // Stops before the lookup below could run past the table. Calls count from 1 and the table
        // from 0: call 3, menuItemCount, is at index 2.
        ASSERT_LE(static_cast<std::size_t>(n), stretchOfCall.size());
        const Stretch& stretch = *stretchOfCall[static_cast<std::size_t>(n) - 1];
        EXPECT_EQ(sweep_runs::initRunFindings(run, stretch, messageFailsToo), Findings{});
    }
    std::cout << "fault sweep, InitPlugIn " << (sharedExists ? "joining the shared submenu" : "creating it")
              << (messageFailsToo ? ", first message failing too" : "") << ": " << points << " failure points\n";
    ::testing::Test::RecordProperty("failure_points", points);
    // Catches a sweep that ended early, with calls at the end that never failed.
    EXPECT_EQ(static_cast<std::size_t>(points), expectedCalls.size());
}

// The first release after each failure fails as well: an error path that
// gives back several references still gives back all the others.
void sweepInitWithFailedRelease(bool sharedExists) {
    // The temporary table is enough here, as only the number of calls is kept and no stretch
    // pointer is used afterwards.
    const std::size_t calls = callsOf(initStretches(sharedExists)).calls.size();
    int points = 0;
    int releasesFailed = 0;
    for (int n = 1;; ++n) {
        const InitRun run = runInit(sharedExists, n, AlsoFails::firstRelease);
        if (!run.faulted) break;
        ++points;
        releasesFailed += run.secondFault != 0 ? 1 : 0;
        SCOPED_TRACE("call " + std::to_string(n) + " (" + run.faultOperation + ") fails, and the release after it");
        ASSERT_LE(static_cast<std::size_t>(n), calls);
        EXPECT_EQ(sweep_runs::initRunWithFailedReleaseFindings(run), Findings{});
    }
    EXPECT_EQ(static_cast<std::size_t>(points), calls);
    // Not every failure needs a release after it, so a single run may have no second fault. Over
    // the whole sweep at least one must occur, or the test would show nothing about failing
    // releases.
    EXPECT_GT(releasesFailed, 0);
}

class InitFaultSweep : public FreshBinding, public ::testing::WithParamInterface<bool> {};

TEST_P(InitFaultSweep, EveryHostCallFailsInTurn) { sweepInit(GetParam(), false); }

TEST_P(InitFaultSweep, EveryHostCallFailsInTurnAndItsFirstMessageToo) { sweepInit(GetParam(), true); }

TEST_P(InitFaultSweep, EveryHostCallFailsInTurnAndTheReleaseAfterItToo) { sweepInitWithFailedRelease(GetParam()); }

// The parameter is sharedExists: false makes the plug-in create the shared submenu, true makes it
// find and join one, which takes a different series of host calls.
INSTANTIATE_TEST_SUITE_P(Menus, InitFaultSweep, ::testing::Values(false, true),
                         [](const auto& sweep) { return sweep.param ? "SharedSubmenuExists" : "EmptyExtensionsMenu"; });

}  // namespace
}  // namespace vorn::plugin::testing
