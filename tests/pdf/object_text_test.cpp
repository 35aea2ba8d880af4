// The reader of object text: where values start and end, what their
// names and strings hold, and when text is cut short or no value at all.
#include "pdf/save/object_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vorn::pdf::readObject;
using vorn::pdf::readValue;
using vorn::pdf::TextObject;
using vorn::pdf::TextRead;
using vorn::pdf::TextValue;
using Kind = TextValue::Kind;

// Offsets in a value count from the start of the text it was read from, end being one past its
// last byte, so this must be given that same text.
std::string spanOf(const std::string& text, const TextValue& v) { return text.substr(v.begin, v.end - v.begin); }

// A dict's entries as "key=value bytes" in order, keys decoded.
std::vector<std::string> entries(const std::string& text, const TextValue& dict) {
    std::vector<std::string> out;
    // A dict's items alternate key and value. Testing i + 1 against the size, rather than i
    // against size - 1, keeps an empty dict from wrapping round below zero.
    for (std::size_t i = 0; i + 1 < dict.items.size(); i += 2)
        out.push_back(dict.items[i].name + "=" + spanOf(text, dict.items[i + 1]));
    return out;
}

TEST(ObjectText, FindsEachEntryAsWritten) {
    // Traps for the reader: a percent sign inside a string is kept as text, while the one after /Z
    // 1 starts a comment whose >> must not close the dict. The last line leaves out the spaces
    // between keys and values, and #42 in a key stands for B.
    const std::string text =
        "<< /Type /Page /Parent 2 0 R /TrimBox [10.123456789 20.5 600.000001 780] /Big 123456789012\n"
        "/S (a\\(b\\)\\\\c (nested) \\) %not a comment) /H <41 42\n43> /N /A#20B#2F / 5 /Z 1 % a comment >>\n"
        "/Crop#42ox[0 0 1 1]/Kids[1 3 0 R 4 0 R<</X 1>>]/D<</E<</F null>>>> >>";
    std::size_t at = 0;
    TextValue value;
    std::string why;
    ASSERT_EQ(readValue(text, at, true, value, why), TextRead::kDone) << why;
    EXPECT_EQ(value.kind, Kind::kDict);
    // The position ends just past the value, here the whole text, since nothing follows the last
    // >>.
    EXPECT_EQ(at, text.size());
    EXPECT_EQ(entries(text, value), (std::vector<std::string>{
                                        "Type=/Page",
                                        "Parent=2 0 R",
                                        "TrimBox=[10.123456789 20.5 600.000001 780]",
                                        "Big=123456789012",
                                        "S=(a\\(b\\)\\\\c (nested) \\) %not a comment)",
                                        "H=<41 42\n43>",
                                        "N=/A#20B#2F",
                                        "=5",  // the empty name, a key like any other
                                        "Z=1",
                                        "CropBox=[0 0 1 1]",
                                        "Kids=[1 3 0 R 4 0 R<</X 1>>]",
                                        "D=<</E<</F null>>>>",
                                    }));
    // Kids is the eleventh entry, so its key is item 20 and its value item 21; an entry added
    // before it moves this index by two.
    const TextValue& kids = value.items[21];
    // The array opens with 1 3 0 R: the 1 must stay a number of its own, and 3 0 R become one
    // item, which gives four items in all.
    ASSERT_EQ(kids.items.size(), 4u);
    EXPECT_EQ(spanOf(text, kids.items[1]), "3 0 R");
    EXPECT_EQ(kids.items[1].kind, Kind::kReference);
    EXPECT_EQ(kids.items[3].kind, Kind::kDict);
}

TEST(ObjectText, TellsShortTextFromNoValue) {
    struct Case {
        const char* text;
        TextRead complete, cut;  // read as all there is, and as text that goes on
    };
    // Where the two results differ, more bytes could still finish or lengthen the value. Where
    // both are kBad, no further bytes could mend it: G is no hex digit, and a lone closing bracket
    // starts nothing.
    const Case cases[] = {
        {"<< /A 1 >>", TextRead::kDone, TextRead::kDone},
        {"<< /A 1", TextRead::kBad, TextRead::kShort},
        {"<< /A (open", TextRead::kBad, TextRead::kShort},
        {"[1 2", TextRead::kBad, TextRead::kShort},
        {"123", TextRead::kDone, TextRead::kShort},  // the number may go on
        {"3 0", TextRead::kDone, TextRead::kShort},  // it may be a reference
        {"/Name", TextRead::kDone, TextRead::kShort},
        {"<< 1 2 >>", TextRead::kBad, TextRead::kBad},  // a key that is no name
        {"<< /A >>", TextRead::kBad, TextRead::kBad},   // a key without a value
        {"<4G>", TextRead::kBad, TextRead::kBad},
        {")", TextRead::kBad, TextRead::kBad},
        {"{1}", TextRead::kBad, TextRead::kBad},
    };
    for (const Case& c : cases) {
        for (bool complete : {true, false}) {
            std::size_t at = 0;
            TextValue value;
            std::string why;
            EXPECT_EQ(readValue(c.text, at, complete, value, why), complete ? c.complete : c.cut)
                << c.text << (complete ? " (complete)" : " (cut)");
        }
    }
    // Nesting has a limit: a file cannot run the reader out of stack.
    std::string deep(vorn::pdf::kMaxDepth + 2, '[');
    // The closing brackets balance the text, so its depth is the one reason left to refuse it.
    // Without them a reader with no limit would also answer kBad, for an array left open.
    deep += std::string(vorn::pdf::kMaxDepth + 2, ']');
    std::size_t at = 0;
    TextValue value;
    std::string why;
    EXPECT_EQ(readValue(deep, at, true, value, why), TextRead::kBad);
}

TEST(ObjectText, ReadsAnObjectAndItsHeader) {
    struct Case {
        const char* text;
        TextRead read;
        std::int64_t num, gen;
        bool stream;
    };
    // The numbers in the kBad rows are placeholders: the loop moves on before comparing them.
    const Case cases[] = {
        {"12 3 obj\n<< /A 1 >>\nendobj", TextRead::kDone, 12, 3, false},
        {"  % a comment\n5 0 obj<</A 1>>endobj", TextRead::kDone, 5, 0, false},
        {"5 0 obj << /Length 3 >>\nstream\nabc\nendstream", TextRead::kDone, 5, 0, true},
        {"5 0 R", TextRead::kBad, 0, 0, false},
        {"5 x obj << >>", TextRead::kBad, 0, 0, false},
    };
    for (const Case& c : cases) {
        TextObject object;
        std::string why;
        ASSERT_EQ(readObject(c.text, 0, true, object, why), c.read) << c.text << ": " << why;
        if (c.read != TextRead::kDone) continue;
        EXPECT_EQ(object.num, c.num);
        EXPECT_EQ(object.gen, c.gen);
        EXPECT_EQ(object.stream, c.stream);
        EXPECT_EQ(object.value.kind, Kind::kDict);
    }
    TextObject object;
    std::string why;
    // The dict is closed, but the text stops before either endobj or stream, so whether the object
    // has a stream can't be settled until more is read.
    EXPECT_EQ(readObject("5 0 obj << /A 1 >>", 0, false, object, why), TextRead::kShort) << "is a stream next?";
}

TEST(ObjectText, DecodesStrings) {
    struct Case {
        std::string text, bytes;
    };
    // An octal escape takes three digits at most: \0053 is byte 5 and then the character 3. A
    // backslash before a line end removes both, while a bare CR LF or CR becomes one newline. In
    // hex, spaces are skipped and an odd last digit is padded with zero, so 414 gives 41 and 40,
    // which is A@.
    const Case cases[] = {
        {"(plain)", "plain"},
        {"(a\\(b\\)\\\\c)", "a(b)\\c"},
        {"(\\n\\r\\t\\b\\f)", "\n\r\t\b\f"},
        {"(\\101\\60\\0053)", std::string("A0\0053", 4)},
        {"(joined \\\r\nline)", "joined line"},
        {"(end\r\nof\rline)", "end\nof\nline"},
        {"(\\q)", "q"},
        {"((nested))", "(nested)"},
        {"<41 42\n43>", "ABC"},
        {"<414>", "A@"},
        {"<>", ""},
    };
    for (const Case& c : cases) {
        std::size_t at = 0;
        TextValue value;
        std::string why;
        ASSERT_EQ(readValue(c.text, at, true, value, why), TextRead::kDone) << c.text;
        // Both spellings, in parentheses and in hex, give the same kind; stringBytes tells them
        // apart from the text, which it needs along with the value.
        EXPECT_EQ(value.kind, Kind::kString);
        EXPECT_EQ(vorn::pdf::stringBytes(c.text, value), c.bytes) << c.text;
    }
}

}  // namespace
