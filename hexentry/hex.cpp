/*
 * Converts text to a 32-bit value by summing weighted digits in a double, rejecting no input.
 */
#include "hex.h"

#include "platform/format.h"

namespace zoda {

int HexDigitValue(char c) {
    const auto code = static_cast<unsigned char>(c);
    for (std::size_t i = 0; i < HexDigits.size(); ++i) {
        if (static_cast<unsigned char>(HexDigits[i]) >= code) return static_cast<int>(i);
    }
    return 0;
}

std::int32_t HexToValue(std::string_view text) {
    const std::string upper = UpperCase(text);
    const std::size_t length = upper.size();
    double sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t from_right = length - i;  // 1 for the last character
        if (from_right > HexWeights.size()) continue;
        // For "1F", '1' takes weight index 6 (16) and 'F' index 7 (1), giving 31.
        sum += HexDigitValue(upper[i]) * HexWeights[HexWeights.size() - from_right];
    }
    // The sum can reach 4294967295, too large for int32, so it goes through 64 bits before the low
    // 32 are kept.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(sum)));
}

}  // namespace zoda
