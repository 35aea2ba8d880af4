// Page selections as command-line PDF tools take them: "all", "3", "2-5",
// "7-" (to the last page), "-4" (from the first), and comma-separated lists
// of these, with pages counted from 1.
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
    // order given, each once. None when one is out of range: outOfRange is
    // then the first such page, from 1, as it was written.
    std::optional<std::vector<int>> resolve(int pageCount, std::string& outOfRange) const;

private:
    struct Range {
        long first;                       // from 1
        long last;                        // from 1; 0: the last page
        std::string firstText, lastText;  // as written, for messages
    };
    std::vector<Range> ranges_;  // empty: all pages
};

}  // namespace vorn::app
