#pragma once

#include <string>

#include "platform/call_under_way.h"

namespace zoda {

// How a host says that a second signal ended it: "<program>: " Ended, then InsideCall when a
// call was under way or OutsideCall when none was. "%s" in Ended stands for the signal's name
// (SIGINT), in InsideCall for the call ("the driver call QAPIExtOpenCard(92, 0)").
struct TSecondSignalText {
    const char* Ended;
    const char* InsideCall;
    const char* OutsideCall;
};

// The one way every program of ours ends on the signals that end a program from outside:
// SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl+C, kill, a closed terminal or ssh connection,
// Ctrl+\). A signal that was ignored when the program started (SIGHUP under nohup) stays
// ignored.
//
// - The first asks the host to end: Pending() tells which, and Descriptor() becomes readable
//   and stays so. That descriptor is the one way the request reaches whatever the host waits
//   in: the console wait polls it, the Qt event loop has a socket notifier on it, the service's
//   poll loop has it in its poll set. It is a self-pipe (an eventfd the handler writes), not a
//   signalfd: a signalfd needs the signals blocked, and a blocked signal could not end a
//   program stuck in a driver call that never returns, which the second signal must.
//   The handlers are installed without SA_RESTART, so a blocking read or wait returns and the
//   host sees the request at once. The host then ends with every card closed.
// - When the first signal meets a call that has run for kLongCallNanos already (noted in
//   CallUnderWay()), it says the program waits for it: "<program>: waiting for <call> to
//   return before the cards are closed; a second signal ends the program at once".
// - A call under way for kStuckCallSeconds is named once, whether a signal came or not:
//   "<program>: <call> has not returned after 5 s; a second Ctrl-C (or termination signal)
//   ends the program". A thread of its own watches the slot, started by the first call noted
//   and sleeping until a call could be that old, so that noting a call costs no system call
//   and nothing interrupts the program's own calls.
// - A second signal ends the program at once with status 128 + its number (_exit: nothing of
//   the program runs any more, it may be stuck in that call), saying so as `second` tells.
// - A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) while a call is under way names it:
//   "<program>: crashed inside <call>" (the driver's fault, not the program's, as far as the
//   user can tell), then the program dies of the same signal as it would have (the default
//   action, or the handler there was before, such as a sanitizer's). The
//   handler runs on a stack of its own, so a stack that overflowed still gets its line, and on
//   the thread that installed this object (where the cards are driven); without a call under
//   way a crash is left as it is.
//
// One at a time per process; a second one made while the first lives catches nothing.
// Destroying it puts the previous dispositions back and forgets the signal caught.
class TEndSignals {
public:
    static constexpr unsigned kStuckCallSeconds = 5;
    static constexpr long long kLongCallNanos = 200'000'000;

    // `program` starts every line said (up to 63 bytes of it); `second` must outlive this object.
    TEndSignals(const std::string& program, const TSecondSignalText& second);
    ~TEndSignals();
    TEndSignals(const TEndSignals&) = delete;
    TEndSignals& operator=(const TEndSignals&) = delete;

    // Whether this one catches (false for a second one made meanwhile).
    bool Catching() const { return catching_; }

    // The signal caught first, 0 while none was (or none is caught).
    static int Pending();
    // Readable once a first signal came; -1 while no signals are caught. Never read it: it
    // stays readable, so every wait that polls it ends at once from then on.
    static int Descriptor();
    // Where a program notes the call under way, for what the signals and the watch say.
    static TCallUnderWay& CallUnderWay();

    // "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", or "a signal". Async-signal-safe.
    static const char* SignalName(int signal_number);

private:
    bool catching_ = false;
};

}  // namespace zoda
