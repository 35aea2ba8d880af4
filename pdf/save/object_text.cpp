/*
 * Parses PDF objects from raw text into trees of values that record the byte range each came from,
 * then decodes strings or splices edits using those ranges. readValue and readObject each make a
 * Reader, which descends recursively and stops at the first result other than kDone. A caller
 * holding only part of the text passes complete as false and gets kShort where the text runs out
 * too early. stringBytes and applyEdits must be given the same text the tree was read from.
 * dictValues and collectStrings return pointers into the tree, so it must outlive them unchanged.
 */
#include "pdf/save/object_text.h"

#include <algorithm>
#include <cstring>

namespace vorn::pdf {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; }
// strchr also matches the terminating null of its list, so '\0' is ruled out here; it counts as
// white space instead.
bool isDelimiter(char c) { return std::strchr("()<>[]{}/%", c) != nullptr && c != '\0'; }
bool isRegular(char c) { return !isSpace(c) && !isDelimiter(c); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// At most ten digits, so the std::stoll calls in readObject cannot overflow. A longer run of
// digits is still read as a value, but not as part of a reference.
bool allDigits(std::string_view word) {
    if (word.empty() || word.size() > 10) return false;
    for (char c : word)
        if (!isDigit(c)) return false;
    return true;
}

// On kDone a reading method leaves `at` just past what it read; on any other result `at` may lie
// midway and why_ gives the reason. The text is viewed and `why` referenced, so both must outlive
// the reader.
class Reader {
public:
    Reader(std::string_view text, bool complete, std::string& why) : text_(text), complete_(complete), why_(why) {}

    TextRead value(std::size_t& at, TextValue& out, int depth) {
        at = skipSpace(text_, at);
        if (at >= text_.size()) return ended("a value");
        // Bounds the recursion here, and so also that of collectStrings over the resulting tree.
        if (depth > kMaxDepth) return bad(at, "values nested too deep");
        out = {};
        out.begin = at;
        const char c = text_[at];
        TextRead read;
        if (c == '/') {
            out.kind = TextValue::Kind::kName;
            read = name(at, out.name);
        } else if (c == '(') {
            out.kind = TextValue::Kind::kString;
            read = literal(at);
        } else if (c == '<' && at + 1 < text_.size() && text_[at + 1] == '<') {
            out.kind = TextValue::Kind::kDict;
            read = dict(at, out, depth);
        } else if (c == '<') {
            // A lone '<' at the end could open a hex string or a dictionary, so neither is
            // assumed.
            if (at + 1 >= text_.size()) return ended("a string");
            out.kind = TextValue::Kind::kString;
            read = hex(at);
        } else if (c == '[') {
            out.kind = TextValue::Kind::kArray;
            read = array(at, out, depth);
        } else if (isRegular(c)) {
            // Only a reference sets the kind in there. A number or keyword keeps the kind of a
            // fresh TextValue, and its text is found through begin and end.
            read = wordOrReference(at, out);
        } else {
            return bad(at, std::string("'") + c + "' where a value should start");
        }
        if (read != TextRead::kDone) return read;
        out.end = at;
        return TextRead::kDone;
    }

private:
    // The same cut is final in a complete text, but a request for more bytes in a partial one.
    TextRead ended(const char* what) {
        why_ = std::string("the text ends inside ") + what;
        return complete_ ? TextRead::kBad : TextRead::kShort;
    }
    TextRead bad(std::size_t at, const std::string& what) {
        why_ = what + " at byte " + std::to_string(at);
        return TextRead::kBad;
    }

    // A bare word ends at a delimiter or white space, or where the text
    // ends: only a complete text says the word ends there.
    TextRead word(std::size_t& at, std::string_view& out) {
        const std::size_t from = at;
        while (at < text_.size() && isRegular(text_[at])) ++at;
        if (at == text_.size() && !complete_) return ended("a word");
        out = text_.substr(from, at - from);
        return TextRead::kDone;
    }

    TextRead name(std::size_t& at, std::string& decoded) {
        std::string_view raw;
        ++at;
        if (TextRead r = word(at, raw); r != TextRead::kDone) return r;
        // "A#42" decodes to "AB". A '#' without two hex digits after it is kept, so "A#4" stays
        // three characters long.
        for (std::size_t i = 0; i < raw.size(); ++i) {
            int high, low;
            if (raw[i] == '#' && i + 2 < raw.size() && (high = hexValue(raw[i + 1])) >= 0 &&
                (low = hexValue(raw[i + 2])) >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
            } else {
                decoded += raw[i];
            }
        }
        return TextRead::kDone;
    }

    // Finds only where the string ends; stringBytes decodes it later. Balanced parentheses may
    // stand unescaped: in "(a(b)c)" the depth goes 1, 2, 1, 0.
    TextRead literal(std::size_t& at) {
        int depth = 0;
        for (; at < text_.size(); ++at) {
            const char c = text_[at];
            if (c == '\\') {
                // Steps over the escaped byte, so that "\)" does not close the string.
                ++at;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                ++at;
                return TextRead::kDone;
            }
        }
        return ended("a string");
    }

    TextRead hex(std::size_t& at) {
        for (++at; at < text_.size(); ++at) {
            const char c = text_[at];
            if (c == '>') {
                ++at;
                return TextRead::kDone;
            }
            if (hexValue(c) < 0 && !isSpace(c)) return bad(at, "a hex string holding '" + std::string(1, c) + "'");
        }
        return ended("a string");
    }

    TextRead array(std::size_t& at, TextValue& out, int depth) {
        ++at;
        for (;;) {
            at = skipSpace(text_, at);
            if (at >= text_.size()) return ended("an array");
            if (text_[at] == ']') {
                ++at;
                return TextRead::kDone;
            }
            TextValue item;
            if (TextRead r = value(at, item, depth + 1); r != TextRead::kDone) return r;
            out.items.push_back(std::move(item));
        }
    }

    // Keys and values alternate in items, keys at even indexes, as dictValues expects. Repeated
    // keys are all kept, in order.
    TextRead dict(std::size_t& at, TextValue& out, int depth) {
        at += 2;
        for (;;) {
            at = skipSpace(text_, at);
            if (at >= text_.size()) return ended("a dictionary");
            if (text_[at] == '>') {
                if (at + 1 >= text_.size()) return ended("a dictionary");
                if (text_[at + 1] != '>') return bad(at, "'>' in a dictionary");
                at += 2;
                return TextRead::kDone;
            }
            if (text_[at] != '/') return bad(at, "a dictionary key that is not a name");
            TextValue key, item;
            if (TextRead r = value(at, key, depth + 1); r != TextRead::kDone) return r;
            const std::size_t next = skipSpace(text_, at);
            // value() would refuse this '>' as well, but its message would not name the key.
            if (next + 1 < text_.size() && text_[next] == '>' && text_[next + 1] == '>')
                return bad(next, "the key /" + key.name + " without a value");
            if (TextRead r = value(at, item, depth + 1); r != TextRead::kDone) return r;
            out.items.push_back(std::move(key));
            out.items.push_back(std::move(item));
        }
    }

    // "N G R" is one value, a reference; any other word is a value alone.
    TextRead wordOrReference(std::size_t& at, TextValue& out) {
        std::string_view first, second, third;
        if (TextRead r = word(at, first); r != TextRead::kDone || !allDigits(first)) return r;
        // Looks ahead with a second position, so `at` stays after the first word unless a whole
        // reference is found. In "[1 2 3]" the 1 is followed by 2 and then '3', not 'R', so 1
        // stands alone and 2 is read afresh as the next item.
        std::size_t look = skipSpace(text_, at);
        // In a partial text, a final "12 " may yet turn out to begin "12 0 R".
        if (look == text_.size()) return complete_ ? TextRead::kDone : ended("a value");
        if (!isDigit(text_[look])) return TextRead::kDone;
        if (TextRead r = word(look, second); r != TextRead::kDone || !allDigits(second)) return r;
        look = skipSpace(text_, look);
        if (look == text_.size()) return complete_ ? TextRead::kDone : ended("a value");
        if (text_[look] != 'R') return TextRead::kDone;
        if (TextRead r = word(look, third); r != TextRead::kDone || third != "R") return r;
        out.kind = TextValue::Kind::kReference;
        at = look;
        return TextRead::kDone;
    }

    std::string_view text_;
    bool complete_;
    std::string& why_;
};

}  // namespace

// A comment is skipped up to its end of line, which the next round takes as white space. Not for
// use inside a string, where '%' is an ordinary byte.
std::size_t skipSpace(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        if (isSpace(text[at])) {
            ++at;
        } else if (text[at] == '%') {
            while (at < text.size() && text[at] != '\r' && text[at] != '\n') ++at;
        } else {
            break;
        }
    }
    return at;
}

// `at` may have moved even when this fails, and no state is kept between calls: after kShort,
// start again from the value's own offset with a longer text.
TextRead readValue(std::string_view text, std::size_t& at, bool complete, TextValue& value, std::string& why) {
    Reader reader(text, complete, why);
    return reader.value(at, value, 0);
}

TextRead readObject(std::string_view text, std::size_t at, bool complete, TextObject& object, std::string& why) {
    // "N G obj" as three words, then the value.
    Reader reader(text, complete, why);
    std::string_view words[3];
    for (std::string_view& w : words) {
        at = skipSpace(text, at);
        const std::size_t from = at;
        while (at < text.size() && isRegular(text[at])) ++at;
        // Bad even in a complete text, since a value still has to follow "obj".
        if (at == text.size()) {
            why = "the text ends before the object does";
            return complete ? TextRead::kBad : TextRead::kShort;
        }
        // The word is empty if a delimiter stands here, and the check below then refuses it.
        w = text.substr(from, at - from);
    }
    if (!allDigits(words[0]) || !allDigits(words[1]) || words[2] != "obj") {
        why = "no \"N G obj\" at the object's offset";
        return TextRead::kBad;
    }
    object.num = std::stoll(std::string(words[0]));
    object.gen = std::stoll(std::string(words[1]));
    if (TextRead r = reader.value(at, object.value, 0); r != TextRead::kDone) return r;
    const std::size_t next = skipSpace(text, at);
    // What follows the value decides whether it has a stream, so a partial text with nothing after
    // it cannot answer yet.
    if (next == text.size() && !complete) {
        why = "the text ends before the object does";
        return TextRead::kShort;
    }
    object.stream = text.substr(next, 6) == "stream";
    return TextRead::kDone;
}

// Expects a kString value, whose range includes its enclosing brackets or parentheses.
std::string stringBytes(std::string_view text, const TextValue& string) {
    std::string bytes;
    const std::string_view s = text.substr(string.begin, string.end - string.begin);
    if (s.empty()) return bytes;
    if (s[0] == '<') {
        int high = -1;
        for (char c : s.substr(1, s.size() - 2)) {
            const int v = hexValue(c);
            if (v < 0) continue;
            // Digits pair up across white space: "<4A 5>" gives the bytes 4A and 50.
            if (high < 0) {
                high = v;
            } else {
                bytes += static_cast<char>(high * 16 + v);
                high = -1;
            }
        }
        if (high >= 0) bytes += static_cast<char>(high * 16);  // a last odd digit is followed by 0
        return bytes;
    }
    const std::string_view body = s.substr(1, s.size() - 2);
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '\r') {  // any end of line stands for \n
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
            bytes += '\n';
            continue;
        }
        if (c != '\\') {
            bytes += c;
            continue;
        }
        // Guards the read of body[i] below against a backslash that is the last byte.
        if (++i == body.size()) break;
        c = body[i];
        switch (c) {
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        case 'b': bytes += '\b'; break;
        case 'f': bytes += '\f'; break;
        case '\r':  // a backslash at the end of a line joins the lines
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
            break;
        case '\n': break;
        default:
            // Takes one to three octal digits: "\18" is byte 1 and then '8'. Three digits can
            // exceed a byte, and the high bits are dropped: "\777" is 511, kept as 255.
            if (c >= '0' && c <= '7') {
                int octal = c - '0';
                for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7'; ++k)
                    octal = octal * 8 + (body[++i] - '0');
                bytes += static_cast<char>(octal & 0xFF);
            } else {
                bytes += c;  // \( \) \\, and a backslash before anything else is dropped
            }
        }
    }
    return bytes;
}

// Gives every value of a repeated key, in file order, and an empty list if the key is absent.
// Names are compared decoded, so a key written /A#42 matches "AB".
std::vector<const TextValue*> dictValues(const TextValue& dict, std::string_view key) {
    std::vector<const TextValue*> values;
    for (std::size_t i = 0; i + 1 < dict.items.size(); i += 2)
        if (dict.items[i].name == key) values.push_back(&dict.items[i + 1]);
    return values;
}

// Appends in text order, without clearing the list first. Dictionary keys are visited too, but
// being names they add nothing.
void collectStrings(const TextValue& value, std::vector<const TextValue*>& strings) {
    if (value.kind == TextValue::Kind::kString) strings.push_back(&value);
    for (const TextValue& item : value.items) collectStrings(item, strings);
}

// Offsets in the edits count from the start of text, not of the value, and the caller's list is
// left sorted. For a value at 10 to 30 with edits at 12 to 15 and 20 to 22, the bytes 10 to 12, 15
// to 20 and 22 to 30 are copied around the new texts.
std::string applyEdits(std::string_view text, const TextValue& value, std::vector<TextEdit>& edits) {
    std::stable_sort(edits.begin(), edits.end(),
                     [](const TextEdit& a, const TextEdit& b) { return a.begin < b.begin; });
    std::string out;
    std::size_t at = value.begin;
    for (const TextEdit& edit : edits) {
        // Drops an edit that starts inside one already applied, or before the value. The stable
        // sort lets the earlier listed of two replacements at the same offset win.
        if (edit.begin < at) continue;
        out.append(text, at, edit.begin - at);
        out += edit.text;
        at = edit.end;
    }
    // Edits must end by value.end, or this length would wrap around.
    out.append(text, at, value.end - at);
    return out;
}

}  // namespace vorn::pdf
