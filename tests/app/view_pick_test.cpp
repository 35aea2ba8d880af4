// A pick in vorn view's window on a document, without a browser: the
// answer the front end takes says what the plug-in showed and whether the
// pick failed, by the rule the command fails by, and gives the changed
// boxes as the command's report does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/view/document_window.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/app/window_fixtures.h"
#include "tests/pdf/temp_folder.h"
#include "viewer/fixed.h"

namespace vorn::app::view {
namespace {

using window_fixtures::itemId;
using fixtures::TestDocument;
using fixtures::TestPage;

class ViewPick : public fixtures::TempFolderTest {
protected:
    ViewPick() : TempFolderTest("vorn-view-pick") {}

    std::unique_ptr<DocumentWindow> open(const TestDocument& layout) {
        ViewOptions options;
        options.input = path("in.pdf");
        fixtures::writePdf(options.input, layout);
        return window_fixtures::openWindow(options);
    }
};

TEST_F(ViewPick, SaysWhetherThePickFailed) {
    std::unique_ptr<DocumentWindow> window = open(TestDocument()
                                                      .page(TestPage().fill(100, 100, 200, 300))
                                                      .page(TestPage().crop({0, 0, 612, 792}))
                                                      .page(TestPage().media({0, 0, 40000, 40000})));
    ASSERT_NE(window, nullptr);
    struct Case {
        int page;
        const char* item;
        std::vector<std::string> alerts;
        bool failed;
        std::size_t changed;  // pages whose crop box the pick changed
    } cases[] = {
        {0, "Auto-Crop Current Page", {}, false, 1},
        // A note is not a failure.
        {1, "Extend Page Right Edge (9 pts)", {"No more room on page to extend right."}, false, 0},
    };
    for (const Case& c : cases) {
        const std::string id = itemId(*window, c.item);
        ASSERT_FALSE(id.empty()) << c.item;
        const json answer = window->pick(id, c.page);
        EXPECT_EQ(answer["alerts"], json(c.alerts)) << c.page;
        EXPECT_EQ(answer["failed"], c.failed) << c.page;
        EXPECT_EQ(answer["changed"].size(), c.changed) << c.page;
    }
}

// A page whose boxes are beyond the viewer's numbers: the window says so as
// the command does (its status 15 message, without the command's advice on
// -p), the page items are disabled there and a pick of one is refused
// before the plug-in runs; the maker's web-site item, which acts on no
// page, stays enabled.
TEST_F(ViewPick, PageBeyondTheViewersNumbers) {
    std::unique_ptr<DocumentWindow> window =
        open(TestDocument().page(TestPage()).page(TestPage().media({0, 0, 40000, 800})));
    ASSERT_NE(window, nullptr);
    const std::string said = "the media box of page 2 is too large for the viewer, whose numbers end at 32767 pt";
    EXPECT_EQ(window->boxes(1).problem, said);
    EXPECT_EQ(window->boxes(0).problem, "");
    const std::string crop = itemId(*window, "Auto-Crop Current Page");
    const std::string vorn = crop.substr(0, crop.rfind('.'));
    for (int page : {0, 1}) {
        SCOPED_TRACE(page);
        const json items = window->menu(vorn, page)["items"];
        for (const json& item : items) {
            if (item["kind"] != "item") continue;
            EXPECT_EQ(item["enabled"], page == 0) << item.dump();
        }
        const json maker = window->menu(vorn.substr(0, vorn.rfind('.')), page);
        EXPECT_EQ(maker["items"][0]["title"], "Visit Us On-Line for More Tools ...");
        EXPECT_EQ(maker["items"][0]["enabled"], true);
    }
    try {
        window->pick(crop, 1);
        ADD_FAILURE() << "a pick on page 2 ran";
    } catch (const ApiError& refused) {
        EXPECT_EQ(refused.status, 409);
        EXPECT_EQ(std::string(refused.what()), "\u201cAuto-Crop Current Page\u201d is disabled on this page: " + said);
    }
    EXPECT_FALSE(window->modified());
    EXPECT_EQ(window->state()["undo"], nullptr);
    EXPECT_EQ(window->pick(crop, 0)["failed"], false);
}

// The boxes of the pages a pick changed: each side the shortest decimal,
// as the command's --json gives it, not the Fixed value / 65536.
TEST_F(ViewPick, ChangedBoxesAreShortestDecimals) {
    std::unique_ptr<DocumentWindow> window =
        open(TestDocument().page(TestPage().media({0, 0, 595.28, 841.89}).fill(100.3, 100, 200, 300)));
    ASSERT_NE(window, nullptr);
    const json answer = window->pick(itemId(*window, "Auto-Crop Current Page"), 0);
    ASSERT_EQ(answer["changed"].size(), 1u) << answer.dump();
    EXPECT_EQ(answer["changed"][0]["media"].dump(), "[0.0,0.0,595.28,841.89]");
    const PageBoxes boxes = window->boxes(0);
    const json& crop = answer["changed"][0]["crop"];
    int k = 0;
    for (Fixed side : {boxes.crop.left, boxes.crop.bottom, boxes.crop.right, boxes.crop.top})
        EXPECT_EQ(std::stod(crop[k++].dump()), std::stod(viewer::pointsText(side))) << crop.dump();
    EXPECT_EQ(answer["failed"], false);
}

}  // namespace
}  // namespace vorn::app::view
