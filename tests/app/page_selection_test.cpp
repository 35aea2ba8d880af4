// Page selections as a user types them, and resolved against page counts.
#include "app/page_selection.h"

#include <gtest/gtest.h>

namespace vorn::app {
namespace {

// A page named twice keeps its first place: with 5 pages, "3,1-2, 2" gives 2, then 0 and 1, and
// the last 2 adds nothing. A range may also run downwards when an end is counted from the back, so
// "z-3" gives 4, 3, 2.
TEST(PageSelection, ResolvesInTheOrderGivenEachPageOnce) {
    const struct {
        const char* text;
        int pageCount;
        std::vector<int> pages;  // from 0
    } cases[] = {
        {"all", 3, {0, 1, 2}},      {"2", 3, {1}},       {"2-3", 5, {1, 2}}, {"4-", 5, {3, 4}}, {"-2", 5, {0, 1}},
        {"3,1-2, 2", 5, {2, 0, 1}}, {" 5 - 5 ", 5, {4}},
        // From the end, as qpdf writes them, and odd and even.
        {"z", 5, {4}},              {"r1", 5, {4}},      {"R2", 5, {3}},     {"r3-z", 5, {2, 3, 4}},
        {"z-3", 5, {4, 3, 2}},      {"-z", 3, {0, 1, 2}}, {"2-r2", 5, {1, 2, 3}}, {"r5", 5, {0}},
        {"odd", 5, {0, 2, 4}},      {"EVEN", 5, {1, 3}}, {"even", 1, {}},    {"z,odd", 4, {3, 0, 2}},
        {"even,1-2", 4, {1, 3, 0}},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto selection = PageSelection::parse(c.text, error);
        // Ends the test here on a failed parse, since selection is dereferenced below.
        ASSERT_TRUE(selection) << c.text << ": " << error;
        std::string outOfRange;
        // An empty list is still a result: "even" on a single page selects nothing, yet resolves.
        EXPECT_EQ(selection->resolve(c.pageCount, outOfRange), c.pages) << c.text;
    }
}

// "3-2" fails here without any page count, as both ends count from the front.
TEST(PageSelection, RejectsMalformedText) {
    for (const char* text : {"", "0", "-", "3-2", "1,,2", "a", "1-2-3", "+1", "1.5", "al", "r0", "r", "zz", "odd-",
                             "2-even", "r-1", "z1", "od"}) {
        std::string error;
        EXPECT_FALSE(PageSelection::parse(text, error)) << text;
        EXPECT_NE(error.find(text), std::string::npos) << error;
    }
}

TEST(PageSelection, NamesTheFirstPageOutOfRange) {
    // Numbers of any length are page numbers, too large for any document.
    const std::pair<const char*, const char*> cases[] = {
        {"4", "4"},   {"2,6", "6"},          {"3-9", "9"}, {"5-", "5"}, {"-7", "7"}, {"2147483648", "2147483648"},
        {"1-4294967297", "4294967297"}, {"99999999999999999999999", "99999999999999999999999"},
        {"r4", "r4"}, {"r9-z", "r9"}, {"2-r7", "r7"}};
    for (const auto& [text, first] : cases) {
        std::string error;
        std::string outOfRange;
        // Parsing knows no page count, so these texts parse and only resolving against 3 pages
        // fails.
        EXPECT_FALSE(PageSelection::parse(text, error)->resolve(3, outOfRange)) << text;
        // The page is named as typed: "r4", not a computed number.
        EXPECT_EQ(outOfRange, first) << text;
    }
}

}  // namespace
}  // namespace vorn::app
