// Crop boxes made alike across pages: unions and sizes on pages of
// different sizes, at media boxes away from the origin and on rotated
// pages, which line up as they are shown; and the whole alignment as one
// step of the crop history, undone in one.
#include "viewer/aligned_boxes.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "viewer/crop_history.h"
#include "viewer/memory_document.h"

namespace vorn::viewer {
namespace {

// A box from its sides in points, in PDF's order: left, bottom, right, top.
FixedRect box(double left, double bottom, double right, double top) { return pointsRect(left, top, right, bottom); }

const FixedRect kLetter = box(0, 0, 612, 792);
const FixedRect kLetterSideways = box(0, 0, 792, 612);  // stored landscape, shown upright at /Rotate 90 or 270
using Uniform = Alignment::Uniform;

TEST(AlignedBoxes, MakesBoxesAlikeAsThePagesShowThem) {
    struct Case {
        const char* what;
        Alignment alignment;
        std::vector<PageBoxes> pages;
        std::vector<FixedRect> written;
    };
    const Case cases[] = {
        {"one union for every page",
         {Uniform::kAll, false},
         {{0, kLetter, box(72, 72, 540, 720)}, {1, kLetter, box(100, 50, 500, 700)}},
         {box(72, 50, 540, 720), box(72, 50, 540, 720)}},
        {"a smaller page gets the union clipped to its media box",
         {Uniform::kAll, false},
         {{0, kLetter, box(72, 72, 540, 720)}, {1, box(0, 0, 300, 400), box(10, 10, 200, 300)}},
         {box(10, 10, 540, 720), box(10, 10, 300, 400)}},
        {"a media box away from the origin: the union is taken relative to it",
         {Uniform::kAll, false},
         {{0, kLetter, box(72, 72, 540, 720)}, {1, box(100, 200, 712, 992), box(160, 260, 600, 900)}},
         {box(60, 60, 540, 720), box(160, 260, 640, 920)}},
        {"a small page far from the others' boxes still holds its own",
         {Uniform::kAll, false},
         {{0, kLetter, box(400, 500, 600, 780)}, {1, box(0, 0, 200, 300), box(10, 10, 190, 290)}},
         {box(10, 10, 600, 780), box(10, 10, 200, 300)}},
        {"odd and even pages apart, counted in the document",
         {Uniform::kOddEven, false},
         {{0, kLetter, box(90, 72, 540, 720)},
          {1, kLetter, box(72, 72, 520, 720)},
          {2, kLetter, box(100, 60, 550, 700)},
          {5, kLetter, box(60, 80, 500, 710)}},
         {box(90, 60, 550, 720), box(60, 72, 520, 720), box(90, 60, 550, 720), box(60, 72, 520, 720)}},
        {"a sideways page shown upright lines up with the upright one as shown",
         {Uniform::kAll, false},
         // Shown, the second is [72 72 540 720] too: its stored top is the right of the screen.
         {{0, kLetter, box(60, 80, 550, 700)}, {1, kLetterSideways, box(72, 72, 720, 540), 90}},
         {box(60, 72, 550, 720), box(72, 60, 720, 550)}},
        {"turned the other way, and upside down",
         {Uniform::kAll, false},
         {{0, kLetter, box(60, 80, 550, 700)},
          {1, kLetterSideways, box(72, 72, 720, 540), 270},
          {2, kLetter, box(62, 72, 552, 720), 180}},
         {box(60, 72, 550, 720), box(72, 62, 720, 552), box(62, 72, 552, 720)}},
        {"each box grown about its centre to the largest width and height",
         {Uniform::kNone, true},
         {{0, kLetter, box(100, 100, 500, 700)}, {1, kLetter, box(200, 200, 500, 600)}},
         {box(100, 100, 500, 700), box(150, 100, 550, 700)}},
        {"moved inside the media box where it would cross an edge, no larger than it",
         {Uniform::kNone, true},
         {{0, kLetter, box(100, 100, 500, 700)}, {1, kLetter, box(0, 700, 100, 792)},
          {2, box(0, 0, 300, 400), box(0, 0, 300, 400)}},
         {box(100, 100, 500, 700), box(0, 192, 400, 792), box(0, 0, 300, 400)}},
        {"a sideways page's shown width is its stored height",
         {Uniform::kNone, true},
         {{0, kLetter, box(100, 100, 500, 700)}, {1, kLetterSideways, box(200, 200, 600, 500), 90}},
         {box(100, 100, 500, 700), box(100, 150, 700, 550)}},
        {"same size after the union: a page the union was clipped on grows back",
         {Uniform::kAll, true},
         {{0, kLetter, box(72, 72, 540, 720)}, {1, box(0, 0, 500, 792), box(10, 72, 400, 700)}},
         {box(10, 72, 540, 720), box(0, 72, 500, 720)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(alignedBoxes(c.pages, c.alignment), c.written);
    }
}

// Shown and stored are each other's inverse, exactly, on every rotation.
TEST(AlignedBoxes, ShownBoxTurnsBackExactly) {
    const FixedRect media = box(-10.5, 20.25, 590.125, 800);
    const FixedRect crop = box(0.00002, 30, 300.7, 799.99998);
    for (const int rotation : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotation);
        const FixedRect shown = shownBox(crop, media, rotation);
        EXPECT_LT(shown.left, shown.right);
        EXPECT_LT(shown.bottom, shown.top);
        EXPECT_EQ(storedBox(shown, media, rotation), crop);
    }
    // A box along the stored top shows along the right edge at /Rotate 90.
    EXPECT_EQ(shownBox(box(0, 500, 792, 612), kLetterSideways, 90), box(500, 0, 612, 792));
}

// Through the history, the alignment is one step: one Undo gives every
// page its box back.
TEST(AlignedBoxes, IsOneStepOfTheHistory) {
    auto memory = std::make_shared<MemoryDocument>(std::vector<MemoryPage>{
        {kLetter, box(72, 72, 540, 720), kLetter},
        {kLetterSideways, box(72, 72, 720, 540), kLetterSideways},
        {kLetter, box(100, 50, 500, 700), kLetter}});
    memory->setRotation(1, 90);
    CropHistory history(memory);
    std::vector<FixedRect> written;
    history.beginStep("Same Box for All Pages");
    ASSERT_EQ(alignCropBoxes(history, {0, 1, 2}, {Uniform::kAll, false}, &written), kOk);
    history.endStep();
    EXPECT_EQ(written, (std::vector<FixedRect>{box(72, 50, 540, 720), box(72, 72, 742, 540), box(72, 50, 540, 720)}));
    EXPECT_EQ(memory->page(2).crop, box(72, 50, 540, 720));
    EXPECT_EQ(history.undoLabel(), "Same Box for All Pages");
    ASSERT_EQ(history.undo(), kOk);
    EXPECT_FALSE(history.canUndo());
    EXPECT_EQ(memory->page(0).crop, box(72, 72, 540, 720));
    EXPECT_EQ(memory->page(2).crop, box(100, 50, 500, 700));
}

}  // namespace
}  // namespace vorn::viewer
