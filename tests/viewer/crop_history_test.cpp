// Undo and Redo of crop boxes over a document that refuses a box part-way
// through a step: the boxes of the step already changed go back, the
// history stays where it was, the document's reason is the one given, and
// the same Undo or Redo works once the document takes the boxes again.
#include "viewer/crop_history.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/viewer/refusing_document.h"
#include "viewer/memory_document.h"

namespace vorn::viewer {
namespace {

using fixtures::RefusingDocument;
using Boxes = std::vector<FixedRect>;

// Three pages as opened (a), page 0 after the step "Trim" (b), and every
// page after the step "Crop all" (c).
const FixedRect kMedia = pointsRect(0, 792, 612, 0);
const Boxes kOpened = {pointsRect(0, 792, 612, 0), pointsRect(10, 780, 600, 10), pointsRect(20, 770, 590, 20)};
const FixedRect kTrimmed = pointsRect(9, 792, 612, 0);
const Boxes kCropped = {pointsRect(50, 700, 550, 90), pointsRect(51, 701, 551, 91), pointsRect(52, 702, 552, 92)};
const Boxes kBeforeCrop = {kTrimmed, kOpened[1], kOpened[2]};

// What a history shows of itself, to check it stayed where it was.
struct Position {
    bool canUndo, canRedo, modified;
    std::string undoLabel, redoLabel;
    bool operator==(const Position&) const = default;
};

class CropHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<MemoryPage> pages;
        for (const FixedRect& crop : kOpened) pages.push_back({kMedia, crop, kMedia});
        memory_ = std::make_shared<MemoryDocument>(pages);
        refusing_ = std::make_shared<RefusingDocument>(memory_);
        history_ = std::make_unique<CropHistory>(refusing_);
        history_->onChange = [this](int page) { changes_.push_back(page); };
        history_->beginStep("Trim");
        ASSERT_EQ(history_->setCropBox(0, kTrimmed), kOk);
        history_->endStep();
        history_->beginStep("Crop all");
        for (int page = 0; page < 3; ++page) ASSERT_EQ(history_->setCropBox(page, kCropped[page]), kOk);
        history_->endStep();
        changes_.clear();
    }

    Boxes crops() const {
        Boxes boxes;
        for (int page = 0; page < memory_->pageCount(); ++page) boxes.push_back(memory_->page(page).crop);
        return boxes;
    }
    Position position() const {
        return {history_->canUndo(), history_->canRedo(), history_->modified(), history_->undoLabel(),
                history_->redoLabel()};
    }

    std::shared_ptr<MemoryDocument> memory_;
    std::shared_ptr<RefusingDocument> refusing_;
    std::unique_ptr<CropHistory> history_;
    std::vector<int> changes_;  // pages onChange was called with, in order
};

// Undo of "Crop all" sets pages 2, 1, 0 back; its Redo sets 0, 1, 2 again.
// Each row refuses some of the setCropBox calls of one Undo or Redo,
// counted from 1: the rollback's own calls count on after the refused one.
struct Refusal {
    const char* name;
    bool redo;
    std::set<int> refused;
    int refusedPage;           // the page of the first refused box, from 0
    std::vector<int> changes;  // what onChange heard: the step's changes, then the rollback's
    Boxes after;               // the boxes the refused Undo or Redo leaves
};

const Refusal kRefusals[] = {
    {"undo refused at its first box", false, {1}, 2, {}, kCropped},
    {"undo refused at its second box", false, {2}, 1, {2, 2}, kCropped},
    {"undo refused at its last box", false, {3}, 0, {2, 1, 1, 2}, kCropped},
    // The document also refuses the box the rollback puts back: page 2
    // stays undone, as far as the document let it go back.
    {"undo refused, and its rollback too", false, {2, 3}, 1, {2}, {kCropped[0], kCropped[1], kOpened[2]}},
    {"redo refused at its first box", true, {1}, 0, {}, kBeforeCrop},
    {"redo refused at its second box", true, {2}, 1, {0, 0}, kBeforeCrop},
    {"redo refused at its last box", true, {3}, 2, {0, 1, 1, 0}, kBeforeCrop},
};

TEST_F(CropHistoryTest, RefusedBoxPartWayThroughAStepRollsTheStepBack) {
    for (const Refusal& row : kRefusals) {
        SCOPED_TRACE(row.name);
        SetUp();
        if (row.redo) {
            ASSERT_EQ(history_->undo(), kOk);
        }
        changes_.clear();
        const Position before = position();
        EXPECT_TRUE(before.modified);

        refusing_->refuse(row.refused);
        std::vector<int> pages;
        const Status status = row.redo ? history_->redo(&pages) : history_->undo(&pages);
        EXPECT_EQ(status, kErrorDocument);
        // The reason of the refused box, though the rollback's boxes were
        // taken after it.
        EXPECT_EQ(history_->lastError(), "refused the crop box of page " + std::to_string(row.refusedPage + 1));
        EXPECT_TRUE(pages.empty());
        EXPECT_EQ(changes_, row.changes);
        EXPECT_EQ(crops(), row.after);
        EXPECT_EQ(position(), before);

        // The step is still there to undo or redo, whole.
        refusing_->refuse({});
        changes_.clear();
        const Status again = row.redo ? history_->redo(&pages) : history_->undo(&pages);
        EXPECT_EQ(again, kOk);
        EXPECT_EQ(history_->lastError(), "");
        EXPECT_EQ(pages, (row.redo ? std::vector<int>{0, 1, 2} : std::vector<int>{2, 1, 0}));
        EXPECT_EQ(changes_, pages);
        EXPECT_EQ(crops(), row.redo ? kCropped : kBeforeCrop);
        EXPECT_EQ(history_->undoLabel(), row.redo ? "Crop all" : "Trim");
    }
}

// A box the document refuses while the plug-in sets it is kept in no
// step: Undo gives back only the boxes the document took.
TEST_F(CropHistoryTest, RefusedBoxIsNotKept) {
    history_->beginStep("Bump");
    ASSERT_EQ(history_->setCropBox(0, kOpened[0]), kOk);
    refusing_->refuse({1});
    EXPECT_EQ(history_->setCropBox(1, kOpened[0]), kErrorDocument);
    history_->endStep();
    EXPECT_EQ(changes_, std::vector<int>{0});

    std::vector<int> pages;
    ASSERT_EQ(history_->undo(&pages), kOk);
    EXPECT_EQ(pages, std::vector<int>{0});
    EXPECT_EQ(crops(), kCropped);
    EXPECT_EQ(history_->undoLabel(), "Crop all");

    // A step whose only box was refused is no step at all.
    history_->beginStep("Bump again");
    refusing_->refuse({1});
    EXPECT_EQ(history_->setCropBox(2, kOpened[0]), kErrorDocument);
    history_->endStep();
    EXPECT_EQ(history_->undoLabel(), "Crop all");
    EXPECT_EQ(changes_, (std::vector<int>{0, 0}));  // the change and its undo, not the refused box
}

// A step whose pages end with the boxes they had before it changed
// nothing: auto-crop sets the media box, then the box it found, which may
// be the one the page had. It is no step to undo, it does not make the
// document modified, and after an Undo it leaves the Redo in place; a step
// that changes a box drops it.
TEST_F(CropHistoryTest, StepThatChangesNothingIsNoStep) {
    struct Row {
        const char* name;
        std::vector<std::pair<int, FixedRect>> sets;
        bool kept;
    };
    const Row rows[] = {
        {"the box the page has", {{0, kCropped[0]}}, false},
        {"the media box, then the box it had", {{0, kMedia}, {0, kCropped[0]}}, false},
        {"two pages there and back", {{1, kMedia}, {2, kMedia}, {2, kCropped[2]}, {1, kCropped[1]}}, false},
        {"one page back, one changed", {{1, kMedia}, {1, kCropped[1]}, {2, kMedia}}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        history_->markSaved();
        const Position before = position();

        history_->beginStep("Pick");
        for (const auto& [page, box] : row.sets) ASSERT_EQ(history_->setCropBox(page, box), kOk);
        history_->endStep();
        if (row.kept) {
            EXPECT_EQ(history_->undoLabel(), "Pick");
            EXPECT_TRUE(history_->modified());
        } else {
            EXPECT_EQ(position(), before);
        }
    }
}

// After an Undo, a step that changes nothing leaves the Redo; one that
// changes a box drops it.
TEST_F(CropHistoryTest, OnlyAChangeDropsTheStepsUndone) {
    ASSERT_EQ(history_->undo(), kOk);
    history_->beginStep("Crop again");
    ASSERT_EQ(history_->setCropBox(0, kMedia), kOk);
    ASSERT_EQ(history_->setCropBox(0, kTrimmed), kOk);
    history_->endStep();
    EXPECT_EQ(history_->redoLabel(), "Crop all");
    EXPECT_EQ(history_->undoLabel(), "Trim");

    history_->beginStep("Bump");
    ASSERT_EQ(history_->setCropBox(1, kMedia), kOk);
    history_->endStep();
    EXPECT_EQ(history_->redoLabel(), "");
    EXPECT_EQ(history_->undoLabel(), "Bump");
}

// The steps undone are gone once a change is made: Undo then takes back
// the change and the steps before those undone, and Redo gives back the
// change alone.
TEST_F(CropHistoryTest, AChangeAfterAnUndoDropsTheStepsUndone) {
    ASSERT_EQ(history_->undo(), kOk);
    history_->beginStep("Bump");
    ASSERT_EQ(history_->setCropBox(1, kMedia), kOk);
    history_->endStep();
    const Boxes bumped = {kTrimmed, kMedia, kOpened[2]};
    EXPECT_EQ(crops(), bumped);

    ASSERT_EQ(history_->undo(), kOk);
    EXPECT_EQ(crops(), kBeforeCrop);
    EXPECT_EQ(position(), (Position{true, true, true, "Trim", "Bump"}));
    ASSERT_EQ(history_->undo(), kOk);
    EXPECT_EQ(crops(), kOpened);
    EXPECT_EQ(position(), (Position{false, true, false, "", "Trim"}));
    ASSERT_EQ(history_->redo(), kOk);
    ASSERT_EQ(history_->redo(), kOk);
    EXPECT_EQ(crops(), bumped);
    EXPECT_EQ(position(), (Position{true, false, true, "Bump", ""}));
}

}  // namespace
}  // namespace vorn::viewer
