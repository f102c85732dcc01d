#include "platform/console/console_application.h"

#include <time.h>

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <atomic>
#include <cstdint>

namespace zoda {
namespace {

// Lock-free, so the signal handler may set it and any thread may read it.
std::atomic<int> g_pending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

struct SavedDispositions {
    struct sigaction interrupt{};
    struct sigaction terminate{};
    struct sigaction pipe{};
};
SavedDispositions g_saved;

extern "C" void NoteTerminationSignal(int signal_number) {
    int none = 0;
    g_pending_signal.compare_exchange_strong(none, signal_number);
}

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

// A short slice, so a signal that lands on another thread of the program is seen soon.
constexpr std::int64_t kWaitSliceNanos = 5'000'000;

std::int64_t MonotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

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
        lines += '\n';
        // LF CR and CR LF are one break each.
        const bool pair = i + 1 < end && IsLineBreak(text[i + 1]) && text[i + 1] != c;
        if (pair) ++i;
    }
    return lines + '\n';
}

TConsoleApplication::TConsoleApplication(std::ostream& errors) : errors_(errors) {}

TConsoleApplication::~TConsoleApplication() {
    if (!catching_) return;
    sigaction(SIGINT, &g_saved.interrupt, nullptr);
    sigaction(SIGTERM, &g_saved.terminate, nullptr);
    sigaction(SIGPIPE, &g_saved.pipe, nullptr);
    g_pending_signal = 0;
}

void TConsoleApplication::CatchTerminationSignals() {
    if (catching_) return;
    struct sigaction note{};
    note.sa_handler = NoteTerminationSignal;
    sigemptyset(&note.sa_mask);
    // No SA_RESTART: a blocking read of standard input returns, so the program sees the signal.
    note.sa_flags = 0;
    sigaction(SIGINT, &note, &g_saved.interrupt);
    sigaction(SIGTERM, &note, &g_saved.terminate);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_saved.pipe);
    catching_ = true;
}

int TConsoleApplication::PendingSignal() { return g_pending_signal.load(); }

void TConsoleApplication::ProcessMessages() {
    const int signal_number = PendingSignal();
    if (signal_number == 0 || signal_handled_) return;
    signal_handled_ = true;
    if (on_signal_) on_signal_(signal_number);
}

int TConsoleApplication::MessageBox(const std::string& text, const std::string& caption, int, int) {
    errors_ << ConsoleBoxLines(caption, text) << std::flush;
    return IDOK;
}

void TConsoleApplication::ShowMessage(const std::string& text) {
    errors_ << ConsoleBoxLines(Title(), text) << std::flush;
}

bool TConsoleApplication::WaitUnlessSignalled(unsigned milliseconds) const {
    const std::int64_t deadline = MonotonicNanos() + static_cast<std::int64_t>(milliseconds) * 1'000'000;
    for (;;) {
        if (PendingSignal() != 0) return false;
        const std::int64_t now = MonotonicNanos();
        if (now >= deadline) return true;
        const std::int64_t wake = now + std::min(deadline - now, kWaitSliceNanos);
        const timespec target{static_cast<time_t>(wake / 1'000'000'000), static_cast<long>(wake % 1'000'000'000)};
        // EINTR is the signal itself; the loop's next check sees it.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr);
    }
}

}  // namespace zoda
