#include "platform/console/console_application.h"

#include <poll.h>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace zoda {
namespace {

// Lock-free, so the signal handlers may use them and any thread may read them.
std::atomic<int> g_pending_signal{0};
std::atomic<const char*> g_blocking_call{nullptr};
std::atomic<long long> g_blocking_call_began{0};  // CLOCK_MONOTONIC nanoseconds
std::atomic<bool> g_catching{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free);

// The program's name for the lines the handlers write; fixed before the handlers are set.
char g_title[64] = "";

constexpr std::array<int, 4> kTerminationSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct SavedDispositions {
    std::array<struct sigaction, kTerminationSignals.size()> termination{};
    struct sigaction pipe{};
    struct sigaction alarm{};
};
SavedDispositions g_saved;

const char* SignalName(int signal_number) {
    switch (signal_number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        default:
            return "a signal";
    }
}

// Only write(2) from here on: these run inside signal handlers.
void WriteText(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(STDERR_FILENO, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

void WriteTitle() {
    if (g_title[0] == '\0') return;
    WriteText(g_title);
    WriteText(": ");
}

// A signal that comes while a blocking call has run for this long is answered at once, so
// that whoever sent it knows why the program does not end yet.
constexpr long long kLongCallNanos = 200'000'000;

long long NowNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

extern "C" void NoteTerminationSignal(int signal_number) {
    int none = 0;
    if (g_pending_signal.compare_exchange_strong(none, signal_number)) {
        const char* call = g_blocking_call.load();
        if (call != nullptr && NowNanos() - g_blocking_call_began.load() >= kLongCallNanos) {
            const int saved_errno = errno;
            WriteTitle();
            WriteText("waiting for ");
            WriteText(call);
            WriteText(" to return before the cards are closed; a second signal ends the program at once\n");
            errno = saved_errno;
        }
        return;
    }
    // The first one did not end the program: it is stuck, most likely in a call that never
    // returns, where nothing but ending the process helps.
    const int saved_errno = errno;
    WriteTitle();
    WriteText("a second signal (");
    WriteText(SignalName(signal_number));
    WriteText(") ended the program");
    if (const char* call = g_blocking_call.load()) {
        WriteText(" while ");
        WriteText(call);
        WriteText(" had not returned; the cards it held may still be open");
    } else {
        WriteText(" before it had closed its cards");
    }
    WriteText("\n");
    errno = saved_errno;
    _exit(128 + signal_number);
}

extern "C" void NoteStuckCall(int) {
    const int saved_errno = errno;
    if (const char* call = g_blocking_call.load()) {
        WriteTitle();
        WriteText(call);
        WriteText(" has not returned after 5 s; a second Ctrl-C (or termination signal) ends the program\n");
    }
    errno = saved_errno;
}
static_assert(TConsoleApplication::kStuckCallSeconds == 5, "the handler's text says 5 s");

void SetAlarm(unsigned seconds) {
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(seconds);
    setitimer(ITIMER_REAL, &timer, nullptr);
}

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
    if (!catching_) return;
    g_catching = false;
    SetAlarm(0);
    g_blocking_call = nullptr;
    for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
        sigaction(kTerminationSignals[i], &g_saved.termination[i], nullptr);
    }
    sigaction(SIGPIPE, &g_saved.pipe, nullptr);
    sigaction(SIGALRM, &g_saved.alarm, nullptr);
    g_pending_signal = 0;
}

void TConsoleApplication::CatchTerminationSignals() {
    if (catching_) return;
    const std::string title = Title();
    std::strncpy(g_title, title.c_str(), sizeof g_title - 1);
    g_title[sizeof g_title - 1] = '\0';
    struct sigaction note{};
    note.sa_handler = NoteTerminationSignal;
    sigemptyset(&note.sa_mask);
    // No SA_RESTART: a blocking read of standard input returns, so the program sees the signal.
    note.sa_flags = 0;
    for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
        sigaction(kTerminationSignals[i], &note, &g_saved.termination[i]);
    }
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_saved.pipe);
    // The stuck-call note interrupts the call it reports on as little as it can.
    struct sigaction stuck{};
    stuck.sa_handler = NoteStuckCall;
    sigemptyset(&stuck.sa_mask);
    stuck.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &stuck, &g_saved.alarm);
    catching_ = true;
    g_catching = true;
}

int TConsoleApplication::PendingSignal() { return g_pending_signal.load(); }

void TConsoleApplication::BeginBlockingCall(const char* description) {
    if (!g_catching.load(std::memory_order_relaxed)) return;
    g_blocking_call_began = NowNanos();
    g_blocking_call = description;
    SetAlarm(kStuckCallSeconds);
}

void TConsoleApplication::EndBlockingCall() {
    if (!g_catching.load(std::memory_order_relaxed)) return;
    SetAlarm(0);
    g_blocking_call = nullptr;
}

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
    // The termination signals are held off between the check for one and the wait, and let
    // in by the wait itself, so one that comes in between ends the wait instead of being seen
    // only after it.
    sigset_t termination;
    sigemptyset(&termination);
    for (int signal_number : kTerminationSignals) sigaddset(&termination, signal_number);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &termination, &previous);
    bool full_wait = true;
    for (;;) {
        if (PendingSignal() != 0) {
            full_wait = false;
            break;
        }
        const long long left = deadline_nanos - MonotonicNanos();
        if (left <= 0) break;
        const timespec timeout{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        // EINTR is a signal: the next round tells whether it was one that ends the wait.
        ppoll(nullptr, 0, &timeout, &previous);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return full_wait;
}

}  // namespace zoda
