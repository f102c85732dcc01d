#include "platform/console/console_application.h"

#include <poll.h>
#include <time.h>

namespace zoda {
namespace {

// What the tool says when a second signal ends it; scripts and their authors know these lines.
constexpr TSecondSignalText kSecondSignal{
    "a second signal (%s) ended the program",
    " while %s had not returned; the cards it held may still be open",
    " before it had closed its cards",
};

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

}  // namespace

std::string ConsoleBoxLines(const std::string& caption, const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && IsLineBreak(text[end - 1])) --end;
    std::string lines = caption + ": ";
    for (std::size_t i = 0; i < end; ++i) {
        const char c = text[i];
        if (!IsLineBreak(c)) {
            lines += c;
            continue;
        }
        lines += '\n' + caption + ": ";
        // LF CR and CR LF are one break each.
        const bool pair = i + 1 < end && IsLineBreak(text[i + 1]) && text[i + 1] != c;
        if (pair) ++i;
    }
    return lines + '\n';
}

TConsoleApplication::TConsoleApplication(std::ostream& errors) : errors_(errors) {}

TConsoleApplication::~TConsoleApplication() {
    signals_.reset();
    if (pipe_ignored_) sigaction(SIGPIPE, &saved_pipe_, nullptr);
}

void TConsoleApplication::CatchTerminationSignals() {
    if (signals_) return;
    signals_ = std::make_unique<TEndSignals>(Title(), kSecondSignal);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    pipe_ignored_ = sigaction(SIGPIPE, &ignore, &saved_pipe_) == 0;
}

int TConsoleApplication::PendingSignal() { return TEndSignals::Pending(); }

void TConsoleApplication::ProcessMessages() {
    const int signal_number = PendingSignal();
    if (signal_number == 0 || signal_handled_) return;
    signal_handled_ = true;
    if (on_signal_) on_signal_(signal_number);
}

int TConsoleApplication::MessageBox(const std::string& text, const std::string& caption, int, int) {
    const std::string prefix = Title().empty() ? caption : Title() + ": " + caption;
    errors_ << ConsoleBoxLines(prefix, text) << std::flush;
    return IDOK;
}

void TConsoleApplication::ShowMessage(const std::string& text) {
    errors_ << ConsoleBoxLines(Title(), text) << std::flush;
}

long long TConsoleApplication::MonotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool TConsoleApplication::WaitUnlessSignalled(unsigned milliseconds) const {
    return WaitUntilUnlessSignalled(MonotonicNanos() + static_cast<long long>(milliseconds) * 1'000'000);
}

bool TConsoleApplication::WaitUntilUnlessSignalled(long long deadline_nanos) const {
    // The signals' descriptor is readable from the first signal on, so one that comes between
    // the check and the wait ends the wait all the same: no signal mask to juggle. Without
    // signals caught the descriptor is -1, which poll passes over: a plain sleep.
    pollfd ended{TEndSignals::Descriptor(), POLLIN, 0};
    for (;;) {
        if (PendingSignal() != 0) return false;
        const long long left = deadline_nanos - MonotonicNanos();
        if (left <= 0) return true;
        const timespec timeout{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        // An interruption or the descriptor: the next round tells whether a signal ends the wait.
        ppoll(&ended, 1, &timeout, nullptr);
    }
}

}  // namespace zoda
