/*
 * Turns SIGINT, SIGTERM, SIGHUP and SIGQUIT into ordinary calls on the Qt event loop. The handler
 * writes the signal number to a pipe, and the socket notifier at the other end runs ReadSignals,
 * which passes it to on_signal. A second signal ends the process from within the handler, for when
 * the loop is stuck. The pipe and the other handler state are globals, so only one TEndSignals may
 * exist at a time.
 */
#include "testapp/end_signals.h"

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace zoda {
namespace {

constexpr std::array<int, 4> kEndSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler uses: only plain data, set before the handlers are installed.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_received{0};
char g_program[64] = {};
std::array<struct sigaction, kEndSignals.size()> g_previous{};
std::array<bool, kEndSignals.size()> g_installed{};
// The driver call under way (BeginDriverCall) and when it began, CLOCK_MONOTONIC nanoseconds.
std::atomic<const char*> g_call_under_way{nullptr};
std::atomic<long long> g_call_began{0};

// A first signal that meets a call running this long says why the program does not end yet.
constexpr long long kLongCallNanos = 200'000'000;

long long NowNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Uses plain write, because stdio isn't allowed in a signal handler, and goes on after a partial
// write.
void Say(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = write(STDERR_FILENO, text, left);
        if (written <= 0) return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

void SaySecondSignal() {
    Say(g_program);
    Say(": a second signal: ending at once");
    if (const char* call = g_call_under_way.load()) {
        Say(" while ");
        Say(call);
        Say(" had not returned; cards may stay open\n");
    } else {
        Say(", cards may stay open\n");
    }
}

void SayWaitingForTheCall() {
    const char* call = g_call_under_way.load();
    if (call == nullptr || NowNanos() - g_call_began.load() < kLongCallNanos) return;
    Say(g_program);
    Say(": waiting for ");
    Say(call);
    Say(" to return before the cards are closed; a second signal ends the program at once\n");
}

void OnEndSignal(int signal) {
    const int saved_errno = errno;
    // The count isn't reset once the first signal has been handled, so a later one still ends the
    // program here. The exit status follows the shell's custom: SIGINT, 2, gives 130.
    if (g_received.fetch_add(1) > 0) {
        SaySecondSignal();
        _exit(128 + signal);
    }
    SayWaitingForTheCall();
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
    // The interrupted code may be about to read errno, which write can change.
    errno = saved_errno;
}

}  // namespace

TEndSignals::TEndSignals(const std::string& program, std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
    const std::size_t length = std::min(program.size(), sizeof g_program - 1);
    std::memcpy(g_program, program.data(), length);
    g_program[length] = '\0';
    g_received = 0;
    // Non-blocking at both ends: a full pipe can't hang the handler, and the loop in ReadSignals
    // stops once it's empty. If this fails, no handler is installed.
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TEndSignals::ReadSignals);
    for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
        struct sigaction current {};
        sigaction(kEndSignals[i], nullptr, &current);
        // A signal ignored at the start, as nohup does with SIGHUP, stays ignored.
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnEndSignal;
        sigemptyset(&action.sa_mask);
        for (int other : kEndSignals) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        g_installed[i] = sigaction(kEndSignals[i], &action, &g_previous[i]) == 0;
    }
}

TEndSignals::~TEndSignals() {
    // Handlers go first, so that none can write to a closed pipe.
    for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
        if (g_installed[i]) sigaction(kEndSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
    delete notifier_;
    for (int& end : g_pipe) {
        if (end >= 0) close(end);
        end = -1;
    }
}

void TEndSignals::ReadSignals() {
    unsigned char byte = 0;
    while (read(g_pipe[0], &byte, 1) == 1) {
        if (on_signal_) on_signal_(byte);
    }
}

void TEndSignals::BeginDriverCall(const char* description) {
    // The time is stored before the description, so a signal in between can't pair this call with
    // the start of an earlier one. The text isn't copied and must last until EndDriverCall.
    g_call_began = NowNanos();
    g_call_under_way = description;
}

void TEndSignals::EndDriverCall() { g_call_under_way = nullptr; }

}  // namespace zoda
