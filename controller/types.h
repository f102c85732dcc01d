#pragma once

#include <cstdint>

#include "controller/controller_export.h"

namespace zoda {

// How open and close requests choose cards. `auto` is a C++ keyword, hence `auto_`; form files
// spell it "auto".
enum class TQUSBConnect : std::int32_t { auto_ = 0, user = 1 };
// Direction of a card's lines.
enum class TQUSBcommand : std::int32_t { input = 0, output = 1 };
// Language of every message.
enum class TQUSBLanguage : std::int32_t { English = 0, German = 1 };

// One card slot (slot index 0..7 = card number 1..8).
struct ZODA_CONTROLLER_EXPORT TQUSBCard {
    bool Active = false;                      // open through this controller
    std::int32_t CardNo = 0;                  // slot index while open, 0 after a close
    TQUSBcommand CMD = TQUSBcommand::input;   // direction last applied; kept across close and reopen
    std::int32_t Handle = 0;                  // driver handle, 0 = none
};

}  // namespace zoda
