#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform_export.h"

namespace zoda {

// Decimal text of a signed value, without leading zeros ("-5", "0", "42").
ZODA_PLATFORM_EXPORT std::string IntToStr(std::int64_t value);

// Uppercase hexadecimal of the 32-bit pattern, left-padded with '0' to at least `digits`
// characters and never cut: IntToHex(255, 8) == "000000FF", IntToHex(291, 2) == "123".
ZODA_PLATFORM_EXPORT std::string IntToHex(std::int32_t value, int digits);

// The same for a 64-bit value; callers zero-extend 32-bit words they want shown unsigned.
ZODA_PLATFORM_EXPORT std::string IntToHex(std::int64_t value, int digits);

// A data word as the test window and every tool show it: "0x" and upper-case hex of at least six
// digits, so that it reads back as the same word ("0x00AA55", "0x1234ABCD").
ZODA_PLATFORM_EXPORT std::string FormatWord6(std::uint32_t word);

// Only the ASCII letters a..z become A..Z; every other byte is left alone.
ZODA_PLATFORM_EXPORT std::string UpperCase(std::string_view text);

// Case-insensitive comparison of ASCII identifiers, as the component framework compares names.
ZODA_PLATFORM_EXPORT bool SameText(std::string_view a, std::string_view b);

}  // namespace zoda
