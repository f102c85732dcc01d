#include "testapp/end_signals.h"

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zoda {
namespace {

constexpr std::array<int, 4> kEndSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler uses: only plain data, set before the handlers are installed.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_received{0};
char g_second_signal_text[160] = {};
std::size_t g_second_signal_length = 0;
std::array<struct sigaction, kEndSignals.size()> g_previous{};
std::array<bool, kEndSignals.size()> g_installed{};

void OnEndSignal(int signal) {
    const int saved_errno = errno;
    if (g_received.fetch_add(1) > 0) {
        [[maybe_unused]] const ssize_t said = write(STDERR_FILENO, g_second_signal_text, g_second_signal_length);
        _exit(128 + signal);
    }
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
    errno = saved_errno;
}

}  // namespace

TEndSignals::TEndSignals(const std::string& program, std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
    const std::string text = program + ": a second signal: ending at once, cards may stay open\n";
    g_second_signal_length = std::min(text.size(), sizeof g_second_signal_text);
    std::memcpy(g_second_signal_text, text.data(), g_second_signal_length);
    g_received = 0;
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TEndSignals::ReadSignals);
    for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
        struct sigaction current {};
        sigaction(kEndSignals[i], nullptr, &current);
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

}  // namespace zoda
