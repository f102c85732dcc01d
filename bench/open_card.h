#pragma once

#include <cstdint>

#include "controller/driver.h"
#include "controller/vantrel.h"
#include "drivers/simulated_cards.h"

namespace zoda {

// A controller on the simulated cards with card 1 open in user mode and set to output. Binds
// the simulated cards for its lifetime.
struct TOpenCard {
    TOpenCard() : previous(SetCurrentDriver(&cards.Driver())) {
        controller.SetUSBportconnect(TQUSBConnect::user);
        controller.SetUSBportactive(true);
        controller.SetUSBPortCMD(TQUSBcommand::output);
        handle = controller.Card(0).Handle;
    }
    ~TOpenCard() { SetCurrentDriver(previous); }
    TOpenCard(const TOpenCard&) = delete;
    TOpenCard& operator=(const TOpenCard&) = delete;

    TSimulatedCards cards;
    const TQLibDriver* previous;
    TVantrel controller{nullptr};
    std::int32_t handle = 0;
};

}  // namespace zoda
