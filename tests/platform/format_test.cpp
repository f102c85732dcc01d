/*
 * Checks the conversion of integers to hex and decimal text, and the upper-casing and case-blind
 * comparison of strings.
 */
#include <gtest/gtest.h>

#include "platform/format.h"

namespace zoda {
namespace {

struct HexCase {
    std::int64_t Value;
    bool Wide;  // the 64-bit form
    int Digits;
    std::string Expected;
};

class IntToHexTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(IntToHexTest, UppercasePaddedNeverCut) {
    const HexCase& p = GetParam();
    // The cast picks the 32-bit overload. It matters for negative values: -1 gives eight F digits
    // there and sixteen in the 64-bit form.
    const std::string text = p.Wide ? IntToHex(p.Value, p.Digits) : IntToHex(static_cast<std::int32_t>(p.Value), p.Digits);
    EXPECT_EQ(text, p.Expected);
}

// Digits is a minimum: 291 with 2 digits stays "123". The index in the test name keeps names
// unique if two rows expect the same text.
INSTANTIATE_TEST_SUITE_P(
    Values, IntToHexTest,
    ::testing::Values(HexCase{255, false, 8, "000000FF"}, HexCase{-1, false, 8, "FFFFFFFF"},
                      HexCase{291, false, 2, "123"}, HexCase{0, false, 8, "00000000"}, HexCase{0, false, 0, "0"},
                      HexCase{0xABCD, false, 4, "ABCD"}, HexCase{171, true, 6, "0000AB"},
                      HexCase{0x12, true, 6, "000012"}, HexCase{0xFFFFFFFFLL, true, 6, "FFFFFFFF"},
                      HexCase{-1, true, 1, "FFFFFFFFFFFFFFFF"}, HexCase{0x80000000LL, false, 8, "80000000"}),
    [](const auto& info) { return info.param.Expected + (info.param.Wide ? "_64" : "_32") + "_" + std::to_string(info.index); });

TEST(Format, IntToStrAndUpperCase) {
    EXPECT_EQ(IntToStr(-5), "-5");
    EXPECT_EQ(IntToStr(3), "3");
    // The two bytes after the colon are a UTF-8 letter outside ASCII and pass through unchanged.
    EXPECT_EQ(UpperCase("abz09:\xC3\xBC"), "ABZ09:\xC3\xBC");
    EXPECT_TRUE(SameText("USBportAddr", "usbportaddr"));
    EXPECT_FALSE(SameText("ab", "abc"));
}

}  // namespace
}  // namespace zoda
