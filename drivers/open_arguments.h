#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "controller/qlib.h"

namespace zoda {

// Why an open with these arguments gets no handle whatever the card does: another card type, or
// a card number outside 0..count-1, as the drivers' LastCallOutcome says it; nothing when they
// are fine.
inline std::optional<std::string> RefusedOpenArguments(std::int32_t card_type, std::int32_t card_no, int count) {
    if (card_type != QLIB_CARD_TYPE_ZODA_TTL24) {
        return "card type " + std::to_string(card_type) + " is not the ZODA-TTL24's (" +
               std::to_string(QLIB_CARD_TYPE_ZODA_TTL24) + ")";
    }
    if (card_no < 0 || card_no >= count) {
        return "no card " + std::to_string(std::int64_t{card_no} + 1) + " (cards are 1 to " + std::to_string(count) + ")";
    }
    return std::nullopt;
}

}  // namespace zoda
