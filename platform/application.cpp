#include "application.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <iostream>

namespace zoda {
namespace {

class TConsoleApplication final : public TApplication {
public:
    void ProcessMessages() override {}
    using TApplication::MessageBox;
    int MessageBox(const std::string& text, const std::string& caption, int, int) override {
        std::cerr << caption << ": " << text << '\n';
        return IDOK;
    }
    void ShowMessage(const std::string& text) override { std::cerr << Title() << ": " << text << '\n'; }
};

TConsoleApplication& ConsoleApplication() {
    static TConsoleApplication console;
    return console;
}

TApplication* g_application = nullptr;

constexpr std::int64_t kNanosPerMilli = 1'000'000;

std::int64_t MonotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void SleepUntil(std::int64_t deadline) {
    timespec target{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) == EINTR) {
    }
}

}  // namespace

void TApplication::Sleep(unsigned milliseconds) { PreciseSleep(milliseconds); }

TApplication& Application() { return g_application != nullptr ? *g_application : ConsoleApplication(); }

TApplication* SetApplication(TApplication* application) {
    TApplication* previous = g_application;
    g_application = application;
    return previous;
}

void Sleep(unsigned milliseconds) { Application().Sleep(milliseconds); }

void PreciseSleep(unsigned milliseconds) {
    // The default timer slack of 50 us alone would add 5 % to every 1 ms wait.
    static thread_local const bool slack_reduced = prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
    (void)slack_reduced;
    static thread_local std::int64_t last_deadline = 0;

    const std::int64_t period = static_cast<std::int64_t>(milliseconds) * kNanosPerMilli;
    const std::int64_t deadline = NextSleepDeadline(last_deadline, MonotonicNanos(), period);
    SleepUntil(deadline);
    last_deadline = deadline;
}

std::int64_t NextSleepDeadline(std::int64_t last_deadline, std::int64_t now, std::int64_t period) {
    // Continue the grid while the caller keeps up with it, late by less than one period (the
    // scheduler's wake-up latency, short work); after a longer pause (a modal box, real work)
    // start afresh, so no wait is cut short to make up for the caller's own time.
    const bool on_grid = last_deadline != 0 && now >= last_deadline && now - last_deadline < period;
    return (on_grid ? last_deadline : now) + period;
}

}  // namespace zoda
