#include "platform/end_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

namespace zoda {
namespace {

constexpr std::array<int, 4> kEndSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::array<int, 5> kCrashSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr long long kStuckCallNanos = static_cast<long long>(TEndSignals::kStuckCallSeconds) * 1'000'000'000;

// What the handlers use: lock-free atomics, and plain data fixed before they are installed.
std::atomic<int> g_pending{0};
std::atomic<int> g_descriptor{-1};
std::atomic<bool> g_catching{false};
char g_program[64] = "";
const TSecondSignalText* g_second = nullptr;
TCallUnderWay g_call_under_way;
std::array<struct sigaction, kEndSignals.size()> g_previous{};
std::array<bool, kEndSignals.size()> g_installed{};
std::array<struct sigaction, kCrashSignals.size()> g_previous_crash{};
std::array<bool, kCrashSignals.size()> g_installed_crash{};
// The crash handler's own stack: a crash may come from a stack that has overflowed.
alignas(16) char g_crash_stack[64 * 1024];
stack_t g_previous_stack{};
bool g_stack_installed = false;

// From here to the handler, only what a signal handler may call: write(2), _exit(2),
// clock_gettime(2) and the slot's describer.
void Say(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = write(STDERR_FILENO, text, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

// `text` with its "%s" replaced by `value`.
void SayWith(const char* text, const char* value) {
    const char* mark = std::strstr(text, "%s");
    if (mark == nullptr) {
        Say(text);
        return;
    }
    char head[128];
    const std::size_t length = std::min(static_cast<std::size_t>(mark - text), sizeof head - 1);
    std::memcpy(head, text, length);
    head[length] = '\0';
    Say(head);
    Say(value);
    Say(mark + 2);
}

void SayProgram() {
    if (g_program[0] == '\0') return;
    Say(g_program);
    Say(": ");
}

using TCallText = char[128];

// The call under way as text, in `text`; false when none is.
bool DescribeCallUnderWay(TCallText& text, TCallUnderWay::TLook* look_out = nullptr) {
    const TCallUnderWay::TLook look = g_call_under_way.Look();
    if (look_out != nullptr) *look_out = look;
    if (!look.UnderWay) return false;
    look.Describe(look.Words, text, sizeof text);
    return true;
}

void SayWaitingForALongCall() {
    TCallText call;
    TCallUnderWay::TLook look;
    if (!DescribeCallUnderWay(call, &look)) return;
    if (TCallUnderWay::CoarseNanos() - look.BeganNanos < TEndSignals::kLongCallNanos) return;
    SayProgram();
    Say("waiting for ");
    Say(call);
    Say(" to return before the cards are closed; a second signal ends the program at once\n");
}

[[noreturn]] void EndAtOnce(int signal_number) {
    SayProgram();
    SayWith(g_second->Ended, TEndSignals::SignalName(signal_number));
    TCallText call;
    if (DescribeCallUnderWay(call)) {
        SayWith(g_second->InsideCall, call);
    } else {
        Say(g_second->OutsideCall);
    }
    Say("\n");
    _exit(128 + signal_number);
}

extern "C" void OnEndSignal(int signal_number) {
    const int saved_errno = errno;
    int none = 0;
    if (!g_pending.compare_exchange_strong(none, signal_number)) EndAtOnce(signal_number);
    SayWaitingForALongCall();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(g_descriptor.load(), &one, sizeof one);
    errno = saved_errno;
}

// A crash inside a card library call names the call, which is all a user can tell the card's
// maker; then the program dies of the same signal as it would have without this handler: the
// disposition there was before (the default action, or a sanitizer's report) is put back, and a
// fault the processor raised comes again when its instruction runs again, with its own details;
// one that was sent (abort, kill) is sent again.
extern "C" void OnCrashSignal(int signal_number, siginfo_t* info, void*) {
    const int saved_errno = errno;
    TCallText call;
    if (DescribeCallUnderWay(call)) {
        SayProgram();
        Say("crashed inside ");
        Say(call);
        Say("\n");
    }
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
        if (kCrashSignals[i] != signal_number || !g_installed_crash[i]) continue;
        struct sigaction previous = g_previous_crash[i];
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
        sigaction(signal_number, &previous, nullptr);
    }
    if (info == nullptr || info->si_code <= 0) raise(signal_number);
    errno = saved_errno;
}

void CatchCrashes() {
    stack_t stack{};
    stack.ss_sp = g_crash_stack;
    stack.ss_size = sizeof g_crash_stack;
    // One stack given already (a sanitizer's) is kept.
    if (sigaltstack(nullptr, &g_previous_stack) == 0 && (g_previous_stack.ss_flags & SS_DISABLE) != 0) {
        g_stack_installed = sigaltstack(&stack, nullptr) == 0;
    }
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_sigaction = OnCrashSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        g_installed_crash[i] = sigaction(kCrashSignals[i], &action, &g_previous_crash[i]) == 0;
    }
}

void StopCatchingCrashes() {
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
        if (g_installed_crash[i]) sigaction(kCrashSignals[i], &g_previous_crash[i], nullptr);
        g_installed_crash[i] = false;
    }
    if (g_stack_installed) sigaltstack(&g_previous_stack, nullptr);
    g_stack_installed = false;
}

// The watch on the slot: names a call once it has run kStuckCallSeconds. It sleeps until the
// call it saw could be that old (or, with none under way, that long), so an idle program is
// woken by it once in five seconds at most.
class TStuckCallWatch {
public:
    // A program that ends by exit() with signals still caught stops the watch on its way out.
    ~TStuckCallWatch() { Stop(); }
    void Start() {
        // Its thread takes no signal: they go to the program's threads, whose waits they end.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        thread_ = std::thread([this] { Run(); });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    void Stop() {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
        stop_ = false;
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        std::uint64_t named = ~std::uint64_t{0};
        while (!stop_) {
            long long sleep = kStuckCallNanos;
            TCallText call;
            TCallUnderWay::TLook look;
            if (DescribeCallUnderWay(call, &look) && look.Call != named) {
                const long long ran = TCallUnderWay::CoarseNanos() - look.BeganNanos;
                if (ran >= kStuckCallNanos) {
                    named = look.Call;
                    SayProgram();
                    Say(call);
                    Say(" has not returned after 5 s; a second Ctrl-C (or termination signal) ends the program\n");
                } else {
                    // A few milliseconds more: the coarse clock may be that far behind.
                    sleep = kStuckCallNanos - ran + 10'000'000;
                }
            }
            wake_.wait_for(lock, std::chrono::nanoseconds(sleep), [this] { return stop_; });
        }
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
};
static_assert(TEndSignals::kStuckCallSeconds == 5, "the watch's line says 5 s");

TStuckCallWatch g_watch;

void StartWatchingCalls() { g_watch.Start(); }

// A program started with a standard stream closed (`<&-`) would otherwise get the descriptor in
// its place, and read the signals' descriptor as its standard input.
int DescriptorAboveStandardStreams(int descriptor) {
    if (descriptor < 0 || descriptor > STDERR_FILENO) return descriptor;
    const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(descriptor);
    return moved;
}

}  // namespace

TEndSignals::TEndSignals(const std::string& program, const TSecondSignalText& second) {
    bool expected = false;
    if (!g_catching.compare_exchange_strong(expected, true)) return;
    const int descriptor = DescriptorAboveStandardStreams(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (descriptor < 0) {
        g_catching = false;
        return;
    }
    catching_ = true;
    const std::size_t length = std::min(program.size(), sizeof g_program - 1);
    std::memcpy(g_program, program.data(), length);
    g_program[length] = '\0';
    g_second = &second;
    g_pending = 0;
    g_descriptor = descriptor;
    for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
        struct sigaction current {};
        sigaction(kEndSignals[i], nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnEndSignal;
        // A second signal waits for the first one's handler to have said its line.
        sigemptyset(&action.sa_mask);
        for (int other : kEndSignals) sigaddset(&action.sa_mask, other);
        action.sa_flags = 0;
        g_installed[i] = sigaction(kEndSignals[i], &action, &g_previous[i]) == 0;
    }
    CatchCrashes();
    g_call_under_way.OnNextCall(&StartWatchingCalls);
}

TEndSignals::~TEndSignals() {
    if (!catching_) return;
    g_call_under_way.OnNextCall(nullptr);
    g_watch.Stop();
    StopCatchingCrashes();
    for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
        if (g_installed[i]) sigaction(kEndSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
    close(g_descriptor.exchange(-1));
    g_pending = 0;
    g_catching = false;
}

int TEndSignals::Pending() { return g_pending.load(); }

int TEndSignals::Descriptor() { return g_descriptor.load(); }

TCallUnderWay& TEndSignals::CallUnderWay() { return g_call_under_way; }

const char* TEndSignals::SignalName(int signal_number) {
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

}  // namespace zoda
