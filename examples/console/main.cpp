// A console host of TVantrel on the built-in simulated cards: opens card 1, sets it to output,
// writes a word and prints the word read back.
#include <cstdio>

#include "controller/vantrel.h"
#include "drivers/simulated_cards.h"

int main() {
    zoda::TSimulatedCards cards;
    // The controller works on the cards it is given; they outlive it.
    zoda::TVantrel vantrel(nullptr, cards.Driver());
    vantrel.SetUSBportconnect(zoda::TQUSBConnect::user);
    vantrel.SetUSBportAddr(1);
    vantrel.SetUSBportactive(true);
    if (!vantrel.USBportReady()) {
        std::fprintf(stderr, "card 1 did not open\n");
        return 1;
    }
    vantrel.SetUSBPortCMD(zoda::TQUSBcommand::output);
    vantrel.USBportWrite(0x00A5C3);
    std::printf("card 1 read back %06X\n", static_cast<unsigned>(vantrel.USBportRead()));

    vantrel.SetUSBportactive(false);
    return 0;
}
