#pragma once

#include <string>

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

// Raised by hosts' per-card operations that did not do what they were asked; what() is the
// line DescribeCardResult makes ("cannot write card 3: refused: exception 02 from unit 3").
class ZODA_CONTROLLER_EXPORT TCardCallFailed : public Exception {
public:
    TCardCallFailed(int card, const char* action, TCardResult result);
    int CardNumber() const { return card_; }
    // What was being done to the card: "write", "read", "set the direction of".
    const std::string& Action() const { return action_; }
    const TCardResult& Result() const { return result_; }

private:
    int card_;
    std::string action_;
    TCardResult result_;
};

// Throws TCardCallFailed unless `result` is Done.
ZODA_CONTROLLER_EXPORT void RequireDone(const TCardResult& result, int card, const char* action);

}  // namespace zoda
