/*
 * Puts card states and the results of card calls into words. The two plain lookups return string
 * literals, which callers may keep without freeing, while DescribeCardResult builds a whole
 * message from the error, the card number, the action and the driver's reason.
 */
#include "controller/card_result.h"

namespace zoda {

const char* CardStateText(TCardState state) {
    switch (state) {
    case TCardState::Ready:
        return "ready";
    case TCardState::NotOpen:
        return "not open";
    case TCardState::NotReadyForData:
        return "not ready for data";
    case TCardState::Lost:
        return "lost";
    }
    // Reached only by a value outside the enumeration, since each named state returns above.
    return "unknown";
}

const char* CardErrorText(TCardError error) {
    switch (error) {
    case TCardError::None:
        return "done";
    case TCardError::NoSuchCard:
        return "not a card number (1..8)";
    case TCardError::Busy:
        return "busy";
    case TCardError::NotOpen:
        return "not open";
    case TCardError::Lost:
        return "lost";
    case TCardError::NoAnswer:
        return "not answering";
    case TCardError::Refused:
        return "refused";
    case TCardError::Uncertain:
        return "uncertain";
    case TCardError::Destroyed:
        return "destroyed";
    }
    return "unknown";
}

namespace {

// Adds the colon only when there is a reason, so a driver that gives none leaves no message ending
// in ": ".
std::string WithReason(std::string text, const std::string& reason) {
    if (!reason.empty()) text += ": " + reason;
    return text;
}

}  // namespace

// `action` must not be null, as it is joined into a string before the error is looked at. It is a
// verb phrase that fits before the card's name: "write" and card 3 give "cannot write card 3". The
// driver's reason is added only for Lost, NoAnswer, Refused and Uncertain; the other texts are
// complete without it.
std::string DescribeCardResult(const TCardResult& result, int card, const char* action) {
    const std::string name = "card " + std::to_string(card);
    const std::string cannot = std::string("cannot ") + action + " " + name;
    switch (result.Error) {
    case TCardError::None:
        return name + ": done";
    case TCardError::NoSuchCard:
        return cannot + ": there is no such card (cards are numbered 1 to 8)";
    case TCardError::Busy:
        return cannot + ": the controller is busy (an open or close request, or one of its own driver calls, is under way)";
    case TCardError::NotOpen:
        return cannot + ": it is not open";
    case TCardError::Lost:
        return WithReason(cannot + ": it is lost (unplugged, or its server does not answer)", result.Reason);
    case TCardError::NoAnswer:
        return WithReason(name + " did not answer", result.Reason);
    case TCardError::Refused:
        return WithReason(cannot + ": refused", result.Reason);
    case TCardError::Uncertain:
        // Said of the card rather than of the action, so that any action's words fit
        // ("set the direction of").
        if (std::string(action) == "write") return WithReason(name + " may have been written", result.Reason);
        // For "set the direction of" and card 2 this reads "cannot set the direction of card 2 for
        // certain: ...".
        return WithReason(cannot + " for certain: it may or may not have taken effect", result.Reason);
    case TCardError::Destroyed:
        return cannot + ": the controller was closed during the call";
    }
    return cannot;
}

}  // namespace zoda
