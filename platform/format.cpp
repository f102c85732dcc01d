/*
 * Hexadecimal text comes from one digit loop shared by both IntToHex overloads and FormatWord6;
 * UpperCase and SameText share one ASCII-only mapping, so the locale plays no part.
 */
#include "format.h"

#include <algorithm>

namespace zoda {
namespace {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UnsignedToHex(std::uint64_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Runs once even for zero, which gives "0" instead of an empty text.
    do {
        text.push_back(kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    // Pads while the digits are still lowest first: 0x1A with 4 digits goes "A1", "A100", "001A".
    // The signed comparison lets a negative `digits` add nothing.
    if (digits > static_cast<int>(text.size())) text.append(static_cast<std::size_t>(digits) - text.size(), '0');
    std::reverse(text.begin(), text.end());
    return text;
}

}  // namespace

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

std::string IntToHex(std::int32_t value, int digits) {
    // Unsigned at the same width first: -1 gives eight F's, where widening it directly would
    // sign-extend to sixteen.
    return UnsignedToHex(static_cast<std::uint32_t>(value), digits);
}

std::string IntToHex(std::int64_t value, int digits) {
    return UnsignedToHex(static_cast<std::uint64_t>(value), digits);
}

std::string FormatWord6(std::uint32_t word) { return "0x" + UnsignedToHex(word, 6); }

std::string UpperCase(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), AsciiUpper);
    return result;
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

}  // namespace zoda
