// Data transfer through the controller against a direct call of the driver function, on the
// simulated cards, through both faces: USBportRead/USBportWrite and the per-card ReadCard/
// WriteCard (which also take a call scope and ask the driver how the call went and whether the
// card is still there). The plain benchmarks time each kind alone; the ratio benchmarks
// alternate batches of both kinds in one loop, so that both meet the same machine state, and
// report the controller's time as a multiple of the direct call's.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/open_card.h"

namespace zoda {
namespace {

using Clock = std::chrono::steady_clock;

void BM_DirectRead(benchmark::State& state) {
    TOpenCard card;
    const TQLibDriver& d = card.cards.Driver();
    for (auto _ : state) benchmark::DoNotOptimize(d.QAPIExtReadDI32(d.context, card.handle, 0, 0));
}
BENCHMARK(BM_DirectRead);

void BM_ControllerRead(benchmark::State& state) {
    TOpenCard card;
    for (auto _ : state) benchmark::DoNotOptimize(card.controller.USBportRead());
}
BENCHMARK(BM_ControllerRead);

void BM_ControllerReadCard(benchmark::State& state) {
    TOpenCard card;
    std::uint32_t word = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(card.controller.ReadCard(1, word));
        benchmark::DoNotOptimize(word);
    }
}
BENCHMARK(BM_ControllerReadCard);

void BM_DirectWrite(benchmark::State& state) {
    TOpenCard card;
    const TQLibDriver& d = card.cards.Driver();
    std::uint32_t word = 0;
    for (auto _ : state) d.QAPIExtWriteDO32(d.context, card.handle, 0, ++word, 0);
}
BENCHMARK(BM_DirectWrite);

void BM_ControllerWrite(benchmark::State& state) {
    TOpenCard card;
    std::uint32_t word = 0;
    for (auto _ : state) card.controller.USBportWrite(++word);
}
BENCHMARK(BM_ControllerWrite);

void BM_ControllerWriteCard(benchmark::State& state) {
    TOpenCard card;
    std::uint32_t word = 0;
    for (auto _ : state) benchmark::DoNotOptimize(card.controller.WriteCard(1, ++word));
}
BENCHMARK(BM_ControllerWriteCard);

constexpr int kBatch = 4096;

// Times a batch of `direct` calls and a batch of `controller` calls per iteration (the
// benchmark's own time is that of both batches); the counters give one call of each kind and
// their ratio.
template <class Direct, class Controller>
void MeasureRatio(benchmark::State& state, Direct direct, Controller controller) {
    double direct_seconds = 0;
    double controller_seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) direct();
        const auto middle = Clock::now();
        for (int i = 0; i < kBatch; ++i) controller();
        const auto end = Clock::now();
        direct_seconds += std::chrono::duration<double>(middle - start).count();
        controller_seconds += std::chrono::duration<double>(end - middle).count();
    }
    const double calls = static_cast<double>(state.iterations()) * kBatch;
    state.counters["direct_ns"] = direct_seconds / calls * 1e9;
    state.counters["controller_ns"] = controller_seconds / calls * 1e9;
    state.counters["controller_vs_direct"] = controller_seconds / direct_seconds;
}

void BM_ReadRatio(benchmark::State& state) {
    TOpenCard card;
    const TQLibDriver& d = card.cards.Driver();
    MeasureRatio(
        state, [&] { benchmark::DoNotOptimize(d.QAPIExtReadDI32(d.context, card.handle, 0, 0)); },
        [&] { benchmark::DoNotOptimize(card.controller.USBportRead()); });
}
BENCHMARK(BM_ReadRatio)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_WriteRatio(benchmark::State& state) {
    TOpenCard card;
    const TQLibDriver& d = card.cards.Driver();
    std::uint32_t word = 0;
    MeasureRatio(
        state, [&] { d.QAPIExtWriteDO32(d.context, card.handle, 0, ++word, 0); },
        [&] { card.controller.USBportWrite(++word); });
}
BENCHMARK(BM_WriteRatio)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_ReadCardRatio(benchmark::State& state) {
    TOpenCard card;
    const TQLibDriver& d = card.cards.Driver();
    std::uint32_t word = 0;
    MeasureRatio(
        state, [&] { benchmark::DoNotOptimize(d.QAPIExtReadDI32(d.context, card.handle, 0, 0)); },
        [&] {
            benchmark::DoNotOptimize(card.controller.ReadCard(1, word));
            benchmark::DoNotOptimize(word);
        });
}
BENCHMARK(BM_ReadCardRatio)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_WriteCardRatio(benchmark::State& state) {
    TOpenCard card;
    const TQLibDriver& d = card.cards.Driver();
    std::uint32_t word = 0;
    MeasureRatio(
        state, [&] { d.QAPIExtWriteDO32(d.context, card.handle, 0, ++word, 0); },
        [&] { benchmark::DoNotOptimize(card.controller.WriteCard(1, ++word)); });
}
BENCHMARK(BM_WriteCardRatio)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace zoda
