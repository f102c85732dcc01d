#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "platform/application.h"

namespace zoda {

// "caption: text" with each line break of `text` (LF CR, CR LF, LF or CR) as one newline and
// without the breaks that end the text, every line starting with "caption: " so that each can
// be found by it; the result ends in one newline.
std::string ConsoleBoxLines(const std::string& caption, const std::string& text);

// The application facade of a console program. A box is written to the error stream as
// "title: caption: text" lines (the program's title, when set, first on each) and answered
// with OK at once. Termination signals (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT), once caught, are held pending: event processing hands the first one to the
// program's handler, which is how a program ends an operation that waits inside a component
// (the self-test's wait). A second one ends the program at once (status 128 + its number),
// saying so on standard error, and naming the blocking call under way if there is one: the
// only way out of a call that never returns. Only one console application may catch signals
// at a time.
class TConsoleApplication final : public TApplication {
public:
    // How long a blocking call may take before the program says on standard error that it
    // has not returned.
    static constexpr unsigned kStuckCallSeconds = 5;

    // `errors` must outlive this object.
    explicit TConsoleApplication(std::ostream& errors);
    // Restores the signal dispositions it replaced.
    ~TConsoleApplication() override;

    // Hands a pending termination signal to the handler (once per signal), nothing else: there
    // are no window events.
    void ProcessMessages() override;
    using TApplication::MessageBox;
    int MessageBox(const std::string& text, const std::string& caption, int flags, int code) override;
    // Writes "Title: text" lines.
    void ShowMessage(const std::string& text) override;

    // From now on the termination signals only mark themselves pending (a second one ends the
    // program), and SIGPIPE is ignored, so a closed output shows up as a failed write instead
    // of ending the program with cards open. The title set before starts the lines written
    // from the signal handlers.
    void CatchTerminationSignals();
    // Runs from the first ProcessMessages after a termination signal arrived, with its number.
    // It may destroy the component whose operation is waiting.
    void OnTerminationSignal(std::function<void(int)> handler) { on_signal_ = std::move(handler); }
    // The termination signal caught first, 0 while none was.
    static int PendingSignal();
    // Waits `milliseconds`, or less when a termination signal arrives (false then), in one
    // wait of the system that also ends at the signal: no polling.
    bool WaitUnlessSignalled(unsigned milliseconds) const;
    // The same until `deadline_nanos` on the monotonic clock (CLOCK_MONOTONIC), so that a
    // program waking on a grid keeps it.
    bool WaitUntilUnlessSignalled(long long deadline_nanos) const;
    // Now on the clock WaitUntilUnlessSignalled counts on.
    static long long MonotonicNanos();

    // A call that may never return (a driver call) begins: `description` ("the driver call
    // QAPIExtOpenCard(92, 0)") is named on standard error once it has run kStuckCallSeconds, by
    // a first signal that comes after it has run a moment (the program cannot end before it
    // returns), and by a second signal that ends the program inside it. The text must stay unchanged and valid until the
    // next Begin or End. Only while signals are caught; one call at a time.
    static void BeginBlockingCall(const char* description);
    static void EndBlockingCall();

private:
    std::ostream& errors_;
    std::function<void(int)> on_signal_;
    bool signal_handled_ = false;
    bool catching_ = false;
};

}  // namespace zoda
