#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_export.h"

namespace zoda {

// Whole numbers and card lists as every host reads them, from a command line, a script, a
// service's options or the environment, so that the same words mean the same everywhere:
// decimal digits only (any number of leading zeros), no sign, no blanks, no 0x.

// A whole number of at most 32 bits in decimal digits.
ZODA_PLATFORM_EXPORT std::optional<std::uint32_t> ParseDecimal(std::string_view text);

// The same, at least 1.
ZODA_PLATFORM_EXPORT std::optional<std::uint32_t> ParsePositive(std::string_view text);

// Decimal digits in [least, most]; otherwise `why` says "not a whole number in decimal digits",
// "too big (at most N)" or "too small (at least N)".
ZODA_PLATFORM_EXPORT std::optional<std::uint32_t> ParseBounded(std::string_view text, std::uint32_t least,
                                                               std::uint32_t most, std::string& why);

// A card number 1..count (count at most 9), written as that one digit: "3", never "03".
ZODA_PLATFORM_EXPORT std::optional<int> ParseCardNumber(std::string_view text, int count);

// A list of cards: card numbers 1..count separated by commas ("2,6"; a card named twice counts
// once), "all" or "none"; bit n-1 stands for card n. Nothing for anything else, an empty text
// and a stray comma included.
ZODA_PLATFORM_EXPORT std::optional<std::uint32_t> ParseCardList(std::string_view text, int count);

}  // namespace zoda
