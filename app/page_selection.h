// Page selections as command-line PDF tools take them: "all", "3", "2-5",
// "7-" (to the last page), "-4" (from the first), "z" (the last page, as
// qpdf writes it), "r1" (counting from the end: r1 is the last page, r2 the
// one before), "odd" and "even", and comma-separated lists of these, with
// pages counted from 1. A range whose ends count from the end may run
// backwards ("z-1"), as qpdf's do; one of plain numbers may not ("3-2").
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorn::app {

class PageSelection {
public:
    // Parses text; none, with the reason in error, when it is malformed.
    static std::optional<PageSelection> parse(const std::string& text, std::string& error);
    static PageSelection all() { return PageSelection(); }

    // The selected pages of a document with pageCount pages, from 0, in the
    // order given, each once (possibly none: "even" of a one-page
    // document). None when one is out of range: outOfRange is then the
    // first such page as it was written ("9", "r5").
    std::optional<std::vector<int>> resolve(int pageCount, std::string& outOfRange) const;

    // The forms, as messages and help list them.
    static constexpr const char* kForms = "N, N-M, N-, -M, z (the last page), rN (the N-th from the end), odd, even, "
                                          "lists such as 1,3-5, or all";

private:
    // A page as written: a number from the start (from 1) or from the end
    // (r1 and z: the last page).
    struct End {
        long number = 0;
        bool fromEnd = false;
        std::string text;
    };
    enum class Kind { kRange, kOdd, kEven };
    struct Range {
        Kind kind = Kind::kRange;
        End first, last;
    };
    std::vector<Range> ranges_;  // empty: all pages
};

}  // namespace vorn::app
