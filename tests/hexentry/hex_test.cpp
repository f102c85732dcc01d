/*
 * Checks the conversion of hex text to a 32-bit value from two sides. A table of whole strings
 * goes through HexToValue and covers letter case, characters that are no digits, and texts longer
 * than eight characters. A loop then puts all 256 byte values through HexDigitValue and fixes what
 * a single character counts.
 */
#include <gtest/gtest.h>

#include "hexentry/hex.h"
#include "tests/support/row_name.h"

namespace zoda {
namespace {

struct ConversionCase {
    std::string Text;
    std::uint32_t Expected;  // the bit pattern
    std::string Why;
};

class HexToValueTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(HexToValueTest, FollowsTheDigitRules) {
    // The cast makes this a comparison of bit patterns, so a result with the top bit set matches
    // its row even where it reads as a negative number.
    EXPECT_EQ(static_cast<std::uint32_t>(HexToValue(GetParam().Text)), GetParam().Expected) << GetParam().Why;
}

// "1:" shows how an odd digit adds up: 1 * 16 + 10 = 26. The NUL row gives its length, because a
// plain literal would end at the NUL, and splits the literal so that the 1 is not taken into the
// hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexToValueTest,
    ::testing::Values(
        ConversionCase{"ff", 255, "lower case is upper-cased"}, ConversionCase{"FF", 255, "upper case"},
        ConversionCase{"0ff", 255, "leading zero"}, ConversionCase{"", 0, "empty text"},
        ConversionCase{"1G", 16, "G is above F and counts 0"}, ConversionCase{"1g", 16, "g upper-cases to G"},
        ConversionCase{"1z", 16, "z upper-cases to Z"}, ConversionCase{" 7", 7, "space counts 0"},
        ConversionCase{"-+.7", 7, "characters below 0 count 0"}, ConversionCase{"1:", 26, "colon counts 10"},
        ConversionCase{"@", 10, "at sign counts 10"}, ConversionCase{"?", 10, "question mark counts 10"},
        ConversionCase{"[", 0, "above F counts 0"}, ConversionCase{"a\xFC", 160, "codes from 128 count 0"},
        ConversionCase{"FFFFFFFF", 0xFFFFFFFF, "all 32 bits"}, ConversionCase{"80000000", 0x80000000, "top bit"},
        ConversionCase{"12345678", 0x12345678, "eight digits"}, ConversionCase{"abcdef", 0xABCDEF, "letters"},
        ConversionCase{"123456789", 0x23456789, "left of the 8th from the right is ignored"},
        ConversionCase{"FFFFFFFFFFFF", 0xFFFFFFFF, "long text keeps its last eight"},
        ConversionCase{std::string("\x00" "1", 2), 1, "NUL counts 0"}),
    testing::NamedByReason<&ConversionCase::Why>());

TEST(HexDigitValue, WalksTheTableForEveryByte) {
    for (int code = 0; code < 256; ++code) {
        const char c = static_cast<char>(code);
        int expected = 0;
        // The characters from ':' to '@' sit between '9' and 'A' in ASCII, which is why they need
        // a branch of their own.
        if (c >= '0' && c <= '9') expected = code - '0';
        else if (c >= 'A' && c <= 'F') expected = code - 'A' + 10;
        else if (code >= ':' && code <= '@') expected = 10;
        EXPECT_EQ(HexDigitValue(c), expected) << "code " << code;
    }
}

}  // namespace
}  // namespace zoda
