/*
 * Turns text into numbers or card masks, with an empty optional for whatever is refused. The
 * number parsers first require digits only, then accumulate against an upper limit. A card list is
 * cut at its commas, and each piece must pass ParseCardNumber before it sets its bit.
 */
#include "numbers.h"

#include <algorithm>

namespace zoda {
namespace {

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDecimalDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsDecimalDigit);
}

// The digits' value, refused as soon as it passes `most`, so that any number of leading zeros is
// fine and no digit string can overflow.
std::optional<std::uint32_t> Accumulate(std::string_view digits, std::uint64_t most) {
    std::uint64_t value = 0;
    for (char c : digits) {
        // Callers pass limits of at most 32 bits, so the value before this step fits 32 bits and
        // ten times it plus 9 cannot overflow 64.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > most) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Shifting a 32-bit value by 32 is undefined, hence the separate case; a count of 6 gives 0x3F.
std::uint32_t AllCards(int count) { return count >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << count) - 1; }

}  // namespace

std::optional<std::uint32_t> ParseDecimal(std::string_view text) {
    if (!AllDecimalDigits(text)) return std::nullopt;
    return Accumulate(text, 0xFFFFFFFFu);
}

std::optional<std::uint32_t> ParsePositive(std::string_view text) {
    const auto value = ParseDecimal(text);
    if (!value || *value == 0) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> ParseBounded(std::string_view text, std::uint32_t least, std::uint32_t most,
                                          std::string& why) {
    why.clear();
    std::optional<std::uint32_t> value;
    if (!AllDecimalDigits(text)) {
        why = "not a whole number in decimal digits";
    } else if (!(value = Accumulate(text, most))) {
        why = "too big (at most " + std::to_string(most) + ")";
    } else if (*value < least) {
        why = "too small (at least " + std::to_string(least) + ")";
        // The parsed number is still held here; without the reset the caller would take it as
        // accepted.
        value.reset();
    }
    return value;
}

std::optional<int> ParseCardNumber(std::string_view text, int count) {
    // The size test comes first because an empty view has no text[0] to read.
    if (text.size() != 1 || text[0] < '1' || text[0] - '0' > count) return std::nullopt;
    return text[0] - '0';
}

std::optional<std::uint32_t> ParseCardList(std::string_view text, int count) {
    if (text == "all") return AllCards(count);
    if (text == "none") return 0;
    std::uint32_t cards = 0;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // For the last piece `comma` is npos, and substr clips the oversized length to the end.
        // After a trailing comma the piece is empty and refused.
        const auto card = ParseCardNumber(text.substr(start, comma - start), count);
        if (!card) return std::nullopt;
        // "2,6" sets 0x02 and 0x20, giving 0x22.
        cards |= std::uint32_t{1} << (*card - 1);
        if (comma == std::string_view::npos) return cards;
        start = comma + 1;
    }
}

}  // namespace zoda
