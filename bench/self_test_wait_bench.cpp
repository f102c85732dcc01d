// The self-test's wait as the program runs it: 792 iterations of a 1 ms sleep followed by Qt
// event processing. Reports the wall time against 792 ms, the share of one core it keeps busy,
// and how late an event posted from another thread during the wait is handled.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "bench/qt_app.h"
#include "platform/application.h"
#include "platform/qt/qt_application.h"

namespace zoda {
namespace {

using Clock = std::chrono::steady_clock;

class TStampedEvent : public QEvent {
public:
    explicit TStampedEvent(Clock::time_point posted) : QEvent(QEvent::User), Posted(posted) {}
    Clock::time_point Posted;
};

class TLatencyProbe : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        const auto late = Clock::now() - static_cast<TStampedEvent*>(e)->Posted;
        latencies.push_back(std::chrono::duration<double, std::micro>(late).count());
        return true;
    }
    double Percentile(double share) {
        if (latencies.empty()) return 0;
        std::sort(latencies.begin(), latencies.end());
        return latencies[static_cast<std::size_t>(share * static_cast<double>(latencies.size() - 1))];
    }
    std::vector<double> latencies;
};

// The waiting thread's own time, without the thread that posts the probe events.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_SelfTestWait(benchmark::State& state) {
    BenchApplication();
    TQtApplication application;
    TApplication* previous = SetApplication(&application);
    TLatencyProbe probe;
    double wall = 0;
    double cpu = 0;
    for (auto _ : state) {
        std::atomic<bool> done = false;
        std::thread poster([&] {
            while (!done) {
                std::this_thread::sleep_for(std::chrono::microseconds(3700));
                QCoreApplication::postEvent(&probe, new TStampedEvent(Clock::now()));
            }
        });
        const auto start = Clock::now();
        const double cpu_start = ThreadCpuSeconds();
        for (int i = 0; i < 792; ++i) {
            Sleep(1);
            Application().ProcessMessages();
        }
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        cpu += ThreadCpuSeconds() - cpu_start;
        done = true;
        poster.join();
        QCoreApplication::processEvents();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["wall_ms"] = wall / runs * 1000;
    state.counters["vs_792ms_pct"] = (wall / runs / 0.792 - 1) * 100;
    state.counters["cpu_pct"] = cpu / wall * 100;
    state.counters["p99_event_us"] = probe.Percentile(0.99);
    state.counters["worst_event_us"] = probe.Percentile(1.0);
    SetApplication(previous);
}
BENCHMARK(BM_SelfTestWait)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zoda
