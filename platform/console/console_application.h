#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/application.h"
#include "platform/end_signals.h"

namespace zoda {

// "caption: text" with each line break of `text` (LF CR, CR LF, LF or CR) as one newline and
// without the breaks that end the text, every line starting with "caption: " so that each can
// be found by it; the result ends in one newline.
std::string ConsoleBoxLines(const std::string& caption, const std::string& text);

// The application facade of a console program. A box is written to the error stream as
// "title: caption: text" lines (the program's title, when set, first on each) and answered
// with OK at once. The termination signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) follow the
// programs' one policy (TEndSignals): once caught, the first is held pending, and event
// processing hands it to the program's handler, which is how a program ends an operation that
// waits inside a component (the self-test's wait); the waits of this facade end at it. A second
// one ends the program at once (status 128 + its number), saying so on standard error and naming
// the driver call under way if there is one: the only way out of a call that never returns.
// Only one console application may catch signals at a time.
class TConsoleApplication final : public TApplication {
public:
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
    // of ending the program with cards open. The title set before starts the lines said about
    // signals and calls that do not return. The calls noted in TEndSignals::CallUnderWay() are
    // the ones those lines name.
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
    // program waking on a grid keeps it: one system call a wait (a ppoll on the signals'
    // descriptor), none more.
    bool WaitUntilUnlessSignalled(long long deadline_nanos) const;
    // Now on the clock WaitUntilUnlessSignalled counts on (read without a system call).
    static long long MonotonicNanos();

private:
    std::ostream& errors_;
    std::function<void(int)> on_signal_;
    bool signal_handled_ = false;
    std::unique_ptr<TEndSignals> signals_;
    bool pipe_ignored_ = false;
    struct sigaction saved_pipe_ {};
};

}  // namespace zoda
