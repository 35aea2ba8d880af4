// The page commands through the host's tables: auto-crop and move geometry,
// dispatch, enabling, cursor restore and the order of host calls.
#include <limits>

#include "tests/plugin/command_cases.h"
#include "tests/plugin/plugin_fixture.h"

namespace vorn::plugin::testing {
namespace {

using command_cases::AutoCropCase;
using command_cases::kAutoCropCases;
using command_cases::kAutoCropStartCrop;
using command_cases::kMoveCases;
using command_cases::kMoveLimitCases;
using command_cases::kMoveStartCrop;
using command_cases::kUnit;
using command_cases::MoveCase;
using command_cases::MoveLimitCase;
using command_cases::show;

class AutoCropTest : public PlugInTest, public ::testing::WithParamInterface<AutoCropCase> {};

// Through the menu, on the page on screen, whose crop box was set before.
TEST_P(AutoCropTest, CropsThePageOnScreen) {
    const AutoCropCase& c = GetParam();
    auto document = open({{c.media, kAutoCropStartCrop, c.contents}});
    select(CropPage);
    EXPECT_EQ(document->page(0).crop, c.expected) << c.what << ": got " << show(document->page(0).crop);
    EXPECT_EQ(host.alerts(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, AutoCropTest, ::testing::ValuesIn(kAutoCropCases));

class MoveTest : public PlugInTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTest, MovesUntilTheLimitThenRefuses) {
    const MoveCase& c = GetParam();
    auto document = open({{kLetter, kMoveStartCrop, kLetter}});
    select(c.command);
    EXPECT_EQ(document->page(0).crop, c.afterOne) << show(document->page(0).crop);
    for (int i = 1; i < c.allowed; ++i) select(c.command);
    EXPECT_EQ(document->page(0).crop, c.afterLast) << show(document->page(0).crop);
    EXPECT_EQ(host.alerts(), std::vector<std::string>{});

    host.clearLogs();
    select(c.command);
    EXPECT_EQ(document->page(0).crop, c.afterLast);
    EXPECT_EQ(host.alerts(), std::vector<std::string>{c.refusal});
    const auto calls = hostCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setCropBox"), 0);
    // A refused move still has the view redrawn.
    EXPECT_EQ(host.invalidations(), 1);
    EXPECT_EQ(host.redraws(), 1);
    EXPECT_EQ(host.viewOperationDepth(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, MoveTest, ::testing::ValuesIn(kMoveCases));

constexpr Fixed kMax = std::numeric_limits<Fixed>::max();
constexpr Fixed kMin = std::numeric_limits<Fixed>::min();

TEST(MoveLimits, Table) {
    for (const MoveLimitCase& c : kMoveLimitCases) {
        EXPECT_EQ(movedCropBox(c.command, kLetter, c.crop), c.expected) << c.what;
    }
}

// Boxes at the ends of the Fixed range: a move that would wrap is refused,
// one that fits is made.
TEST(MoveLimits, EndsOfTheFixedRange) {
    const FixedRect wide{kMin, kMax, kMax, kMin};
    for (PageCommand command : {BumpPageLeft, BumpPageRight, ExtendPageLeft, ExtendPageRight}) {
        EXPECT_EQ(movedCropBox(command, wide, wide), std::nullopt) << command;
    }
    EXPECT_EQ(movedCropBox(TrimPageLeft, wide, wide)->left, kMin + 9 * kFixedOne);
    EXPECT_EQ(movedCropBox(TrimPageRight, wide, wide)->right, kMax - 9 * kFixedOne);
    // A box whose edges lie the wrong way round near the top of the range.
    const FixedRect twisted{kMax - kUnit, 0, kMin + 2 * kFixedOne, 0};
    EXPECT_EQ(movedCropBox(BumpPageLeft, wide, twisted), std::nullopt);
    EXPECT_EQ(movedCropBox(TrimPageLeft, wide, twisted), std::nullopt);
    // Auto-crop on the widest media box keeps its edges in range.
    const FixedRect cropped = autoCropBox(wide, pointsRect(-100, 100, 100, -100));
    EXPECT_LT(cropped.left, pointsRect(-100, 0, 0, 0).left);
    EXPECT_GT(cropped.right, pointsRect(0, 0, 100, 0).right);
}

// ----- Dispatch and enabling -----

class DispatchTest : public PlugInTest {};

TEST_F(DispatchTest, NoDocumentDisablesAndIgnoresSelections) {
    EXPECT_EQ(host.callPlugIn([&] { EXPECT_EQ(menuEnabled(kPermissionModify), 0u); }), true);
    select(CropPage);
    EXPECT_EQ(host.alerts(), std::vector<std::string>{});
    EXPECT_EQ(hostCalls(), (std::vector<std::string>{"activeDocument", "getCursor", "activeDocument"}));
}

TEST_F(DispatchTest, ViewWithoutDocumentOrPageViewDoesNothing) {
    auto document = open({{kLetter, kLetter, pointsRect(72, 720, 540, 72)}});
    host.setViewLacksDocument(true);
    select(CropPage);
    host.setViewLacksDocument(false);
    host.setViewLacksPageView(true);
    select(CropPage);
    EXPECT_EQ(document->page(0).crop, kLetter);
    EXPECT_EQ(host.alerts(), std::vector<std::string>{});
    EXPECT_EQ(host.viewOperationDepth(), 0);
}

TEST_F(DispatchTest, UnknownCodesShowNoOp) {
    auto document = open({{kLetter, kLetter, pointsRect(72, 720, 540, 72)}});
    for (ClientData code : {7u, 1000u, 0xFFFFFFFFu}) {
        host.clearLogs();
        select(code);
        EXPECT_EQ(host.alerts(), std::vector<std::string>{"No Op."}) << code;
        EXPECT_EQ(host.invalidations(), 0) << code;
        EXPECT_EQ(host.redraws(), 1) << code;
        EXPECT_EQ(host.viewOperationDepth(), 0) << code;
    }
    EXPECT_EQ(document->page(0).crop, kLetter);
}

TEST_F(DispatchTest, EnabledOnlyWithTheModifyBit) {
    const std::pair<std::uint32_t, Bool32> cases[] = {{0, 0},           {8, 1},  {0xFFFFFFF7u, 0},
                                                      {0xFFFFFFFFu, 1}, {12, 1}, {4, 0}};
    for (const auto& [permissions, expected] : cases) {
        host.closeAllDocuments();
        open({{kLetter, kLetter, kLetter}}, 0, permissions);
        Bool32 enabled = 2;
        host.callPlugIn([&] { enabled = menuEnabled(kPermissionModify); });
        EXPECT_EQ(enabled, expected) << std::hex << permissions;
    }
}

TEST_F(DispatchTest, EnablingFailureDisablesSilently) {
    open({{kLetter, kLetter, kLetter}});
    host.failOperation("documentPermissions");
    Bool32 enabled = 2;
    host.callPlugIn([&] { enabled = menuEnabled(kPermissionModify); });
    EXPECT_EQ(enabled, 0u);
    EXPECT_EQ(host.alerts(), std::vector<std::string>{});
}

// A failing command reports its own error; the view is redrawn as after
// a success.
TEST_F(DispatchTest, FailingCommandStillRedraws) {
    open({{kLetter, kLetter, kLetter}});
    host.failOperation("cropBox");
    select(TrimPageLeft);
    EXPECT_EQ(host.alerts(), std::vector<std::string>{"Vorn Unexpected Error in AutoCropPage()"});
    EXPECT_EQ(host.invalidations(), 1);
    EXPECT_EQ(host.redraws(), 1);
}

TEST_F(DispatchTest, CursorRestoredOnlyWhenChanged) {
    open({{kLetter, kLetter, kLetter}});

    // Same cursor at the error: not touched.
    host.failOperation("invalidateView");
    select(CropPage);
    auto calls = hostCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setCursor"), 0);
    EXPECT_EQ(host.alerts().back(), "Vorn Unexpected Error in menuSelection");

    // The cursor changed meanwhile: the saved one is put back, once.
    host.clearLogs();
    host.beforeCall = [&](const std::string& operation) {
        if (operation == "beginViewOperation") host.setCurrentCursor(host.busyCursor());
    };
    host.failOperation("drawViewNow");
    select(CropPage);
    host.beforeCall = nullptr;
    calls = hostCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setCursor"), 1);
    EXPECT_EQ(host.cursor(), host.arrowCursor());
    EXPECT_EQ(host.alerts(), std::vector<std::string>{"Vorn Unexpected Error in menuSelection"});

    // The normal path never sets the cursor, changed or not.
    host.clearLogs();
    host.beforeCall = [&](const std::string& operation) {
        if (operation == "beginViewOperation") host.setCurrentCursor(host.busyCursor());
    };
    select(CropPage);
    host.beforeCall = nullptr;
    calls = hostCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setCursor"), 0);
}

// ----- Host-call order -----

TEST_F(DispatchTest, AutoCropCallOrderOnThePageOnScreen) {
    open({{kLetter, kLetter, pointsRect(72, 720, 540, 72)}, {kLetter, kLetter, kLetter}});
    select(CropPage);
    EXPECT_EQ(host.callNames(), (std::vector<std::string>{
                                    "getCursor", "pushHandlerFrame", "activeDocument", "documentOfView", "pageViewOf",
                                    "beginViewOperation", "passDocumentIgnoringResult", "pageNumberOfView",
                                    // the command's own block
                                    "pushHandlerFrame", "pageNumberOfView", "pageOfView", "mediaBox", "setCropBox",
                                    "contentsBoundingBox", "setCropBox", "popHandlerFrame",
                                    // the page on screen is read again; nothing to give back
                                    "pushHandlerFrame", "pageNumberOfView", "popHandlerFrame", "invalidateView",
                                    "endViewOperation", "drawViewNow", "popHandlerFrame"}));
    // The document in the view is handed over; the whole view is redrawn.
    EXPECT_EQ(argumentsOf("passDocumentIgnoringResult"), printed(host.activeDocumentHandle()));
    EXPECT_EQ(argumentsOf("invalidateView"), printed(host.activePageView()) + ", null");
}

TEST_F(DispatchTest, CommandCallOrderOnAnotherPage) {
    auto document = open({{kLetter, kLetter, kLetter}, {kLetter, kLetter, pointsRect(72, 720, 540, 72)}}, 0);
    const DocumentHandle doc = host.activeDocumentHandle();
    const PageViewHandle pageView = host.activePageView();

    host.callPlugIn([&] { EXPECT_EQ(AutoCropPage(doc, pageView, 1), 1); });
    EXPECT_EQ(hostCalls(),
              (std::vector<std::string>{"pageNumberOfView", "acquirePage", "mediaBox", "setCropBox",
                                        "contentsBoundingBox", "setCropBox", "pageNumberOfView", "releasePage"}));
    // The page asked for is acquired from the document given, and that
    // same page is worked on and given back.
    EXPECT_EQ(argumentsOf("acquirePage"), printed(doc) + ", 1");
    EXPECT_EQ(argumentsOf("releasePage"), argumentsOf("mediaBox"));
    EXPECT_EQ(argumentsOf("contentsBoundingBox"), argumentsOf("mediaBox"));
    EXPECT_EQ(document->page(1).crop, pointsRect(63, 729, 549, 63));

    // Each move to the left, one after the other, from the auto-cropped box.
    const struct {
        Bool16 (*routine)(DocumentHandle, PageViewHandle, std::int32_t, Bool16);
        std::vector<std::string> calls;
        FixedRect crop;
    } moves[] = {
        {&BumpPage,
         {"pageNumberOfView", "acquirePage", "mediaBox", "cropBox", "setCropBox", "pageNumberOfView", "releasePage"},
         pointsRect(64, 729, 550, 63)},
        {&TrimPage,
         {"pageNumberOfView", "acquirePage", "cropBox", "setCropBox", "pageNumberOfView", "releasePage"},
         pointsRect(73, 729, 550, 63)},
        {&ExtendPage,
         {"pageNumberOfView", "acquirePage", "mediaBox", "cropBox", "setCropBox", "pageNumberOfView", "releasePage"},
         pointsRect(64, 729, 550, 63)},
    };
    for (const auto& move : moves) {
        host.clearLogs();
        host.callPlugIn([&] { EXPECT_EQ(move.routine(doc, pageView, 1, 1), 1); });
        EXPECT_EQ(hostCalls(), move.calls);
        EXPECT_EQ(argumentsOf("acquirePage"), printed(doc) + ", 1");
        EXPECT_EQ(document->page(1).crop, move.crop) << show(document->page(1).crop);
    }
    EXPECT_EQ(document->page(0).crop, kLetter);
    EXPECT_EQ(host.heldPageReferences(), 0);
    EXPECT_EQ(host.pageReleases(host.pageOnScreenHandle()), 0);
}

}  // namespace
}  // namespace vorn::plugin::testing

namespace vorn::plugin::testing {
namespace {

// A C++ exception inside a host operation, or a hook it runs, is raised to
// the plug-in as a host error: its error path runs as for any failure, and
// the viewer keeps the exception's message for the application.
TEST_F(DispatchTest, AnExceptionInTheViewerIsRaisedAsAHostError) {
    const struct {
        const char* operation;
        const char* message;
    } cases[] = {
        {"cropBox", kCommandErrorNote},
        {"setCropBox", kCommandErrorNote},
        {"pageNumberOfView", kSelectionErrorNote},
    };
    for (const auto& c : cases) {
        auto document = open({{kLetter, kLetter, kLetter}});
        host.clearLogs();
        host.beforeCall = [&](const std::string& name) {
            if (name == c.operation) throw std::runtime_error("no memory left");
        };
        select(TrimPageLeft);
        host.beforeCall = nullptr;
        EXPECT_STREQ(host.internalFailure(), "no memory left") << c.operation;
        EXPECT_EQ(host.escapedErrors(), std::vector<ErrorCode>{}) << c.operation;
        EXPECT_EQ(host.alerts(), std::vector<std::string>{c.message}) << c.operation;
        EXPECT_EQ(host.frameDepth(), 0) << c.operation;
        EXPECT_EQ(host.viewOperationDepth(), 0) << c.operation;
        EXPECT_EQ(document->page(0).crop, kLetter) << c.operation;
        host.closeAllDocuments();
    }
}

}  // namespace
}  // namespace vorn::plugin::testing
