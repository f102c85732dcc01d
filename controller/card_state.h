#pragma once

#include "controller/card_result.h"
#include "controller/controller_export.h"
#include "controller/vantrel.h"
#include "platform/exception.h"

namespace zoda {

// Asks the driver's optional HandleLost only for a card that is otherwise ready.
ZODA_CONTROLLER_EXPORT TCardState CurrentCardState(const TVantrel& controller);

// Throws TCardNotReady unless the current card's state is Ready: the check before (and where the
// driver can tell a lost card, after) a data operation of a host.
ZODA_CONTROLLER_EXPORT void RequireCurrentCardReady(const TVantrel& controller);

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
