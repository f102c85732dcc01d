#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zoda::cli {

// How a data word is written on the command line and in scripts, as one line for help texts:
// "0x" (or "0X") followed by hex digits is hex; only decimal digits is decimal; hex digits with
// at least one of a-f or A-F is hex. So "10" is ten and "0x10" sixteen.
extern const char kWordRule[];

// The word `text` stands for, or nothing when it follows none of the three forms or is above
// 0xFFFFFFFF.
std::optional<std::uint32_t> ParseWord(std::string_view text);

// A card number 1..8, written as that one digit.
std::optional<int> ParseCardNumber(std::string_view text);

// A number of at most 32 bits in decimal digits only.
std::optional<std::uint32_t> ParseDecimal(std::string_view text);
// The same, at least 1.
std::optional<std::uint32_t> ParsePositive(std::string_view text);
// Seconds above 0: decimal digits with an optional fraction ("2", "0.25").
std::optional<double> ParseSeconds(std::string_view text);

// The word as the test window shows it (upper-case hex, at least six digits) after "0x", so
// that it reads back as the same word.
std::string FormatWord(std::uint32_t word);

}  // namespace zoda::cli
