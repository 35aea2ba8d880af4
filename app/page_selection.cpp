// Reading a page selection ("2-5,7-") and resolving it against a document.
#include "app/page_selection.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace vorn::app {

namespace {

std::string trimmed(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    // Text of nothing but spaces gives an empty string, which parseNumber refuses.
    return text.substr(begin, end - begin);
}

// A page number from 1: digits only, of any length. Numbers too large for
// a long stand at LONG_MAX, which no document reaches.
bool parseNumber(const std::string& text, long& out) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    // strtol reports overflow through errno alone and leaves it untouched on success, so it is
    // cleared first.
    errno = 0;
    out = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE) out = LONG_MAX;
    // Zero is refused here, which leaves 0 free to mean "the last page" in Range::last.
    return out >= 1;
}

}  // namespace

std::optional<PageSelection> PageSelection::parse(const std::string& text, std::string& error) {
    PageSelection selection;
    std::string word = trimmed(text);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An empty list of ranges means all pages. Empty text does not get here: it goes on to the
    // loop and fails as an empty part, as does the end of "1,".
    if (word == "all") return selection;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string part =
            trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // The split is at the first dash; in "1-2-3" the second half is "2-3", which is not all
        // digits and is refused.
        const std::size_t dash = part.find('-');
        Range range{0, 0, {}, {}};
        bool ok;
        if (dash == std::string::npos) {
            ok = parseNumber(part, range.first);
            range.last = range.first;
            range.firstText = range.lastText = part;
        } else {
            const std::string from = trimmed(part.substr(0, dash));
            const std::string to = trimmed(part.substr(dash + 1));
            range.firstText = from.empty() ? "1" : from;
            range.lastText = to;
            // An empty side takes its default: "-4" is 1 to 4, and "7-" is 7 to 0, the open end. A
            // lone "-" and a backward range such as "5-2" are refused.
            ok = (from.empty() ? (range.first = 1, true) : parseNumber(from, range.first)) &&
                 (to.empty() ? (range.last = 0, true) : parseNumber(to, range.last)) && !(from.empty() && to.empty()) &&
                 (range.last == 0 || range.first <= range.last);
        }
        if (!ok) {
            error = "bad page selection \"" + text + "\" (use N, N-M, N-, -M, lists such as 1,3-5, or all)";
            return std::nullopt;
        }
        selection.ranges_.push_back(range);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return selection;
}

// Pages come out in the order asked, repeats dropped: "3,2-4" of 5 pages gives 2, 1, 3.
std::optional<std::vector<int>> PageSelection::resolve(int pageCount, std::string& outOfRange) const {
    std::vector<int> pages;
    std::vector<bool> taken(static_cast<std::size_t>(pageCount), false);
    auto take = [&](long page) {
        if (!taken[static_cast<std::size_t>(page - 1)]) {
            taken[static_cast<std::size_t>(page - 1)] = true;
            pages.push_back(static_cast<int>(page - 1));
        }
    };
    if (ranges_.empty()) {
        for (long page = 1; page <= pageCount; ++page) take(page);
        return pages;
    }
    for (const Range& range : ranges_) {
        const long last = range.last == 0 ? pageCount : range.last;
        // Checked before any page is taken, as take indexes taken without a check and a bound may
        // be LONG_MAX. Of 5 pages, "2-9" reports "9", and "7-" reports "7" since its first page is
        // already too far.
        if (range.first > pageCount || last > pageCount) {
            outOfRange = range.first > pageCount ? range.firstText : range.lastText;
            return std::nullopt;
        }
        for (long page = range.first; page <= last; ++page) take(page);
    }
    return pages;
}

}  // namespace vorn::app
