// Fuzz target: the controller driven from the input's bytes. Every five bytes are one host
// step (action, argument, which cards answer, where it nests further actions, their seed):
// requests of every kind, nested inside driver calls, boxes and the self-test's waits, and
// destruction anywhere. The invariants are checked after every step and steps that ran nothing
// nested are compared with the reference model of the open and close rules.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/controller_host.h"

extern const std::string kFuzzAlphabet = [] {
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    return every_byte;
}();

namespace {

constexpr std::size_t kBytesPerStep = 5;
// Longer inputs add little and slow every run down.
constexpr std::size_t kMaxSteps = 24;

std::vector<zoda::testing::HostStep> Decode(const std::uint8_t* data, std::size_t size) {
    using zoda::testing::HostAction;
    std::vector<zoda::testing::HostStep> steps;
    for (std::size_t at = 0; at + kBytesPerStep <= size && steps.size() < kMaxSteps; at += kBytesPerStep) {
        zoda::testing::HostStep step;
        step.Action = static_cast<HostAction>(data[at] % static_cast<unsigned>(HostAction::Count));
        // Card numbers around 1..8, otherwise the byte as a signed value.
        step.Arg = step.Action == HostAction::SelectCard ? static_cast<std::int32_t>(data[at + 1] % 13) - 2
                                                         : static_cast<std::int8_t>(data[at + 1]);
        step.Answering = data[at + 2];
        step.Nesting = data[at + 3] & 0x0f;
        step.Seed = data[at + 4] | (static_cast<std::uint32_t>(data[at + 3] >> 4) << 8);
        steps.push_back(step);
    }
    return steps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto steps = Decode(data, size);
    zoda::testing::ControllerHost host;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        if (host.Run(steps[k])) continue;
        std::fprintf(stderr, "controller: step %zu (%s): %s\n", k, zoda::testing::Describe(steps[k]).c_str(),
                     host.Failure().c_str());
        std::abort();
    }
    if (!host.Finish()) {
        std::fprintf(stderr, "controller: at the end: %s\n", host.Failure().c_str());
        std::abort();
    }
    return 0;
}
