// The page commands' cases as tables: auto-crop boxes, moves from a given
// crop box to their limit, and moves at the edge of what is allowed. The
// GoogleTest suite (tests/plugin/commands_test.cpp) and the Windows test host
// (tests/windows/win_host.cpp) both run them, so the module built for
// Windows is held to the same boxes as the Linux build.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "interface/types.h"
#include "viewer/memory_document.h"

namespace vorn::plugin::command_cases {

using viewer::pointsRect;

inline constexpr Fixed kUnit = 1;  // one Fixed unit, 1/65536 pt
inline const FixedRect kLetter = pointsRect(0, 792, 612, 0);

// In points: [left, top, right, bottom].
inline std::string show(const FixedRect& r) {
    std::string out = "[";
    for (Fixed edge : {r.left, r.top, r.right, r.bottom}) {
        if (out.size() > 1) out += ", ";
        out += std::to_string(edge / 65536.0);
    }
    out += ']';
    return out;
}

// Auto-crop of a page with a media box and the bounding box of its marks.
struct AutoCropCase {
    const char* what;
    FixedRect media;
    FixedRect contents;
    FixedRect expected;
};

// The crop box a page has before auto-crop; it plays no part in the result.
inline const FixedRect kAutoCropStartCrop = pointsRect(200, 400, 300, 300);

inline const AutoCropCase kAutoCropCases[] = {
    {"even margins", kLetter, pointsRect(72, 720, 540, 72), pointsRect(63, 729, 549, 63)},
    {"own steps top and bottom", kLetter, pointsRect(100, 700, 500, 50), pointsRect(90, 711, 522, 36)},
    {"margins under 18 pt", kLetter, pointsRect(10, 785, 600, 5), kLetter},
    {"margins of 9 pt", kLetter, pointsRect(9, 783, 603, 9), kLetter},
    {"margins at 18 pt", kLetter, pointsRect(18, 765, 594, 26.5), pointsRect(9, 774, 603, 9)},
    {"marks beyond the media box", kLetter, pointsRect(-20, 800, 640, -5), kLetter},
    {"narrower side decides",
     kLetter,
     {pointsRect(18, 0, 0, 0).left - kUnit, pointsRect(0, 720, 0, 0).top, pointsRect(0, 0, 540, 0).right,
      pointsRect(0, 0, 0, 72).bottom},
     pointsRect(0, 729, 612, 63)},
    {"long margin rounded to single precision",
     kLetter,
     {pointsRect(72, 0, 0, 0).left, pointsRect(0, 504, 0, 0).top + kUnit, pointsRect(0, 0, 540, 0).right,
      pointsRect(0, 0, 0, 72).bottom},
     pointsRect(63, 513, 549, 63)},
    {"long margin just below a multiple",
     kLetter,
     {pointsRect(72, 0, 0, 0).left, pointsRect(0, 504, 0, 0).top + 2 * kUnit, pointsRect(0, 0, 540, 0).right,
      pointsRect(0, 0, 0, 72).bottom},
     pointsRect(63, 522, 549, 63)},
    {"fractional media edges",
     pointsRect(0, 841.89, 595.28, 0),
     pointsRect(56.69, 785.2, 538.58, 56.69),
     {pointsRect(45, 0, 0, 0).left, pointsRect(0, 841.89, 0, 0).top - 45 * kFixedOne,
      pointsRect(0, 0, 595.28, 0).right - 45 * kFixedOne, pointsRect(0, 0, 0, 45).bottom}},
    {"negative coordinates", pointsRect(-306, 396, 306, -396), pointsRect(-234, 324, 234, -324),
     pointsRect(-243, 333, 243, -333)},
};

// One row of moves from kMoveStartCrop on a letter page: the box after one
// move, how many moves fit, the box after the last, and the note shown
// when one more is asked for.
struct MoveCase {
    PageCommand command;
    FixedRect afterOne;
    int allowed;
    FixedRect afterLast;
    const char* refusal;
};

inline const FixedRect kMoveStartCrop = pointsRect(63, 729, 549, 63);

inline const MoveCase kMoveCases[] = {
    {BumpPageLeft, pointsRect(64, 729, 550, 63), 63, pointsRect(126, 729, 612, 63),
     "No more room on page to nudge left."},
    {BumpPageRight, pointsRect(62, 729, 548, 63), 63, pointsRect(0, 729, 486, 63),
     "No more room on page to nudge right."},
    {TrimPageLeft, pointsRect(72, 729, 549, 63), 53, pointsRect(540, 729, 549, 63),
     "No more room on page to trim left."},
    {TrimPageRight, pointsRect(63, 729, 540, 63), 53, pointsRect(63, 729, 72, 63),
     "No more room on page to trim right."},
    {ExtendPageLeft, pointsRect(54, 729, 549, 63), 7, pointsRect(0, 729, 549, 63),
     "No more room on page to extend left."},
    {ExtendPageRight, pointsRect(63, 729, 558, 63), 7, pointsRect(63, 729, 612, 63),
     "No more room on page to extend right."},
};

// A single move on a letter page from a crop box near a limit: the box it
// gives, or none when the move has no room.
struct MoveLimitCase {
    const char* what;
    PageCommand command;
    FixedRect crop;
    std::optional<FixedRect> expected;
};

inline const FixedRect kNineWide = pointsRect(100, 700, 109, 100);
inline const FixedRect kNineWidePlus = {kNineWide.left, kNineWide.top, kNineWide.right + kUnit, kNineWide.bottom};
inline const FixedRect kBeyondRight = pointsRect(100, 700, 620, 100);

inline const MoveLimitCase kMoveLimitCases[] = {
    {"9 pt wide, trim left", TrimPageLeft, kNineWide, std::nullopt},
    {"9 pt wide, trim right", TrimPageRight, kNineWide, std::nullopt},
    {"9 pt and a unit, trim left", TrimPageLeft, kNineWidePlus,
     FixedRect{kNineWidePlus.right - kUnit, 700 * kFixedOne, kNineWidePlus.right, 100 * kFixedOne}},
    {"left edge 5 pt inside", ExtendPageLeft, pointsRect(5, 700, 300, 100), std::nullopt},
    {"right edge beyond the media box, bump left", BumpPageLeft, kBeyondRight, std::nullopt},
    {"right edge beyond the media box, extend right", ExtendPageRight, kBeyondRight, std::nullopt},
    {"right edge beyond the media box, bump right", BumpPageRight, kBeyondRight, pointsRect(99, 700, 619, 100)},
};

// Cases print by what they are, in test names and failure messages.
inline void PrintTo(const AutoCropCase& c, std::ostream* out) { *out << c.what; }
inline void PrintTo(const MoveCase& c, std::ostream* out) { *out << "command " << c.command; }

}  // namespace vorn::plugin::command_cases
