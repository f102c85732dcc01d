// Data transfer through the controller against a direct call of the driver function, on the
// simulated cards.
#include <benchmark/benchmark.h>

#include "controller/driver.h"
#include "controller/vantrel.h"
#include "drivers/simulated_cards.h"

namespace zoda {
namespace {

struct OpenCard {
    OpenCard() : previous(SetCurrentDriver(&cards.Driver())) {
        controller.SetUSBportconnect(TQUSBConnect::user);
        controller.SetUSBportactive(true);
        controller.SetUSBPortCMD(TQUSBcommand::output);
        handle = controller.Card(0).Handle;
    }
    ~OpenCard() { SetCurrentDriver(previous); }
    TSimulatedCards cards;
    const TQLibDriver* previous;
    TVantrel controller{nullptr};
    std::int32_t handle = 0;
};

void BM_DirectRead(benchmark::State& state) {
    OpenCard card;
    const TQLibDriver& d = card.cards.Driver();
    for (auto _ : state) benchmark::DoNotOptimize(d.QAPIExtReadDI32(d.context, card.handle, 0, 0));
}
BENCHMARK(BM_DirectRead);

void BM_ControllerRead(benchmark::State& state) {
    OpenCard card;
    for (auto _ : state) benchmark::DoNotOptimize(card.controller.USBportRead());
}
BENCHMARK(BM_ControllerRead);

void BM_DirectWrite(benchmark::State& state) {
    OpenCard card;
    const TQLibDriver& d = card.cards.Driver();
    std::uint32_t word = 0;
    for (auto _ : state) d.QAPIExtWriteDO32(d.context, card.handle, 0, ++word, 0);
}
BENCHMARK(BM_DirectWrite);

void BM_ControllerWrite(benchmark::State& state) {
    OpenCard card;
    std::uint32_t word = 0;
    for (auto _ : state) card.controller.USBportWrite(++word);
}
BENCHMARK(BM_ControllerWrite);

}  // namespace
}  // namespace zoda
