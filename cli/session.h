#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "controller/card_result.h"
#include "controller/card_state.h"
#include "controller/types.h"
#include "controller/vantrel.h"

namespace zoda::cli {

// The one controller of a command or a script, on the driver it is given, in user mode on card 1.
// Commands work on the controller's per-card face, each call answering for its own card with a
// result; the script's open, close, mode and card actions are the test window's, on the face
// above. Every card the controller holds is closed when the session ends, or earlier when the
// session is abandoned (a termination signal), even from inside a waiting operation.
class TCardSession {
public:
    // Error lines of the tool's own ("vantrel: card 3 did not answer: ...") go to `errors`.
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

    // Opens `card` for `action` (a verb such as "read", "write"). With a direction, the card is
    // set to it by the first job after the open, so its lines go straight there; without one it
    // keeps the direction it has where the driver can tell (looking changes nothing). True when
    // the card is open and ready; otherwise its line is on the error stream:
    //   "vantrel: card 3 did not answer: 127.0.0.1:1502: connection refused"
    //   "vantrel: cannot write card 1: refused: exception 04 from unit 1"
    bool OpenCard(int card, std::optional<TQUSBcommand> direction, const char* action);
    // Closes `card` alone.
    void CloseCard(int card);

    // True when `result`, of a per-card call on `card` made to `action` it, is done; otherwise
    // writes "vantrel: <DescribeCardResult>" on the error stream and returns false. Abandoned,
    // it is false silently: the signal that abandoned the session says enough.
    bool Succeeded(const TCardResult& result, int card, const char* action);
    // Whether `card` is open and not lost where the driver can tell (the controller's CardState),
    // with the same line when it is not ("vantrel: cannot read card 3: it is not open").
    bool RequireReady(int card, const char* action);

    // The check of a script's step on the current card, which the step says inside its own
    // "FILE:LINE: " line: throws TCardNotReady ("card 3 is not open", "card 2 is not ready for
    // data") unless it is ready. The script runs the window's open and close, so the window's
    // one ready flag counts here too. An abandoned session throws nothing.
    void ThrowUnlessReady() const;

    // The cards that answer the controller's auto sweep (each open request opens the next
    // lower one), in ascending order; all of them are closed again before this returns.
    std::vector<int> SweepCards();

private:
    std::ostream& errors_;
    std::unique_ptr<TVantrel> controller_;
};

// How many of the controller's slots hold an open card.
int OpenCardCount(const TVantrel& controller);

}  // namespace zoda::cli
