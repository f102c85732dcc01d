#pragma once

#include <cstdint>

#include "controller/vantrel.h"
#include "drivers/simulated_cards.h"

namespace zoda {

// A controller on the simulated cards with card 1 open in user mode and set to output.
struct TOpenCard {
    TOpenCard() {
        controller.SetUSBportconnect(TQUSBConnect::user);
        controller.SetUSBportactive(true);
        controller.SetUSBPortCMD(TQUSBcommand::output);
        handle = controller.Card(0).Handle;
    }
    TOpenCard(const TOpenCard&) = delete;
    TOpenCard& operator=(const TOpenCard&) = delete;

    TSimulatedCards cards;
    TVantrel controller{nullptr, cards.Driver()};
    std::int32_t handle = 0;
};

}  // namespace zoda
