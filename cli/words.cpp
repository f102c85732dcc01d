#include "cli/words.h"

#include <algorithm>
#include <cmath>

#include "platform/format.h"

namespace zoda::cli {
namespace {

constexpr std::uint64_t kLargestWord = 0xFFFFFFFFu;

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexLetter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsHexDigit(char c) { return IsDecimalDigit(c) || IsHexLetter(c); }
int HexValue(char c) {
    if (IsDecimalDigit(c)) return c - '0';
    return (c >= 'a' ? c - 'a' : c - 'A') + 10;
}

// Accumulates the digits in `base`, refusing as soon as the value passes 32 bits, so that any
// number of leading zeros is fine and no digit string can overflow.
std::optional<std::uint32_t> Accumulate(std::string_view digits, unsigned base) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        value = value * base + static_cast<std::uint64_t>(HexValue(c));
        if (value > kLargestWord) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

const char kWordRule[] =
    "a word is 0x followed by hex digits (0x00AA55), decimal digits only (43605), or hex digits "
    "with at least one letter a-f (00AA55); so 10 is ten and 0x10 is sixteen; at most 32 bits";

std::optional<std::uint32_t> ParseWord(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const std::string_view digits = text.substr(2);
        if (!std::all_of(digits.begin(), digits.end(), IsHexDigit)) return std::nullopt;
        return Accumulate(digits, 16);
    }
    if (!text.empty() && std::all_of(text.begin(), text.end(), IsDecimalDigit)) return Accumulate(text, 10);
    if (!text.empty() && std::all_of(text.begin(), text.end(), IsHexDigit)) return Accumulate(text, 16);
    return std::nullopt;
}

std::optional<int> ParseCardNumber(std::string_view text) {
    if (text.size() != 1 || text[0] < '1' || text[0] > '8') return std::nullopt;
    return text[0] - '0';
}

std::optional<std::uint32_t> ParseDecimal(std::string_view text) {
    if (!std::all_of(text.begin(), text.end(), IsDecimalDigit)) return std::nullopt;
    return Accumulate(text, 10);
}

std::optional<std::uint32_t> ParsePositive(std::string_view text) {
    const auto value = ParseDecimal(text);
    if (!value || *value == 0) return std::nullopt;
    return value;
}

std::optional<double> ParseSeconds(std::string_view text) {
    const std::size_t point = text.find('.');
    const auto whole = ParseDecimal(text.substr(0, point));
    if (!whole) return std::nullopt;
    double seconds = *whole;
    if (point != std::string_view::npos) {
        // Nine places are nanoseconds, finer than any wait here.
        const std::string_view fraction = text.substr(point + 1);
        const auto digits = fraction.size() <= 9 ? ParseDecimal(fraction) : std::nullopt;
        if (!digits) return std::nullopt;
        seconds += *digits / std::pow(10.0, static_cast<double>(fraction.size()));
    }
    if (seconds <= 0) return std::nullopt;
    return seconds;
}

std::string FormatWord(std::uint32_t word) { return "0x" + IntToHex(static_cast<std::int64_t>(word), 6); }

}  // namespace zoda::cli
