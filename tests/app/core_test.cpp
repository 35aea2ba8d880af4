// The app core both front ends use, unit by unit: boxes as text and JSON
// numbers, the rule for a failed pick, and the checks on the options they
// share.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/arguments.h"
#include "app/box_text.h"
#include "app/messages.h"
#include "app/output.h"
#include "app/pick_outcome.h"
#include "viewer/document.h"
#include "viewer/fixed.h"

namespace vorn::app {
namespace {

// EXPECT_TRUE rather than ASSERT_TRUE, because GoogleTest's ASSERT_ macros return with no value
// and so do not compile in a function that gives one. A number that cannot be converted fails the
// test, which still runs on.
Fixed fixedOf(double points) {
    Fixed value = 0;
    EXPECT_TRUE(viewer::fixedFromPoints(points, value)) << points;
    return value;
}

// Every side, in text and as a JSON number, is the shortest decimal that
// reads back as its Fixed value: the raw Fixed / 65536 is not
// (595.2799987792969 for the value nearest 595.28).
TEST(BoxText, EachSideIsTheShortestDecimal) {
    // The last three rows are raw Fixed values, the smallest steps from zero and the largest
    // value. 1 is 1/65536, about 0.0000153; 0.00002 * 65536 is about 1.31, which goes back to 1.
    // 32767.99998 * 65536 is about 2147483646.69, which reaches 0x7FFFFFFF only by rounding to
    // nearest, not by cutting off.
    struct Case {
        Fixed value;
        // Never in exponent form, and a whole number has no point: 612 and 0.00002 here are 612.0
        // and 2e-05 in JSON.
        const char* text;
        const char* json;  // as nlohmann::json writes the number: the shortest text that reads back as it
    } cases[] = {
        {fixedOf(595.28), "595.28", "595.28"},
        {fixedOf(841.89), "841.89", "841.89"},
        {fixedOf(595.273), "595.273", "595.273"},
        {fixedOf(0.1), "0.1", "0.1"},
        {fixedOf(-72.5), "-72.5", "-72.5"},
        {fixedOf(612), "612", "612.0"},
        {0, "0", "0.0"},
        {1, "0.00002", "2e-05"},
        {-1, "-0.00002", "-2e-05"},
        {0x7FFFFFFF, "32767.99998", "32767.99998"},
    };
    for (const Case& c : cases) {
        // A wrong text ends the test at this row, while a wrong JSON number or a failed way back
        // lets the later rows run.
        ASSERT_EQ(viewer::pointsText(c.value), c.text);
        const double number = pointsValue(c.value);
        EXPECT_EQ(nlohmann::json(number).dump(), c.json) << c.text;
        // The way back starts from the double, not from the text, so it checks that pointsValue
        // loses nothing a Fixed can hold.
        Fixed back = 0;
        EXPECT_TRUE(viewer::fixedFromPoints(number, back));
        EXPECT_EQ(back, c.value) << c.text;
    }
}

TEST(BoxText, BoxesInTheirThreeShapes) {
    // The fields run left, top, right, bottom, but all three shapes give left, bottom, right, top:
    // 841.89 is second here and last in what is expected.
    const FixedRect box{fixedOf(0), fixedOf(841.89), fixedOf(595.28), fixedOf(-0.5)};  // left, top, right, bottom
    EXPECT_EQ(boxText(box), "[0 -0.5 595.28 841.89]");
    EXPECT_EQ(boxSides(box), "0 -0.5 595.28 841.89");
    EXPECT_EQ(boxJson(box).dump(), "[0.0,-0.5,595.28,841.89]");
}

TEST(PickOutcome, FailsByTheOneRule) {
    struct Case {
        const char* what;
        // Filled by position: alerts, error codes, the viewer's failure text, addresses opened.
        // One failure alert anywhere in the list, one error code or a failure text is enough to
        // fail; notes and opened addresses are not.
        PickOutcome outcome;
        bool failed;
    } cases[] = {
        {"nothing said", {}, false},
        {"a note", {{"No more room on page to extend right."}, {}, "", {}}, false},
        {"the command's failure alert", {{"Vorn Unexpected Error in AutoCropPage()"}, {}, "", {}}, true},
        {"the selection's failure alert", {{"Vorn Unexpected Error in menuSelection"}, {}, "", {}}, true},
        {"a failure after a note",
         {{"No more room on page to extend right.", "Vorn Unexpected Error in AutoCropPage()"}, {}, "", {}},
         true},
        {"an error let through", {{}, {ErrorCode{0x40000001}}, "", {}}, true},
        {"the viewer's own failure", {{}, {}, "out of memory", {}}, true},
        {"an address opened", {{}, {}, "", {"https://example.com/"}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.outcome.failed(), c.failed) << c.what;
    // The alert need not start with the program name used in the rows above, but the one word
    // alone does not make a failure.
    EXPECT_TRUE(isFailureAlert("Quorvelta Unexpected Error Acquiring Plug-In Menu"));
    EXPECT_FALSE(isFailureAlert("Unexpected"));
}

// The checks both front ends make, in the one order they make them: the
// first thing wrong is the one said.
TEST(DocumentOptionsCheck, SaysTheFirstThingWrong) {
    struct Case {
        const char* what;
        DocumentOptions options;
        // What the front end is able to write decides some rows: "-" passes with
        // kFileOrStandardOutput and is a usage error with kFile.
        Writes writes;
        ExitStatus status;
        const char* message;  // said, or nothing
    };
    // An optional given as {} is an option left out, which is not the same as one given without a
    // name: the latter is refused.
    const auto options = [](std::optional<std::string> output, bool inPlace, std::optional<std::string> plugIns) {
        DocumentOptions o;
        o.input = "in.pdf";
        o.output = std::move(output);
        o.inPlace = inPlace;
        o.plugInsFolder = std::move(plugIns);
        return o;
    };
    // Only the last row has two things wrong, so it alone holds the order: the plug-ins folder is
    // checked before the output. A new check needs a row of its own with two faults to fix its
    // place.
    const Case cases[] = {
        {"nothing asked", options({}, false, {}), Writes::kNothing, kSuccess, ""},
        {"an output", options("out.pdf", false, {}), Writes::kFile, kSuccess, ""},
        {"in place", options({}, true, "plug_ins"), Writes::kFileOrStandardOutput, kSuccess, ""},
        {"standard output for the command", options("-", false, {}), Writes::kFileOrStandardOutput, kSuccess, ""},
        {"both places", options("out.pdf", true, {}), Writes::kFile, kUsage,
         "--in-place and --output exclude each other"},
        {"an output and nothing to write", options("out.pdf", false, {}), Writes::kNothing, kUsage,
         "nothing to write: no --pick given"},
        {"in place and nothing to write", options({}, true, {}), Writes::kNothing, kUsage,
         "nothing to write: no --pick given"},
        {"no plug-ins folder", options({}, false, ""), Writes::kFile, kUsage, "--plug-ins needs a folder"},
        {"no output name", options("", false, {}), Writes::kFileOrStandardOutput, kUsage, "--output needs a file name"},
        {"no output name for the viewer", options("", false, {}), Writes::kFile, kUsage,
         "--output needs a file name (the viewer cannot save to standard output)"},
        {"standard output for the viewer", options("-", false, {}), Writes::kFile, kUsage,
         "--output needs a file name (the viewer cannot save to standard output)"},
        {"the folder before the output", options("", false, ""), Writes::kFile, kUsage, "--plug-ins needs a folder"},
    };
    for (const Case& c : cases) {
        // New for each row, so that last() cannot give what an earlier row said. It also shows
        // that the check stops at the first fault, since a second message would take the first
        // one's place.
        Messages messages;
        EXPECT_EQ(checkDocumentOptions(c.options, c.writes, messages), c.status) << c.what;
        EXPECT_EQ(messages.last(), c.message) << c.what;
    }
}

TEST(DocumentOptionsCheck, TheOutputNamed) {
    EXPECT_EQ(outputName("a/in.pdf", std::nullopt, true), "a/in.pdf");
    EXPECT_EQ(outputName("a/in.pdf", "b/out.pdf", false), "b/out.pdf");
    EXPECT_EQ(outputName("a/in.PDF", std::nullopt, false), "a/in-cropped.PDF");
}

}  // namespace
}  // namespace vorn::app
