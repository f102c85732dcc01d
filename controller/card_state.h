#pragma once

#include "controller/controller_export.h"
#include "controller/vantrel.h"
#include "platform/exception.h"

namespace zoda {

// Whether the controller's current card can exchange data, as the hosts for scripts and benches
// need to know it: the controller itself lets reads and writes on a card that is not ready pass
// silently (they read 0 and write nothing), which a test bench must never mistake for a result.
enum class TCardState {
    Ready,            // open, ready for data, and the driver does not say its card is gone
    NotOpen,          // the current card holds no handle
    NotReadyForData,  // open, but not ready for data (a close of another card clears that)
    Lost,             // open and ready, but the driver says the card behind the handle is gone
};

// Asks the driver's optional HandleLost only for a card that is otherwise ready.
ZODA_CONTROLLER_EXPORT TCardState CurrentCardState(const TVantrel& controller);

// Throws TCardNotReady unless the current card's state is Ready: the check before (and where the
// driver can tell a lost card, after) a data operation of a host.
ZODA_CONTROLLER_EXPORT void RequireCurrentCardReady(const TVantrel& controller);

// "ready", "not open", "not ready for data", "lost".
ZODA_CONTROLLER_EXPORT const char* CardStateText(TCardState state);

// Raised by hosts' operations on a card that is not ready: "card 3 is not open".
class ZODA_CONTROLLER_EXPORT TCardNotReady : public Exception {
public:
    TCardNotReady(int card, TCardState state);
    int CardNumber() const { return card_; }
    TCardState State() const { return state_; }

private:
    int card_;
    TCardState state_;
};

}  // namespace zoda
