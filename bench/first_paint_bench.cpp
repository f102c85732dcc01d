// Time from creating the test window to its first paint, against a minimal Qt Widgets window
// with one button, inside a warm process (QApplication, style and fonts are set up once for
// both). This is the window's own share of start-up; the whole start-up, process start and
// library loading included, is measured by startup.sh.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QPushButton>

#include "controller/driver.h"
#include "drivers/simulated_cards.h"
#include "testapp/classic_style.h"
#include "testapp/form1.h"

namespace zoda {
namespace {

class TPaintWatch : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
    bool painted = false;
};

// Both windows in the program's own style, as it starts.
void UseProgramStyle() {
    static const bool set = [] {
        QApplication::setStyle(new TClassicStyle);
        return true;
    }();
    (void)set;
}

template <class MakeWindow>
void MeasureFirstPaint(benchmark::State& state, MakeWindow make) {
    UseProgramStyle();
    for (auto _ : state) {
        TPaintWatch watch;
        auto window = make();
        window->installEventFilter(&watch);
        window->show();
        QDeadlineTimer deadline(10'000);
        while (!watch.painted && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents);
        if (!watch.painted) {
            state.SkipWithError("no paint within 10 s");
            break;
        }
        state.PauseTiming();
        window.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_FirstPaintMinimalWindow(benchmark::State& state) {
    MeasureFirstPaint(state, [] {
        auto window = std::make_unique<QWidget>();
        new QPushButton("OK", window.get());
        return window;
    });
}
BENCHMARK(BM_FirstPaintMinimalWindow)->Unit(benchmark::kMillisecond);

void BM_FirstPaintTestWindow(benchmark::State& state) {
    TSimulatedCards cards;
    const TQLibDriver* previous = SetCurrentDriver(&cards.Driver());
    MeasureFirstPaint(state, [] { return std::make_unique<TForm1>(); });
    SetCurrentDriver(previous);
}
BENCHMARK(BM_FirstPaintTestWindow)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zoda
