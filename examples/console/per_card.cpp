// A host that holds several cards at once, on the controller's per-card face: cards 4 and 5 are
// opened as outputs, card 4 is unplugged, and card 5 goes on undisturbed. Every call names its
// card and answers with a result instead of a message box.
#include <cstdio>

#include "controller/card_result.h"
#include "controller/vantrel.h"
#include "drivers/simulated_cards.h"

namespace {

bool Done(const zoda::TCardResult& result, int card, const char* action) {
    if (result.Done()) return true;
    std::fprintf(stderr, "%s\n", zoda::DescribeCardResult(result, card, action).c_str());
    return false;
}

}  // namespace

int main() {
    zoda::TSimulatedCards cards;
    zoda::TVantrel vantrel(nullptr, cards.Driver());
    for (int card : {4, 5}) {
        // The direction is the first job after the open, so the lines never pass through input.
        if (!Done(vantrel.OpenCard(card, zoda::TQUSBcommand::output), card, "open")) return 1;
        if (!Done(vantrel.WriteCard(card, 0x000100u * static_cast<unsigned>(card)), card, "write")) return 1;
    }
    cards.SetPresent(3, false);  // card 4 unplugged
    std::uint32_t word = 0;
    const zoda::TCardResult lost = vantrel.ReadCard(4, word);
    std::printf("card 4: %s\n", zoda::CardErrorText(lost.Error));
    vantrel.CloseCard(4);  // closed alone: card 5 hears nothing of it
    if (!Done(vantrel.ReadCard(5, word), 5, "read")) return 1;
    std::printf("card 5 read back %06X\n", static_cast<unsigned>(word));
    return 0;
}
