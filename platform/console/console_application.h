#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "platform/application.h"

namespace zoda {

// "caption: text" with each line break of `text` (LF CR, CR LF, LF or CR) as one newline and
// without the breaks that end the text; the result ends in one newline.
std::string ConsoleBoxLines(const std::string& caption, const std::string& text);

// The application facade of a console program. A box is written to the error stream as
// "caption: text" lines and answered with OK at once. Termination signals, once caught, are
// held pending: event processing hands the first one to the program's handler, which is how
// a program ends an operation that waits inside a component (the self-test's wait). Only one
// console application may catch signals at a time.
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

    // From now on SIGINT and SIGTERM only mark themselves pending, and SIGPIPE is ignored, so a
    // closed output shows up as a failed write instead of ending the program with cards open.
    void CatchTerminationSignals();
    // Runs from the first ProcessMessages after a termination signal arrived, with its number.
    // It may destroy the component whose operation is waiting.
    void OnTerminationSignal(std::function<void(int)> handler) { on_signal_ = std::move(handler); }
    // The termination signal caught first, 0 while none was.
    static int PendingSignal();
    // Waits about `milliseconds`, or less when a termination signal arrives; false then.
    bool WaitUnlessSignalled(unsigned milliseconds) const;

private:
    std::ostream& errors_;
    std::function<void(int)> on_signal_;
    bool signal_handled_ = false;
    bool catching_ = false;
};

}  // namespace zoda
