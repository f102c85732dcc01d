// Fuzz target: the tolerant hex conversion against an integer reference, and the round trip
// through the formatting.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hexentry/hex.h"
#include "platform/format.h"

// Arbitrary bytes go through HexToValue, whose result must have the same bits as Reference
// computes unsigned; that value, formatted to eight digits, must then convert back to itself.
extern const std::string kFuzzAlphabet = "0123456789abcdefABCDEFgGzZ:;@?/ -+.\x80\xff";

namespace {

std::uint32_t Reference(const std::string& text) {
    std::uint64_t value = 0;
    // Only the last eight characters count: "123456789" gives 0x23456789.
    const std::size_t first = text.size() > 8 ? text.size() - 8 : 0;
    for (std::size_t i = first; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A character outside the ranges below counts as 0 but still takes a place, so "1g2" gives
        // 0x102.
        int digit = 0;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= ':' && c <= '@') digit = 10;
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::int32_t value = zoda::HexToValue(text);
    if (static_cast<std::uint32_t>(value) != Reference(text)) std::abort();
    if (zoda::HexToValue(zoda::IntToHex(value, 8)) != value) std::abort();
    return 0;
}
