// The viewer's window on a document without a browser: a small PDF file
// opened with the built plug-in loaded, items picked, Undo, Redo and Save
// through the window; the requests it refuses; a document that refuses a
// box part-way through an Undo; and the thread it must be used on.
#include "app/view/document_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pdf/document/pdf_document.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/app/window_fixtures.h"
#include "tests/pdf/temp_folder.h"
#include "tests/viewer/refusing_document.h"

namespace vorn::app::view {
namespace {

using window_fixtures::itemId;
using window_fixtures::kBumpLeft;
using fixtures::RefusingDocument;

class DocumentWindowTest : public fixtures::TempFolderTest {
protected:
    DocumentWindowTest() : TempFolderTest("vorn-window") {}

    void SetUp() override {
        TempFolderTest::SetUp();
        input_ = path("report.pdf");
        window_fixtures::writeThreePages(input_);
    }

    // The window on the input, with the history kept over what wrap gives.
    std::unique_ptr<DocumentWindow> open(const DocumentWindow::DocumentWrap& wrap = nullptr) {
        ViewOptions options;
        options.input = input_;
        auto window = window_fixtures::openWindow(options, wrap);
        if (window) window->onBoxesChanged = [this](int page, const PageBoxes& boxes) { told_[page] = boxes; };
        return window;
    }

    std::string input_;
    std::map<int, PageBoxes> told_;  // the last boxes onBoxesChanged gave, by page
};

TEST_F(DocumentWindowTest, PickUndoRedoAndSave) {
    auto window = open();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->pageCount(), 3);
    const FixedRect opened = window->boxes(1).crop;
    const std::string bump = itemId(*window, kBumpLeft);
    ASSERT_FALSE(bump.empty());

    const json picked = window->pick(bump, 1);
    const FixedRect bumped = window->boxes(1).crop;
    EXPECT_NE(bumped, opened);
    EXPECT_EQ(told_.at(1).crop, bumped);
    EXPECT_EQ(told_.count(0) + told_.count(2), 0u);
    EXPECT_EQ(picked["state"]["modified"], true);
    EXPECT_EQ(picked["state"]["undo"], kBumpLeft);
    EXPECT_EQ(picked["state"]["page"], 2);

    const json undone = window->undo();
    EXPECT_EQ(window->boxes(1).crop, opened);
    EXPECT_EQ(told_.at(1).crop, opened);
    EXPECT_EQ(undone["state"]["modified"], false);
    EXPECT_EQ(undone["state"]["undo"], nullptr);
    EXPECT_EQ(undone["state"]["redo"], kBumpLeft);

    const json redone = window->redo();
    EXPECT_EQ(window->boxes(1).crop, bumped);
    EXPECT_EQ(told_.at(1).crop, bumped);
    EXPECT_EQ(redone["state"]["modified"], true);
    EXPECT_EQ(redone["state"]["redo"], nullptr);

    // Save writes where the command would, the box the window shows.
    const json saved = window->save();
    EXPECT_EQ(saved["saved"], "report-cropped.pdf");
    EXPECT_EQ(saved["state"]["modified"], false);
    EXPECT_FALSE(window->modified());
    vorn::pdf::OpenError error;
    const auto written = vorn::pdf::PdfDocument::open(path("report-cropped.pdf"), std::nullopt, error);
    ASSERT_TRUE(written) << error.message;
    FixedRect box{};
    ASSERT_EQ(written->cropBox(1, box), viewer::kOk);
    EXPECT_EQ(box, bumped);
    ASSERT_EQ(written->cropBox(0, box), viewer::kOk);
    EXPECT_EQ(box, window->boxes(0).crop);
    window->quit();
}

// An item picked and undone leaves nothing to write: Save then gives the
// input's bytes, as the command gives them for a run that changes nothing.
TEST_F(DocumentWindowTest, PickUndoAndSaveGivesTheInput) {
    const std::string opened = fixtures::readFile(input_);
    for (const char* title : {"Auto-Crop Current Page", kBumpLeft, "Trim Page Left Edge (9 pts)"}) {
        SCOPED_TRACE(title);
        auto window = open();
        ASSERT_TRUE(window);
        const std::string item = itemId(*window, title);
        ASSERT_FALSE(item.empty());
        const FixedRect before = window->boxes(1).crop;
        window->pick(item, 1);
        ASSERT_NE(window->boxes(1).crop, before);
        window->undo();
        window->save();
        EXPECT_TRUE(fixtures::readFile(path("report-cropped.pdf")) == opened) << "the saved file is not the input";
        std::filesystem::remove(path("report-cropped.pdf"));
        window->quit();
    }
}

// Requests the window cannot do: each is answered with its HTTP status,
// and leaves the document and the history as they were.
struct Refused {
    const char* name;
    int status;
    std::function<json(DocumentWindow&, const std::string& bump)> request;
};

const Refused kRefused[] = {
    {"undo with nothing done", 409, [](DocumentWindow& w, const std::string&) { return w.undo(); }},
    {"redo with nothing undone", 409, [](DocumentWindow& w, const std::string&) { return w.redo(); }},
    {"pick of no such item", 404, [](DocumentWindow& w, const std::string&) { return w.pick("x.0.1.99", 0); }},
    {"pick of a submenu", 404, [](DocumentWindow& w, const std::string&) { return w.pick("x.0", 0); }},
    {"pick on no such page", 404, [](DocumentWindow& w, const std::string& bump) { return w.pick(bump, 3); }},
    {"menu of no such id", 404, [](DocumentWindow& w, const std::string&) { return w.menu("x.9", 0); }},
    {"save as no name", 400, [](DocumentWindow& w, const std::string&) { return w.saveAs("", false); }},
    {"save as into a folder", 400, [](DocumentWindow& w, const std::string&) { return w.saveAs("a/b.pdf", false); }},
    {"save as not a PDF name", 400, [](DocumentWindow& w, const std::string&) { return w.saveAs("b.txt", false); }},
    {"save as the input", 400, [](DocumentWindow& w, const std::string&) { return w.saveAs("report.pdf", true); }},
};

TEST_F(DocumentWindowTest, RefusedRequestsChangeNothing) {
    auto window = open();
    ASSERT_TRUE(window);
    const std::string bump = itemId(*window, kBumpLeft);
    for (const Refused& row : kRefused) {
        SCOPED_TRACE(row.name);
        const json before = window->state();
        const FixedRect crop = window->boxes(0).crop;
        try {
            row.request(*window, bump);
            ADD_FAILURE() << "not refused";
        } catch (const ApiError& error) {
            EXPECT_EQ(error.status, row.status) << error.what();
        }
        EXPECT_EQ(window->state(), before);
        EXPECT_EQ(window->boxes(0).crop, crop);
    }
    EXPECT_EQ(files(), std::vector<std::string>{"report.pdf"});
}

// The document refuses a box while Undo or Redo sets them back: the answer
// is the document's reason, and the window, the boxes the pictures are
// drawn with, and the history are as they were.
TEST_F(DocumentWindowTest, DocumentRefusingABoxLeavesTheWindowAsItWas) {
    std::shared_ptr<RefusingDocument> refusing;
    auto window = open([&](std::shared_ptr<viewer::Document> document) {
        refusing = std::make_shared<RefusingDocument>(std::move(document));
        return refusing;
    });
    ASSERT_TRUE(window);
    // Auto-Crop sets two boxes, the media box and then the box of the
    // marks: one step of two changes, whose second the document refuses.
    const std::string autoCrop = itemId(*window, "Auto-Crop Current Page");
    ASSERT_FALSE(autoCrop.empty());
    window->pick(autoCrop, 0);

    for (const bool redo : {false, true}) {
        SCOPED_TRACE(redo ? "redo" : "undo");
        // The boxes were changed and put back: the revision moves on, so
        // that the browser asks again; the rest is as it was.
        auto stateBesidesRevision = [&] {
            json state = window->state();
            state.erase("revision");
            return state;
        };
        const json before = stateBesidesRevision();
        std::vector<FixedRect> crops;
        for (int page = 0; page < 3; ++page) crops.push_back(window->boxes(page).crop);
        refusing->refuse({2});
        try {
            redo ? window->redo() : window->undo();
            ADD_FAILURE() << "not refused";
        } catch (const ApiError& error) {
            EXPECT_EQ(error.status, 422);
            EXPECT_STREQ(error.what(), redo ? "cannot redo: refused the crop box of page 1"
                                            : "cannot undo: refused the crop box of page 1");
        }
        EXPECT_EQ(stateBesidesRevision(), before);
        for (int page = 0; page < 3; ++page) EXPECT_EQ(window->boxes(page).crop, crops[page]) << "page " << page + 1;
        // The pictures are drawn with the box put back, not the one refused.
        ASSERT_EQ(told_.size(), 1u);
        EXPECT_EQ(told_.at(0).crop, crops[0]);
        // Taken again, the step goes whole.
        refusing->refuse({});
        const json answer = redo ? window->redo() : window->undo();
        EXPECT_EQ(answer["state"]["modified"], redo);
    }
}

// Every entry point of the window, called from a thread other than the
// one it was opened on (the viewer's), ends the run naming it.
struct Entry {
    const char* name;
    std::function<void(DocumentWindow&)> call;
};

const Entry kEntries[] = {
    {"DocumentWindow::state", [](DocumentWindow& w) { w.state(); }},
    {"DocumentWindow::pick", [](DocumentWindow& w) { w.pick("x.0.1.0", 0); }},
    {"DocumentWindow::undo", [](DocumentWindow& w) { w.undo(); }},
    {"DocumentWindow::save", [](DocumentWindow& w) { w.save(); }},
    {"DocumentWindow::modified", [](DocumentWindow& w) { w.modified(); }},
    {"DocumentWindow::boxes", [](DocumentWindow& w) { w.boxes(0); }},
};

using DocumentWindowDeathTest = DocumentWindowTest;

TEST_F(DocumentWindowDeathTest, EntryPointFromAnotherThreadEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Entry& entry : kEntries) {
        SCOPED_TRACE(entry.name);
        EXPECT_DEATH(
            {
                auto window = open();
                std::thread([&] { entry.call(*window); }).join();
            },
            std::string(entry.name) + " called on a thread other than the viewer's");
    }
}

}  // namespace
}  // namespace vorn::app::view
