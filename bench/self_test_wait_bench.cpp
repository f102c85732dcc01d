// The self-test's wait as the program runs it: the controller's own SetUSBportTest(true) on an
// open simulated card, with events processed by the program's Qt facade and its two boxes
// answered at once. In the same run, as the floor, a bare loop of 792 grid-aligned 1 ms sleeps:
// the kernel's wake-ups that no waiting loop can avoid.
//
// Each iteration runs the floor, a quiet self-test (wall time and the waiting thread's CPU)
// and a self-test during which another thread posts events (how late each is handled).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench/open_card.h"
#include "platform/application.h"
#include "platform/qt/qt_application.h"

namespace zoda {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSelfTestSleeps = 792;

// The calling thread's own CPU time, without the thread that posts the probe events.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct TStamp {
    Clock::time_point Wall;
    double Cpu = 0;
    static TStamp Now() { return {Clock::now(), ThreadCpuSeconds()}; }
};

struct TSpan {
    double WallSeconds = 0;
    double CpuSeconds = 0;
    static TSpan Between(const TStamp& from, const TStamp& to) {
        return {std::chrono::duration<double>(to.Wall - from.Wall).count(), to.Cpu - from.Cpu};
    }
};

// The program's Qt facade for event processing and its sleep, with boxes that close at once
// and note when they opened: the self-test's wait runs from its first box to its second.
class TBoxStampingApplication final : public TApplication {
public:
    void ProcessMessages() override { qt_.ProcessMessages(); }
    using TApplication::MessageBox;
    int MessageBox(const std::string&, const std::string&, int, int) override {
        boxes_.push_back(TStamp::Now());
        return IDOK;
    }
    void ShowMessage(const std::string&) override { boxes_.push_back(TStamp::Now()); }

    void Clear() { boxes_.clear(); }
    const std::vector<TStamp>& Boxes() const { return boxes_; }

private:
    TQtApplication qt_;
    std::vector<TStamp> boxes_;
};

class TStampedEvent : public QEvent {
public:
    explicit TStampedEvent(Clock::time_point posted) : QEvent(QEvent::User), Posted(posted) {}
    Clock::time_point Posted;
};

// Notes how long after its posting each stamped event is handled.
class TLatencyProbe : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        const auto late = Clock::now() - static_cast<TStampedEvent*>(e)->Posted;
        Latencies.push_back(std::chrono::duration<double, std::micro>(late).count());
        return true;
    }
    std::vector<double> Latencies;
};

// Posts a stamped event to `probe` every 1.7 ms (off the 1 ms grid, so the posts fall at every
// phase of a sleep) until destroyed.
class TEventPoster {
public:
    explicit TEventPoster(TLatencyProbe& probe)
        : thread_([this, &probe] {
              while (!stop_) {
                  std::this_thread::sleep_for(std::chrono::microseconds(1700));
                  QCoreApplication::postEvent(&probe, new TStampedEvent(Clock::now()));
              }
          }) {}
    ~TEventPoster() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// The nearest-rank percentile (0 < share <= 1) of `values`.
double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

TSpan BareSleepLoop() {
    const TStamp start = TStamp::Now();
    for (int i = 0; i < kSelfTestSleeps; ++i) Sleep(1);
    return TSpan::Between(start, TStamp::Now());
}

// Runs the controller's self-test once; false when it did not show its two boxes.
bool SelfTestWait(TVantrel& controller, TBoxStampingApplication& app, TSpan& wait) {
    app.Clear();
    controller.SetUSBportTest(true);
    if (app.Boxes().size() != 2) return false;
    wait = TSpan::Between(app.Boxes()[0], app.Boxes()[1]);
    return true;
}

void BM_SelfTestWait(benchmark::State& state) {
    TBoxStampingApplication app;
    TApplication* previous = SetApplication(&app);
    TOpenCard card;
    TLatencyProbe probe;
    TSpan floor_sum, wait_sum, probed_sum;
    for (auto _ : state) {
        const TSpan floor = BareSleepLoop();
        TSpan wait, probed;
        if (!SelfTestWait(card.controller, app, wait)) {
            state.SkipWithError("the self-test did not show its two boxes");
            break;
        }
        {
            TEventPoster poster(probe);
            SelfTestWait(card.controller, app, probed);
        }
        QCoreApplication::processEvents();  // the events posted after the wait
        state.SetIterationTime(wait.WallSeconds);
        floor_sum.WallSeconds += floor.WallSeconds;
        floor_sum.CpuSeconds += floor.CpuSeconds;
        wait_sum.WallSeconds += wait.WallSeconds;
        wait_sum.CpuSeconds += wait.CpuSeconds;
        probed_sum.CpuSeconds += probed.CpuSeconds;
    }
    SetApplication(previous);
    const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["wait_ms"] = wait_sum.WallSeconds / runs * 1e3;
    state.counters["wait_vs_792ms_pct"] = (wait_sum.WallSeconds / runs / 0.792 - 1) * 100;
    state.counters["floor_ms"] = floor_sum.WallSeconds / runs * 1e3;
    state.counters["wait_cpu_ms"] = wait_sum.CpuSeconds / runs * 1e3;
    state.counters["floor_cpu_ms"] = floor_sum.CpuSeconds / runs * 1e3;
    state.counters["cpu_vs_floor"] = wait_sum.CpuSeconds / floor_sum.CpuSeconds;
    state.counters["cpu_vs_floor_with_events"] = probed_sum.CpuSeconds / floor_sum.CpuSeconds;
    state.counters["event_p99_us"] = Percentile(probe.Latencies, 0.99);
    state.counters["event_max_us"] = Percentile(probe.Latencies, 1.0);
    state.counters["events"] = static_cast<double>(probe.Latencies.size());
}
BENCHMARK(BM_SelfTestWait)
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zoda
