/*
 * Works out whether the controller's current card can exchange data, and turns a bad state or a
 * failed call result into an exception that carries the card number and the cause.
 */
#include "controller/card_state.h"

#include <string>
#include <utility>

namespace zoda {

TCardNotReady::TCardNotReady(int card, TCardState state)
    : Exception("card " + std::to_string(card) + " is " + CardStateText(state)), card_(card), state_(state) {}

TCardState CurrentCardState(const TVantrel& controller) {
    // Card addresses count from 1 and slots from 0. An address outside the cards is reported as
    // NotOpen before it can index a slot.
    const int slot = controller.USBportAddr() - 1;
    if (slot < 0 || slot >= TVantrel::kCardCount) return TCardState::NotOpen;
    const TQUSBCard& card = controller.Card(slot);
    if (!card.Active || card.Handle == 0) return TCardState::NotOpen;
    // Tested after the handle, so a closed card is NotOpen even when the ready flag is down too.
    if (!controller.USBportReady()) return TCardState::NotReadyForData;
    const TQLibDriver& driver = controller.Driver();
    // A driver without HandleLost cannot report a loss, so its open and ready card counts as
    // Ready.
    if (driver.HandleLost != nullptr && driver.HandleLost(driver.context, card.Handle) != 0) return TCardState::Lost;
    return TCardState::Ready;
}

void RequireCurrentCardReady(const TVantrel& controller) {
    const TCardState state = CurrentCardState(controller);
    if (state != TCardState::Ready) throw TCardNotReady(controller.USBportAddr(), state);
}

// The base class is initialised before the members, so the message is made from `result` before it
// is moved into result_.
TCardCallFailed::TCardCallFailed(int card, const char* action, TCardResult result)
    : Exception(DescribeCardResult(result, card, action)), card_(card), action_(action), result_(std::move(result)) {}

void RequireDone(const TCardResult& result, int card, const char* action) {
    if (!result.Done()) throw TCardCallFailed(card, action, result);
}

}  // namespace zoda
