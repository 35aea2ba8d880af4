// The shortest decimal of a Fixed value: what PDF files and reports write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "viewer/fixed.h"

using namespace vorn;

namespace {

using viewer::pointsText;

Fixed nearest(double points) {
    Fixed value = 0;
    EXPECT_TRUE(viewer::fixedFromPoints(points, value));
    return value;
}

TEST(PointsText, WritesTheShortestDecimalThatReadsBack) {
    struct Case {
        Fixed value;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {nearest(612), "612"},
        {nearest(-36), "-36"},
        {nearest(577.28), "577.28"},    // exactly 577.279998779296875
        {nearest(595.273), "595.273"},  // exactly 595.272994995117188
        {nearest(841.89), "841.89"},
        {nearest(0.5), "0.5"},
        {1, "0.00002"},  // 1/65536 = 0.0000152587890625
        {-1, "-0.00002"},
        {3, "0.00005"},
        {1024, "0.01563"},  // 0.015625: at five places both neighbours read back
        {std::numeric_limits<Fixed>::max(), "32767.99998"},
        {std::numeric_limits<Fixed>::min(), "-32768"},
    };
    for (const Case& c : cases) EXPECT_EQ(pointsText(c.value), c.text) << c.value;
}

// Every value in a wide band, and a stride through the rest: each reads
// back as itself, with no trailing zero, and one place fewer would not do.
::testing::AssertionResult readsBack(std::int64_t v) {
    const Fixed value = static_cast<Fixed>(v);
    const std::string text = pointsText(value);
    Fixed back = 0;
    if (!viewer::fixedFromPoints(std::strtod(text.c_str(), nullptr), back) || back != value)
        return ::testing::AssertionFailure() << v << " written " << text << " reads back as " << back;
    const std::size_t point = text.find('.');
    if (point == std::string::npos) return ::testing::AssertionSuccess();
    const std::size_t places = text.size() - point - 1;
    if (text.back() == '0' || places > 5) return ::testing::AssertionFailure() << v << " written " << text;
    // One place fewer: the nearest such decimal is the text cut short, or
    // that one step further from zero.
    const std::string shorter = text.substr(0, text.size() - 1);
    const double cut = std::strtod(shorter.c_str(), nullptr);
    const double step = std::pow(10.0, -static_cast<double>(places - 1));
    for (double candidate : {cut, v < 0 ? cut - step : cut + step}) {
        Fixed other = 0;
        if (viewer::fixedFromPoints(candidate, other) && other == value)
            return ::testing::AssertionFailure() << v << " written " << text << ", but " << candidate << " reads back";
    }
    return ::testing::AssertionSuccess();
}

TEST(PointsText, EveryValueReadsBackAsItself) {
    for (std::int64_t v = -(1 << 20); v <= (1 << 20); ++v) ASSERT_TRUE(readsBack(v));
    for (std::int64_t v = std::numeric_limits<Fixed>::min(); v <= std::numeric_limits<Fixed>::max(); v += 65521)
        ASSERT_TRUE(readsBack(v));
    ASSERT_TRUE(readsBack(std::numeric_limits<Fixed>::max()));
}

}  // namespace
