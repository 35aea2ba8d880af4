// PDF objects as the bytes of a file: where each value starts and ends in
// the text that holds it, so that an object can be written again with one
// entry changed and every other byte as it was. A reader of values, not of
// files: finding the text is the caller's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::pdf {

struct TextValue {
    enum class Kind : unsigned char {
        kOther,      // a number, true, false, null or another bare word
        kString,     // (literal) or <hex>
        kName,       // /Name
        kArray,      // [ ... ]
        kDict,       // << ... >>
        kReference,  // N G R
    };
    Kind kind = Kind::kOther;
    std::size_t begin = 0, end = 0;  // the value's bytes in the text: [begin, end)
    std::string name;                // a name's bytes, #xx decoded
    std::vector<TextValue> items;    // an array's items; a dict's keys and values in turn
};

enum class TextRead {
    kDone,
    kShort,  // the text ends before the value does
    kBad,    // no PDF value starts here
};

// Reads the value that starts at text[at], after any white space and
// comments, and moves at past it. `complete` tells whether the text goes
// on beyond its end: if it may, a word that reaches the end is kShort.
// Nesting deeper than kMaxDepth is kBad. On failure, why says what was found.
inline constexpr int kMaxDepth = 200;
TextRead readValue(std::string_view text, std::size_t& at, bool complete, TextValue& value, std::string& why);

// An indirect object, "N G obj" and its value, at text[at].
struct TextObject {
    std::int64_t num = 0, gen = 0;
    TextValue value;
    bool stream = false;  // the value is followed by "stream"
};
TextRead readObject(std::string_view text, std::size_t at, bool complete, TextObject& object, std::string& why);

// Skips white space and comments from text[at]; returns where they end.
std::size_t skipSpace(std::string_view text, std::size_t at);

// The bytes a string value stands for: escapes and end-of-line rules of
// literal strings applied, hex digits decoded.
std::string stringBytes(std::string_view text, const TextValue& string);

// The values of a dict's entries whose key is `key`, in order.
std::vector<const TextValue*> dictValues(const TextValue& dict, std::string_view key);

// Every string in the value, nested ones included, in order.
void collectStrings(const TextValue& value, std::vector<const TextValue*>& strings);

// A change to the bytes of a value: [begin, end) of its text replaced.
struct TextEdit {
    std::size_t begin, end;  // begin == end inserts
    std::string text;
};

// The bytes of the value (in text) with the edits made, in any order; an
// edit inside one made before it is left out (a string inside a crop box
// replaced).
std::string applyEdits(std::string_view text, const TextValue& value, std::vector<TextEdit>& edits);

}  // namespace vorn::pdf
