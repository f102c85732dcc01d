#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "controller/card_state.h"
#include "controller/types.h"
#include "controller/vantrel.h"

namespace zoda::cli {

class TOpeningDirection;

// The one controller of a command or a script, on the driver it is given, in user mode on card 1. Every card it opened is closed when the session ends, or earlier when
// the session is abandoned (a termination signal), even from inside a waiting operation.
class TCardSession {
public:
    // Error lines of the tool's own ("vantrel: card 3 did not answer") go to `errors`.
    // `driver` must outlive the session.
    TCardSession(std::ostream& errors, TQUSBLanguage language, const TQLibDriver& driver);
    ~TCardSession();
    TCardSession(const TCardSession&) = delete;
    TCardSession& operator=(const TCardSession&) = delete;

    // nullptr once abandoned.
    TVantrel* Controller() { return controller_.get(); }
    const TVantrel* Controller() const { return controller_.get(); }
    bool Abandoned() const { return !controller_; }
    // Destroys the controller, which closes every card it holds. Safe from inside one of the
    // controller's own operations: that operation returns without touching it again.
    void Abandon();

    // Selects `card` and asks to open it in user mode; true when it is open. A card that does
    // not answer has the controller's box and a line of our own on the error stream. With a
    // direction, the card is set to it: at once by the open where the session has an opening
    // direction (SetOpeningDirection), else by a change right after it.
    bool OpenCard(int card, std::optional<TQUSBcommand> direction = std::nullopt);
    // The wrapper of the session's driver that lets an open set the direction the command
    // needs; it must outlive the session.
    void SetOpeningDirection(TOpeningDirection* opening) { opening_ = opening; }
    // A close request for the current card in user mode.
    void CloseCard();

    // Whether the current card can take part in `action` (a verb such as "read", "write",
    // "expect"): open, ready for data, and not lost where the driver can tell. When it cannot,
    // NotReadyReason gives the tool's message without the program's prefix, naming the card
    // and why:
    //   "cannot read card 3: it is not open"
    //   "cannot write card 3: it is not ready for data (a request failed, or another card was closed)"
    //   "cannot read card 3: it is lost (unplugged, or its server does not answer)"
    // and RequireReady writes it as "vantrel: <reason>" on the error stream and returns false.
    // Call it before an operation (the controller itself would silently read 0 or drop the
    // write) and again after one where the driver can tell a lost card (the word read from a
    // card lost meanwhile is not its word). An abandoned session is never ready, silently: the
    // signal that abandoned it says enough.
    bool RequireReady(const char* action);
    std::optional<std::string> NotReadyReason(const char* action) const;
    // The same check for a script's step, which says it inside its own "FILE:LINE: " line:
    // throws TCardNotReady ("card 3 is not open") when the current card is not ready. An
    // abandoned session throws nothing here either.
    void ThrowUnlessReady() const;
    // The state of the current card behind all three; nothing once abandoned.
    std::optional<TCardState> CurrentState() const;

    // The cards that answer the controller's auto sweep (each open request opens the next
    // lower one), in ascending order; all of them are closed again before this returns.
    std::vector<int> SweepCards();

private:
    std::ostream& errors_;
    std::unique_ptr<TVantrel> controller_;
    TOpeningDirection* opening_ = nullptr;
};

// How many of the controller's slots hold an open card.
int OpenCardCount(const TVantrel& controller);

}  // namespace zoda::cli
