// The window's commands over the whole document, without a browser: the
// last pick applied to every other page, one box for all pages or for odd
// and even pages, a crop box drawn on a page; each one step of the
// history, and the pages with changes not saved as the state says them.
#include "app/view/document_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/app/window_fixtures.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/pdf/temp_folder.h"
#include "viewer/memory_document.h"

namespace vorn::app::view {
namespace {

using fixtures::TestDocument;
using fixtures::TestPage;
using window_fixtures::itemId;

constexpr const char* kExtendLeft = "Extend Page Left Edge (9 pts)";

FixedRect box(double left, double bottom, double right, double top) {
    return viewer::pointsRect(left, top, right, bottom);
}

class WindowPagesTest : public fixtures::TempFolderTest {
protected:
    WindowPagesTest() : TempFolderTest("vorn-window-pages") {}

    // Five Letter pages: the first and the fourth cropped at 40 pt from
    // the left, the others to their media box.
    void SetUp() override {
        TempFolderTest::SetUp();
        TestDocument document;
        for (int page = 1; page <= 5; ++page)
            document.page(TestPage()
                              .crop({page == 1 || page == 4 ? 40.0 : 0.0, 30.0 + page, 500.0 + page, 700})
                              .line(72, 650, 12, "Page " + std::to_string(page)));
        fixtures::writePdf(path("book.pdf"), document);
        ViewOptions options;
        options.input = path("book.pdf");
        options.plugInsFolder = VORN_PLUG_INS_FOLDER;
        ExitStatus status = kSuccess;
        window_ = DocumentWindow::open(options, status);
        ASSERT_EQ(status, kSuccess);
        ASSERT_TRUE(window_);
        for (int page = 0; page < 5; ++page) opened_.push_back(window_->boxes(page).crop);
    }

    std::vector<FixedRect> crops() {
        std::vector<FixedRect> boxes;
        for (int page = 0; page < 5; ++page) boxes.push_back(window_->boxes(page).crop);
        return boxes;
    }
    // The Edit menu's item with this command, as the browser shows it.
    json editItem(const std::string& command) {
        const json menu = window_->menu("edit", 0);
        for (const json& item : menu["items"])
            if (item.value("command", "") == command) return item;
        ADD_FAILURE() << "no " << command << " in the Edit menu";
        return json::object();
    }

    std::unique_ptr<DocumentWindow> window_;
    std::vector<FixedRect> opened_;
};

// The last pick goes to every other page once; the pages with no room
// say so in one alert; one Undo takes it back, and the pick before it
// stays. Applied again, there is nothing to apply after an Undo.
TEST_F(WindowPagesTest, ApplyToAllPagesRepeatsTheLastPickAsOneStep) {
    EXPECT_EQ(editItem("applyall")["enabled"], false);
    const std::string extend = itemId(*window_, kExtendLeft);
    window_->pick(extend, 0);
    EXPECT_EQ(window_->state()["unsavedPages"], json({1}));
    EXPECT_EQ(editItem("applyall")["enabled"], true);

    const json applied = window_->applyToAll(2);
    std::vector<FixedRect> extended = opened_;
    extended[0].left -= 9 * kFixedOne;
    extended[3].left -= 9 * kFixedOne;
    EXPECT_EQ(crops(), extended);
    EXPECT_EQ(applied["failed"], false);
    EXPECT_EQ(applied["alerts"], json({"Pages 2, 3 and 5: No more room on page to extend left."}));
    EXPECT_EQ(applied["changed"].size(), 1u);  // page 4: the others were at the edge already
    EXPECT_EQ(applied["state"]["page"], 3);
    EXPECT_EQ(applied["state"]["undo"], "Apply \u201c" + std::string(kExtendLeft) + "\u201d to All Pages");
    EXPECT_EQ(applied["state"]["unsavedPages"], json({1, 4}));

    window_->undo();
    std::vector<FixedRect> once = opened_;
    once[0] = extended[0];
    EXPECT_EQ(crops(), once);
    EXPECT_EQ(editItem("applyall")["enabled"], false);
    EXPECT_THROW(window_->applyToAll(0), ApiError);
}

TEST_F(WindowPagesTest, SameBoxForAllOrForOddAndEvenPagesIsOneStep) {
    const json all = window_->sameBox(false, 0);
    EXPECT_EQ(crops(), std::vector<FixedRect>(5, box(0, 31, 505, 700)));
    EXPECT_EQ(all["changed"].size(), 5u);
    EXPECT_EQ(all["state"]["undo"], "Same Box for All Pages");
    window_->undo();
    EXPECT_EQ(crops(), opened_);

    window_->sameBox(true, 0);
    const FixedRect odd = box(0, 31, 505, 700), even = box(0, 32, 504, 700);
    EXPECT_EQ(crops(), (std::vector<FixedRect>{odd, even, odd, even, odd}));
    EXPECT_EQ(window_->state()["undo"], "Same Box for Odd and Even Pages");
    window_->undo();
    EXPECT_EQ(crops(), opened_);
    EXPECT_FALSE(window_->state()["modified"]);
}

// Drawn with the mouse: whole points, inside the media box, any corner
// first; a box that misses the page is refused and changes nothing.
TEST_F(WindowPagesTest, CropBoxDrawnIsSnappedAndClippedAsOneStep) {
    window_->drawCropBox(1, {500.4, 699.6, 71.5, -20});
    EXPECT_EQ(window_->boxes(1).crop, box(72, 0, 500, 700));
    EXPECT_EQ(window_->state()["undo"], "Draw Crop Box");
    EXPECT_EQ(window_->state()["unsavedPages"], json({2}));
    EXPECT_THROW(window_->drawCropBox(1, {700, 10, 800, 50}), ApiError);
    EXPECT_THROW(window_->drawCropBox(1, {100, 100, 100.2, 50}), ApiError);
    EXPECT_EQ(window_->boxes(1).crop, box(72, 0, 500, 700));
    window_->undo();
    EXPECT_EQ(crops(), opened_);
    // Typed (Edit > Set Crop Box), the same box, named for what was done.
    window_->drawCropBox(1, {71.5, -20, 500.4, 699.6}, true);
    EXPECT_EQ(window_->boxes(1).crop, box(72, 0, 500, 700));
    EXPECT_EQ(window_->state()["undo"], "Set Crop Box");
}

// Which pages differ from the file last saved: none after a save, a page
// undone back to the saved box is none either.
TEST_F(WindowPagesTest, UnsavedPagesFollowTheSaves) {
    window_->drawCropBox(0, {10, 10, 300, 300});
    window_->drawCropBox(2, {20, 20, 300, 300});
    EXPECT_EQ(window_->state()["unsavedPages"], json({1, 3}));
    window_->save();
    EXPECT_EQ(window_->state()["unsavedPages"], json::array());
    window_->drawCropBox(2, {30, 30, 300, 300});
    EXPECT_EQ(window_->state()["unsavedPages"], json({3}));
    window_->undo();
    EXPECT_EQ(window_->state()["unsavedPages"], json::array());
    window_->undo();
    EXPECT_EQ(window_->state()["unsavedPages"], json({3}));
    EXPECT_EQ(window_->state()["modified"], true);
}

}  // namespace
}  // namespace vorn::app::view
