#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "hexentry/hex_export.h"

namespace zoda {

// The digit table the conversion walks.
inline constexpr std::string_view HexDigits = "0123456789ABCDEF";

// Place weights for the 8th character from the right down to the rightmost (16^7 .. 16^0).
inline constexpr std::array<double, 8> HexWeights{268435456.0, 16777216.0, 1048576.0, 65536.0,
                                                  4096.0,      256.0,      16.0,      1.0};

// The first index of HexDigits whose character code is at least that of `c` (both unsigned
// bytes), or 0 when `c` is above 'F'. So '0'..'9' and 'A'..'F' give their values, anything
// below '0' gives 0, ':' .. '@' give 10, and everything above 'F' gives 0.
ZODA_HEX_EXPORT int HexDigitValue(char c);

// Tolerant conversion that never fails: the text is upper-cased (a..z only), each of its
// last 8 characters adds HexDigitValue times its place weight, characters left of those are
// ignored, and the low 32 bits of the truncated sum are the result ("FFFFFFFF" is -1).
ZODA_HEX_EXPORT std::int32_t HexToValue(std::string_view text);

}  // namespace zoda
