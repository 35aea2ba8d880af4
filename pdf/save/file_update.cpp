/*
 * Builds the text of an incremental update to a PDF file and can parse such text back for
 * checking. In a save, readUpdateBase first takes from the file the place and form of its last
 * cross-reference section and the trailer entries to repeat. gapNumbers then names the unchanged
 * objects worth listing again, and composeUpdate lays out objects, cross-reference section,
 * trailer and startxref as one string. UpdateBase carries the state between these calls: its size
 * must be above each object number in use before the last two run, and the string must be written
 * exactly at its end, since the offsets are counted from there. readUpdateSection goes the other
 * way, from the bytes of an update to its entries and trailer. Only readUpdateBase touches the
 * file, and it only reads.
 */
#include "pdf/save/file_update.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "pdf/save/object_text.h"

namespace vorn::pdf {
namespace {

// Reads up to `size` bytes at `at`; fewer only at the end of the file.
bool readAt(int fd, std::int64_t at, std::size_t size, std::string& out, std::string& why) {
    out.resize(size);
    // pread may return less than asked, so it is repeated from where it stopped. It takes its own
    // offset and leaves the descriptor's position alone.
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(at) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::string("cannot read it: ") + std::strerror(errno);
            return false;
        }
        // The end of the file is no failure: the result is cut to what was read, and a caller
        // tells from its size that nothing follows.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return true;
}

// Entries of a trailer that describe its own section, not the document.
bool sectionKey(std::string_view key) {
    // Repeated in the new section, these would contradict it: an old /Length or /Filter would
    // describe other data, and /Size or /Prev would stand there twice. Keys not listed, such as
    // /Root, /ID or /Encrypt, are carried over.
    static constexpr std::string_view kKeys[] = {"Size",    "Prev",         "XRefStm", "Type",        "W",
                                                 "Index",   "Length",       "Filter",  "DecodeParms", "F",
                                                 "FFilter", "FDecodeParms", "DL"};
    return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

// The text of a value that is a bare word (a number, say); empty for any
// other value.
std::string_view valueText(std::string_view text, const TextValue& value) {
    if (value.kind != TextValue::Kind::kOther) return {};
    return text.substr(value.begin, value.end - value.begin);
}

// The value of the last entry of a dict with this key, or null.
const TextValue* lastValue(const TextValue& dict, std::string_view key) {
    const std::vector<const TextValue*> values = dictValues(dict, key);
    return values.empty() ? nullptr : values.back();
}

// A trailer's entries that describe the document, as text to repeat.
std::string documentEntries(std::string_view text, const TextValue& trailer) {
    std::string entries;
    // Items alternate between key and value, so i + 1 is the value of the key at i. Each entry is
    // copied from the start of its key to the end of its value, as it is spelled, with one space
    // before it; that lets the result follow directly after another entry.
    for (std::size_t i = 0; i + 1 < trailer.items.size(); i += 2) {
        const TextValue& key = trailer.items[i];
        if (sectionKey(key.name)) continue;
        entries += ' ';
        entries.append(text.substr(key.begin, trailer.items[i + 1].end - key.begin));
    }
    return entries;
}

// The next word from text[at] on, after white space: bytes up to the next
// white space or delimiter.
std::string_view nextWord(std::string_view text, std::size_t& at) {
    at = skipSpace(text, at);
    // The search below also matches the terminator of its list, so a NUL byte ends a word too; PDF
    // counts it as white space. At a delimiter or the end of the text the word is empty, which
    // parseCount refuses, so a caller reading numbers stops there.
    const std::size_t from = at;
    while (at < text.size() && std::strchr(" \t\r\n\f/[]<>()%", text[at]) == nullptr) ++at;
    return text.substr(from, at - from);
}

// The first byte is the highest: 03 E9 gives 3 * 256 + 233 = 1001. No bytes give 0. Up to 8 bytes
// fit, which readStreamEntries ensures by refusing wider fields.
std::uint64_t bigEndian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
    return value;
}

// Writes the lowest `width` bytes of value, highest first; anything above them is dropped, so the
// width must be chosen for the largest value beforehand.
void appendBigEndian(std::string& out, std::uint64_t value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

// Digits only: no sign, space or decimal point. Eighteen digits stay below 10^18, which fits in 64
// bits signed, so the sum below cannot overflow; longer text is refused even if it is all leading
// zeros.
bool parseCount(std::string_view text, std::int64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// `end` is the file's size, where the update will start. `previous` is the offset of its last
// cross-reference section if the caller knows it; a negative one is looked up from the last
// startxref in the file, as writeUpdate asks for after a full rewrite.
bool readUpdateBase(int fd, std::int64_t end, std::int64_t previous, UpdateBase& base, std::string& why) {
    base = {};
    base.end = end;
    std::string text;
    if (end > 0) {
        if (!readAt(fd, end - 1, 1, text, why)) return false;
        // Remembered for composeUpdate, which must start its first object on a new line; a lone
        // carriage return counts as a line end as well.
        base.endsInNewline = !text.empty() && (text[0] == '\n' || text[0] == '\r');
    }
    if (previous < 0) {
        // The keyword stands near the end of the file, so its last 4096 bytes are searched, or all
        // of a shorter file. The last match counts, because each earlier update left a startxref
        // of its own.
        const std::int64_t tail = std::min<std::int64_t>(end, 4096);
        if (!readAt(fd, end - tail, static_cast<std::size_t>(tail), text, why)) return false;
        const std::size_t at = text.rfind("startxref");
        // Without a match this stays npos, the digit loop does not run, and the test below fails
        // before it takes a substring.
        std::size_t digits = at == std::string::npos ? at : skipSpace(text, at + 9);
        std::size_t stop = digits;
        while (stop < text.size() && text[stop] >= '0' && text[stop] <= '9') ++stop;
        if (at == std::string::npos || !parseCount(std::string_view(text).substr(digits, stop - digits), previous)) {
            why = "it has no startxref";
            return false;
        }
    }
    // An offset equal to the end is refused too: no section can start where there are no bytes.
    if (previous >= end) {
        why = "its startxref points beyond its end";
        return false;
    }
    base.previous = previous;

    // The section's trailer: after "trailer" for a table, the stream's
    // dictionary for a stream. Read in a window that grows until it holds it.
    TextValue trailer;
    // Starts with 64 KiB from the section on and doubles, 128 KiB next, reading and parsing from
    // the beginning each time. A long table puts its trailer far behind its start.
    for (std::size_t window = 1 << 16;; window *= 2) {
        if (!readAt(fd, previous, window, text, why)) return false;
        // Fewer bytes than asked for means the window reached the end of the file. From then on a
        // missing trailer is an error and no longer a reason to read more, which keeps the loop
        // from growing for ever.
        const bool complete = static_cast<std::int64_t>(text.size()) < static_cast<std::int64_t>(window);
        const std::size_t start = skipSpace(text, 0);
        TextRead read = TextRead::kBad;
        if (text.compare(start, 4, "xref") == 0) {
            base.form = XrefForm::kTable;
            // A table holds only digits, spaces, 'n' and 'f': the first
            // "trailer" after it is the keyword.
            std::size_t at = text.find("trailer", start);
            if (at == std::string::npos) {
                why = "its last cross-reference table has no trailer";
                read = complete ? TextRead::kBad : TextRead::kShort;
            } else {
                at += 7;
                read = readValue(text, at, complete, trailer, why);
            }
        } else {
            base.form = XrefForm::kStream;
            TextObject object;
            read = readObject(text, start, complete, object, why);
            // A dictionary alone parses as an object too, but only a stream can hold
            // cross-reference entries.
            if (read == TextRead::kDone && !object.stream) {
                why = "its last cross-reference section is neither a table nor a stream";
                read = TextRead::kBad;
            }
            // The value holds positions in `text`, not copies of it, so it can be used only with
            // the window it was parsed from.
            trailer = std::move(object.value);
        }
        if (read == TextRead::kShort) continue;
        if (read == TextRead::kDone && trailer.kind != TextValue::Kind::kDict) {
            why = "its trailer is not a dictionary";
            read = TextRead::kBad;
        }
        if (read != TextRead::kDone) {
            why = "cannot read its trailer: " + why;
            return false;
        }
        break;
    }
    // Without a /Size, base.size keeps its initial value; writeUpdate raises it afterwards to at
    // least the length of MuPDF's cross-reference table.
    if (const TextValue* size = lastValue(trailer, "Size")) parseCount(valueText(text, *size), base.size);
    base.trailer = documentEntries(text, trailer);
    return true;
}

// The text starts with the object's number, so the offset where it is placed is the one its entry
// needs. The header has room for two numbers of 20 characters: with the words around them and the
// terminator that makes 47 bytes.
std::string objectText(const UpdateObject& object) {
    char header[48];
    std::snprintf(header, sizeof header, "%" PRId64 " %" PRId64 " obj\n", object.num, object.gen);
    return header + object.value + "\nendobj\n";
}

// Returns the numbers lying between listed ones that are at most `widest` apart. With objects 5
// and 9 the gap is 9 - 5 - 1 = 3, so 6, 7 and 8 are returned and one subsection can cover 5 to 9.
// A wider gap adds nothing and stays a break between subsections.
std::vector<std::int64_t> gapNumbers(const UpdateBase& base, const std::vector<UpdateObject>& objects,
                                     std::int64_t widest) {
    std::vector<std::int64_t> listed;
    std::int64_t size = base.size;
    for (const UpdateObject& object : objects) {
        listed.push_back(object.num);
        size = std::max(size, object.num + 1);
    }
    // In stream form the update's own cross-reference stream takes the number `size`, so the gap
    // before it counts as well. The size is worked out here as in composeUpdate, and the two must
    // agree.
    if (base.form == XrefForm::kStream) listed.push_back(size);
    std::sort(listed.begin(), listed.end());
    std::vector<std::int64_t> gaps;
    // A number listed twice gives a gap of -1, for which the inner loop does not run.
    for (std::size_t i = 1; i < listed.size(); ++i)
        if (listed[i] - listed[i - 1] - 1 <= widest)
            for (std::int64_t num = listed[i - 1] + 1; num < listed[i]; ++num) gaps.push_back(num);
    return gaps;
}

// Returns the bytes to write at base.end and sets offsets[i] to the place of objects[i] in the
// finished file. A kept entry never replaces that of an object written here; those that cannot be
// listed are passed over, which only splits a subsection.
std::string composeUpdate(const UpdateBase& base, const std::vector<UpdateObject>& objects,
                          std::vector<std::int64_t>& offsets, const std::vector<KeptEntry>& kept) {
    std::string out = base.endsInNewline ? "" : "\n";
    offsets.assign(objects.size(), 0);
    std::int64_t size = base.size;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // An offset in the file, not in the string: with base.end 1000 and a newline put in front,
        // the first object is at 1001.
        offsets[i] = base.end + static_cast<std::int64_t>(out.size());
        out += objectText(objects[i]);
        size = std::max(size, objects[i].num + 1);
    }
    // Taken before anything of the section is added: it is where "xref" or the stream's object
    // will begin, and what startxref must say.
    const std::int64_t xref = base.end + static_cast<std::int64_t>(out.size());

    // The entries in order of number, each run of numbers a subsection.
    struct Entry {
        std::int64_t num;
        char type;
        std::int64_t field2, field3;
    };
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < objects.size(); ++i)
        entries.push_back({objects[i].num, 'n', offsets[i], objects[i].gen});
    // The limit for kept entries is fixed before the stream takes its number, so none of them can
    // claim that number.
    const std::int64_t newNumbers = size;
    if (base.form == XrefForm::kStream) entries.push_back({size++, 'n', xref, 0});  // the stream itself
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.num < b.num; });
    // Only this first, sorted part is searched below. Kept entries are added behind it in the
    // order they come, which would break a binary search over the whole.
    const std::size_t written = entries.size();
    for (const KeptEntry& e : kept) {
        if (e.num < 0 || e.num >= newNumbers || (e.type != 'n' && e.type != 'f' && e.type != 'o')) continue;
        // A table has no way to say that an object lies in an object stream, so such an object
        // stays with its entry in the earlier sections.
        if (e.type == 'o' && base.form == XrefForm::kTable) continue;
        const auto at = std::lower_bound(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(written), e.num,
                                         [](const Entry& a, std::int64_t num) { return a.num < num; });
        if (at != entries.begin() + static_cast<std::ptrdiff_t>(written) && at->num == e.num) continue;
        entries.push_back({e.num, e.type, e.field2, e.field3});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.num < b.num; });
    // Removes numbers that `kept` lists more than once: a second entry would lengthen its
    // subsection and shift the numbers of those after it.
    entries.erase(
        std::unique(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.num == b.num; }),
        entries.end());
    // Numbers 5, 6, 7 and 9 become the runs (5, 3) and (9, 1).
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // first number, count
    for (const Entry& e : entries) {
        if (!runs.empty() && runs.back().first + runs.back().second == e.num)
            ++runs.back().second;
        else
            runs.push_back({e.num, 1});
    }
    char line[128];
    if (base.form == XrefForm::kTable) {
        out += "xref\n";
        // Counts on across the runs: they were made from the entries in this order, so together
        // they use up each entry once.
        std::size_t k = 0;
        for (const auto& [first, count] : runs) {
            std::snprintf(line, sizeof line, "%" PRId64 " %" PRId64 "\n", first, count);
            out += line;
            for (std::int64_t n = 0; n < count; ++n, ++k) {
                // Each entry must be exactly 20 bytes, since readers find one by multiplying: 10
                // digits, a space, 5 digits, a space, the letter, and a space and newline as the
                // line end.
                std::snprintf(line, sizeof line, "%010" PRId64 " %05" PRId64 " %c \n", entries[k].field2,
                              entries[k].field3, entries[k].type);
                out += line;
            }
        }
        std::snprintf(line, sizeof line, "trailer\n<< /Size %" PRId64, size);
        out += line;
        out += base.trailer;
        std::snprintf(line, sizeof line, " /Prev %" PRId64 " >>\nstartxref\n%" PRId64 "\n%%%%EOF\n", base.previous,
                      xref);
        out += line;
        return out;
    }
    // One width serves the second field of all entries, whether it holds an offset, an object
    // stream's number or the next free object, so the largest of them decides.
    std::int64_t widest = xref;
    for (const Entry& e : entries) widest = std::max(widest, e.field2);
    // For 1001 one byte is too few, as 1001 >> 8 is 3, and two are enough, which makes entries of
    // 1 + 2 + 2 = 5 bytes. Stopping at 8 also keeps the shift below 64 bits.
    int width = 1;
    while (width < 8 && (widest >> (8 * width)) != 0) ++width;
    std::string data;
    for (const Entry& e : entries) {
        data += e.type == 'f' ? '\0' : e.type == 'o' ? '\2' : '\1';
        appendBigEndian(data, static_cast<std::uint64_t>(e.field2), width);
        appendBigEndian(data, static_cast<std::uint64_t>(e.field3), 2);
    }
    // The stream's number is size - 1, because size was raised when its own entry was added; /Size
    // thus covers it. The data is stored without a filter, which readUpdateSection relies on.
    std::snprintf(line, sizeof line, "%" PRId64 " 0 obj\n<< /Type /XRef /Size %" PRId64 " /W [1 %d 2] /Index [",
                  size - 1, size, width);
    out += line;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::snprintf(line, sizeof line, "%s%" PRId64 " %" PRId64, i ? " " : "", runs[i].first, runs[i].second);
        out += line;
    }
    std::snprintf(line, sizeof line, "] /Prev %" PRId64, base.previous);
    out += line;
    out += base.trailer;
    std::snprintf(line, sizeof line, " /Length %zu >>\nstream\n", data.size());
    out += line;
    out += data;
    std::snprintf(line, sizeof line, "\nendstream\nendobj\nstartxref\n%" PRId64 "\n%%%%EOF\n", xref);
    out += line;
    return out;
}

namespace {

// A table's entries, after "xref" at text[at], up to its trailer's keyword.
bool readTableEntries(std::string_view text, std::size_t& at, std::vector<KeptEntry>& entries, std::string& why) {
    // Each round reads one subsection, and `at` moves only after a whole one. A count larger than
    // the table is caught when the words run out or do not fit an entry.
    for (;;) {
        std::size_t next = at;
        const std::string_view word = nextWord(text, next);
        if (word == "trailer") {
            at = next;
            return true;
        }
        std::int64_t first = 0, count = 0;
        if (!parseCount(word, first) || !parseCount(nextWord(text, next), count)) {
            why = "a subsection of its table has no numbers";
            return false;
        }
        for (std::int64_t i = 0; i < count; ++i) {
            KeptEntry entry{first + i, 0, 0, 0};
            const std::string_view type = (parseCount(nextWord(text, next), entry.field2) &&
                                           parseCount(nextWord(text, next), entry.field3))
                                              ? nextWord(text, next)
                                              : std::string_view();
            if (type != "n" && type != "f") {
                why = "an entry of its table cannot be read";
                return false;
            }
            entry.type = type[0];
            entries.push_back(entry);
        }
        at = next;
    }
}

// A stream's entries, from its dictionary and its data.
bool readStreamEntries(std::string_view text, const TextValue& dict, std::string_view data,
                       std::vector<KeptEntry>& entries, std::string& why) {
    const TextValue* widths = lastValue(dict, "W");
    const TextValue* index = lastValue(dict, "Index");
    std::int64_t w[3] = {};
    // Stricter than PDF in general, where /Index may be left out: composeUpdate writes it each
    // time. It holds pairs of first number and count, hence the even number of items.
    bool read = widths && widths->kind == TextValue::Kind::kArray && widths->items.size() == 3 && index &&
                index->kind == TextValue::Kind::kArray && index->items.size() % 2 == 0;
    for (int i = 0; read && i < 3; ++i) read = parseCount(valueText(text, widths->items[i]), w[i]) && w[i] <= 8;
    // The type is read below as a single byte, so its field must be exactly one byte wide.
    if (!read || w[0] != 1) {
        why = "its stream's /W or /Index cannot be read";
        return false;
    }
    // With /W [1 2 2] an entry has 5 bytes: 01 03 E9 00 00 is type 'n', second field 1001, third
    // field 0. The width is at least 1, so a count that is too large runs into the end of the
    // data.
    const std::size_t width = static_cast<std::size_t>(w[0] + w[1] + w[2]);
    std::size_t at = 0;
    for (std::size_t i = 0; i < index->items.size(); i += 2) {
        std::int64_t first = 0, count = 0;
        if (!parseCount(valueText(text, index->items[i]), first) ||
            !parseCount(valueText(text, index->items[i + 1]), count)) {
            why = "its stream's /Index cannot be read";
            return false;
        }
        for (std::int64_t k = 0; k < count; ++k, at += width) {
            if (at + width > data.size()) {
                why = "its stream holds fewer entries than its /Index lists";
                return false;
            }
            // A type other than 0, 1 or 2 is passed on as '?', which matches none of the types
            // composeUpdate lists.
            const char type = data[at];
            KeptEntry entry{first + k, type == 0 ? 'f' : type == 1 ? 'n' : type == 2 ? 'o' : '?',
                            static_cast<std::int64_t>(bigEndian(data.substr(at + 1, static_cast<std::size_t>(w[1])))),
                            static_cast<std::int64_t>(
                                bigEndian(data.substr(at + 1 + static_cast<std::size_t>(w[1]),
                                                      static_cast<std::size_t>(w[2]))))};
            entries.push_back(entry);
        }
    }
    // The entries must use up the data exactly; bytes left over mean that /Index or /W does not
    // describe it.
    if (at != data.size()) {
        why = "its stream holds more entries than its /Index lists";
        return false;
    }
    return true;
}

}  // namespace

// `update` is the text alone and `start` the offset in the file of its first byte, so each offset
// read from it is lowered by start: with start 1000, a startxref of 1250 means position 250. The
// last startxref must point into this text; one that leads back into the input is refused.
bool readUpdateSection(std::string_view update, std::int64_t start, UpdateSection& section, std::string& why) {
    section = {};
    const std::size_t keyword = update.rfind("startxref");
    std::size_t next = keyword == std::string_view::npos ? keyword : keyword + 9;
    std::int64_t offset = -1;
    if (keyword == std::string_view::npos || !parseCount(nextWord(update, next), offset) || offset < start ||
        offset - start >= static_cast<std::int64_t>(update.size())) {
        why = "its last startxref does not point into the update";
        return false;
    }
    section.at = offset;
    std::size_t at = skipSpace(update, static_cast<std::size_t>(offset - start));
    TextValue trailer;
    if (update.compare(at, 4, "xref") == 0) {
        section.form = XrefForm::kTable;
        at += 4;
        if (!readTableEntries(update, at, section.entries, why)) return false;
        // The text is passed as complete, since no more can be read: a value cut off at its end is
        // an error here, where readUpdateBase would widen its window.
        if (readValue(update, at, true, trailer, why) != TextRead::kDone) {
            why = "cannot read its trailer: " + why;
            return false;
        }
    } else {
        section.form = XrefForm::kStream;
        TextObject object;
        if (readObject(update, at, true, object, why) != TextRead::kDone || !object.stream) {
            why = "its cross-reference section is neither a table nor a stream";
            return false;
        }
        trailer = std::move(object.value);
        std::int64_t length = 0;
        const TextValue* type = lastValue(trailer, "Type");
        const TextValue* size = lastValue(trailer, "Length");
        // Steps over the 6 letters of "stream" and then one line end, CR LF or LF. No further
        // white space may be skipped, because the data is binary and its first byte may look like
        // a space or newline.
        std::size_t data = skipSpace(update, trailer.end) + 6;
        if (update.compare(data, 2, "\r\n") == 0) data += 2;
        else if (update.compare(data, 1, "\n") == 0) data += 1;
        // Accepts just the form composeUpdate writes: unfiltered data with its /Length given
        // directly as a number that stays within the text.
        if (!type || type->name != "XRef" || !dictValues(trailer, "Filter").empty() || !size ||
            !parseCount(valueText(update, *size), length) || data + static_cast<std::size_t>(length) > update.size()) {
            why = "its cross-reference stream is not one an update writes";
            return false;
        }
        if (!readStreamEntries(update, trailer, update.substr(data, static_cast<std::size_t>(length)),
                               section.entries, why))
            return false;
    }
    if (trailer.kind != TextValue::Kind::kDict) {
        why = "its trailer is not a dictionary";
        return false;
    }
    const TextValue* size = lastValue(trailer, "Size");
    const TextValue* previous = lastValue(trailer, "Prev");
    if (!size || !parseCount(valueText(update, *size), section.size) || !previous ||
        !parseCount(valueText(update, *previous), section.previous)) {
        why = "its trailer's /Size or /Prev cannot be read";
        return false;
    }
    // Picked by the same rule as base.trailer in readUpdateBase, so that the two can be compared.
    section.trailer = documentEntries(update, trailer);
    return true;
}

}  // namespace vorn::pdf
