// Reading a page selection ("2-5,7-,odd,r2-z") and resolving it against a
// document.
#include "app/page_selection.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace vorn::app {

namespace {

// Blank text comes back empty: begin stops at end, and the second loop then has nothing to take
// off. The casts matter because isspace is undefined for negative char values, which bytes above
// 127 can be.
std::string trimmed(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A page number from 1: digits only, of any length. Numbers too large for
// a long stand at LONG_MAX, which no document reaches.
bool parseNumber(const std::string& text, long& out) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    // strtol sets errno when the number overflows but never clears it, so a leftover ERANGE would
    // turn a good number into LONG_MAX.
    errno = 0;
    out = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE) out = LONG_MAX;
    // "0" and "000" are refused here, so resolve can use 0 to mean a page outside the document.
    return out >= 1;
}

}  // namespace

std::optional<PageSelection> PageSelection::parse(const std::string& text, std::string& error) {
    PageSelection selection;
    // "all" leaves ranges_ empty, which resolve takes as every page. It counts only as the whole
    // text: in "1,all" it reaches parseEnd as a bad number and the selection is refused.
    if (lowered(trimmed(text)) == "all") return selection;
    // One end of a range: N, rN or z.
    const auto parseEnd = [](const std::string& written, End& end) {
        const std::string word = lowered(written);
        end.text = written;
        // z is stored as r1, number 1 from the end, so resolve needs no case for it.
        if (word == "z") return end.fromEnd = true, end.number = 1, true;
        if (!word.empty() && word[0] == 'r') return end.fromEnd = true, parseNumber(word.substr(1), end.number);
        return parseNumber(word, end.number);
    };
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // An empty part, as in "1,,2", "1," or empty text, has no dash and goes to parseEnd, where
        // parseNumber refuses it.
        const std::string part =
            trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // Only the first dash splits: "1-2-3" leaves "2-3" as the far end, which fails the digits
        // test.
        const std::size_t dash = part.find('-');
        Range range;
        bool ok;
        if (lowered(part) == "odd" || lowered(part) == "even") {
            range.kind = lowered(part) == "odd" ? Kind::kOdd : Kind::kEven;
            ok = true;
        } else if (dash == std::string::npos) {
            ok = parseEnd(part, range.first);
            range.last = range.first;
        } else {
            const std::string from = trimmed(part.substr(0, dash));
            const std::string to = trimmed(part.substr(dash + 1));
            // "7-" runs to the last page, "-4" from the first.
            ok = !(from.empty() && to.empty()) && (from.empty() ? parseEnd("1", range.first) : parseEnd(from, range.first)) &&
                 (to.empty() ? (range.last = {1, true, "z"}, true) : parseEnd(to, range.last));
            // Numbers from the start only: the order is known now.
            if (ok && !range.first.fromEnd && !range.last.fromEnd) ok = range.first.number <= range.last.number;
        }
        if (!ok) {
            error = "bad page selection \"" + text + "\" (use " + kForms + ")";
            return std::nullopt;
        }
        selection.ranges_.push_back(range);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return selection;
}

std::optional<std::vector<int>> PageSelection::resolve(int pageCount, std::string& outOfRange) const {
    std::vector<int> pages;
    // Keeps a page named twice at its first place: "2-4,3,1" gives 1, 2, 3, 0.
    std::vector<bool> taken(static_cast<std::size_t>(pageCount), false);
    auto take = [&](long page) {
        if (!taken[static_cast<std::size_t>(page - 1)]) {
            taken[static_cast<std::size_t>(page - 1)] = true;
            pages.push_back(static_cast<int>(page - 1));
        }
    };
    // A page from 1, or 0 when it is not in the document.
    const auto place = [&](const End& end) -> long {
        // Testing before subtracting keeps the result within 1 to pageCount, LONG_MAX included.
        // With 10 pages, r2 gives 9 and r11 gives 0.
        if (end.number > pageCount) return 0;
        return end.fromEnd ? pageCount + 1 - end.number : end.number;
    };
    if (ranges_.empty()) {
        for (long page = 1; page <= pageCount; ++page) take(page);
        return pages;
    }
    for (const Range& range : ranges_) {
        if (range.kind != Kind::kRange) {
            for (long page = range.kind == Kind::kOdd ? 1 : 2; page <= pageCount; page += 2) take(page);
            continue;
        }
        const long first = place(range.first), last = place(range.last);
        if (first == 0 || last == 0) {
            // Pages already gathered are dropped. On 5 pages "1,7-" gives none, with "7" as the
            // page out of range.
            outOfRange = first == 0 ? range.first.text : range.last.text;
            return std::nullopt;
        }
        // Steps down when the ends resolve in reverse: on 10 pages "5-r8" takes 5, 4, 3. The end
        // is tested after taking, so a single page is taken once.
        for (long page = first;; page += first <= last ? 1 : -1) {
            take(page);
            if (page == last) break;
        }
    }
    return pages;
}

}  // namespace vorn::app
