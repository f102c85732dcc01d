#pragma once

#include <string>

#include "controller/controller_export.h"

namespace zoda {

// Whether a card can exchange data, as the hosts for scripts and benches need to know it.
enum class TCardState {
    Ready,            // open, ready for data, and the driver does not say its card is gone
    NotOpen,          // the card holds no handle
    NotReadyForData,  // the current card is open, but the controller's one ready flag is down
                      // (a close of another card clears it); never a state of the per-card face
    Lost,             // open, but the driver says the card behind the handle is gone
};

// "ready", "not open", "not ready for data", "lost".
ZODA_CONTROLLER_EXPORT const char* CardStateText(TCardState state);

// Why a call of the controller's per-card face did not do what it was asked.
enum class TCardError {
    None,        // done
    NoSuchCard,  // the card number is outside 1..8
    Busy,        // an open or close request of the controller is under way, or the call came from
                 // inside one of the controller's own driver calls; nothing was done
    NotOpen,     // the card holds no handle of this controller
    Lost,        // the driver says the card behind the handle is gone
    NoAnswer,    // the open got no handle
    Refused,     // the driver says the call did not take effect (a write its server refused)
    Uncertain,   // the driver says the call may or may not have taken effect (no answer in time)
    Destroyed,   // the controller was destroyed inside the driver call
};

// What one per-card call did: Error, and the driver's own words where it gave any.
struct TCardResult {
    TCardError Error = TCardError::None;
    std::string Reason;

    bool Done() const { return Error == TCardError::None; }
    explicit operator bool() const { return Done(); }
};

// "not a card number (1..8)", "busy", "not open", "lost", "not answering", "refused",
// "uncertain", "destroyed"; "done" for None.
ZODA_CONTROLLER_EXPORT const char* CardErrorText(TCardError error);

// How a host says what went wrong on card `card` while it tried to `action` it ("read",
// "write", "open"): "cannot write card 3: refused: exception 02 from unit 3", "cannot read card 3: it
// is not open", "card 3 may have been written: no answer from 127.0.0.1:1502 in 500 ms".
ZODA_CONTROLLER_EXPORT std::string DescribeCardResult(const TCardResult& result, int card, const char* action);

}  // namespace zoda
