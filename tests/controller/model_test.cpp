// The model test: random hosts drive the controller through both its faces (the window's and the
// per-card one, interleaved), acting again from inside its driver calls, its boxes (boxes in
// boxes) and its event processing (the self-test's waits), losing cards and scripting how the
// driver's calls end, destroying it anywhere; the invariants are checked after every step and the
// outcome of every step that ran nothing nested is compared with the reference model of the open
// and close rules and of the per-card face.
//
//   controller_model_tests [--seeds=A-B | --seeds=A,B,...] [--steps=N]
// or the same through ZODA_MODEL_SEEDS and ZODA_MODEL_STEPS (the command line wins). Each seed
// plays N steps on a fresh controller. A failure prints the seed, the failed check and the
// failing sequence shortened to the steps that still make it fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/controller_host.h"

namespace zoda::testing {
namespace {

struct ModelRunSettings {
    std::vector<unsigned> Seeds;
    long Steps = 0;
};

// Enough for CI to play 100 000 steps in a few seconds.
constexpr unsigned kDefaultSeedCount = 50;
constexpr long kDefaultSteps = 2000;

ModelRunSettings& Settings() {
    static ModelRunSettings settings;
    return settings;
}

// "7", "1-50" or "3,9,12"; nothing when the text is none of these.
std::optional<std::vector<unsigned>> ParseSeeds(const std::string& text) {
    std::vector<unsigned> seeds;
    try {
        if (const auto dash = text.find('-'); dash != std::string::npos && dash > 0) {
            const unsigned long first = std::stoul(text.substr(0, dash));
            const unsigned long last = std::stoul(text.substr(dash + 1));
            for (unsigned long seed = first; seed <= last; ++seed) seeds.push_back(static_cast<unsigned>(seed));
        } else {
            std::istringstream list(text);
            for (std::string item; std::getline(list, item, ',');) seeds.push_back(static_cast<unsigned>(std::stoul(item)));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (seeds.empty()) return std::nullopt;
    return seeds;
}

std::optional<long> ParseSteps(const std::string& text) {
    try {
        const long steps = std::stol(text);
        if (steps > 0) return steps;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string ShortenedReport(unsigned seed, const std::vector<HostStep>& played, bool at_end, const std::string& failure) {
    const std::vector<HostStep> shortened = ShortenFailingSteps(played, 3000);
    std::ostringstream out;
    out << "seed " << seed << ", " << (at_end ? "at the end" : "step " + std::to_string(played.size() - 1)) << ": "
        << failure << "\n"
        << "replay: ZODA_MODEL_SEEDS=" << seed << " ZODA_MODEL_STEPS=" << played.size() << " controller_model_tests\n"
        << "shortened to " << shortened.size() << " of " << played.size() << " steps";
    if (const auto again = PlaySteps(shortened)) out << " (" << *again << ")";
    out << ":\n";
    for (std::size_t k = 0; k < shortened.size(); ++k) out << "  " << k << ". " << Describe(shortened[k]) << "\n";
    return out.str();
}

TEST(ModelTest, ControllerKeepsTheRulesAndInvariantsWhateverTheHostDoes) {
    const auto started = std::chrono::steady_clock::now();
    long steps = 0;
    long compared = 0;
    long compared_nested = 0;
    long nested = 0;
    long destructions = 0;
    int deepest_box = 0;
    for (unsigned seed : Settings().Seeds) {
        std::mt19937 rng(seed);
        std::vector<HostStep> played;
        ControllerHost host;
        bool ok = true;
        for (long k = 0; k < Settings().Steps && ok; ++k) {
            played.push_back(RandomStep(rng));
            ok = host.Run(played.back());
        }
        const bool failed_at_end = ok && !host.Finish();
        ok = ok && !failed_at_end;
        steps += static_cast<long>(played.size());
        compared += host.ComparedSteps();
        compared_nested += host.ComparedNestedActions();
        nested += host.NestedActions();
        destructions += host.NestedDestructions();
        deepest_box = std::max(deepest_box, host.DeepestBox());
        if (!ok) {
            ADD_FAILURE() << ShortenedReport(seed, played, failed_at_end, host.Failure());
            return;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "model run: " << Settings().Seeds.size() << " seeds (" << Settings().Seeds.front() << ".."
              << Settings().Seeds.back() << "), " << steps << " steps, " << compared
              << " compared with the model, " << nested << " nested actions (" << compared_nested << " compared, " << destructions << " destructions, boxes " << deepest_box
              << " deep), " << seconds << " s\n";
}

// Sequences the model test shortened from its failures, each named after the fault it found.
struct FoundSequence {
    const char* Fault;
    std::vector<HostStep> Steps;
};

constexpr std::uint8_t kDriver = InsideDriverCalls;
constexpr std::uint8_t kBoxes = InsideBoxes;
constexpr std::uint8_t kEvents = InsideEvents;
constexpr std::uint8_t kDestroy = DestroyWhileNested;
constexpr std::uint8_t kPerCard = NestPerCard;

const FoundSequence kFoundSequences[] = {
    {"DirectionCallOnAHandleWhoseCloseRuns",  // Loaded's close, a direction change inside it
     {{HostAction::Request, 1, 0x02, 0, 0}, {HostAction::Loaded, 1, 0x15, kDriver | kBoxes | kEvents, 3402900284u}}},
    {"ReadCallOnAHandleWhoseCloseRuns",  // a close inside the self-test's waits, a read inside it
     {{HostAction::Request, 1, 0x04, 0, 0}, {HostAction::SelfTest, 1, 0xe0, kDriver | kBoxes | kEvents, 1378245022u}}},
    {"WriteCallOnAHandleWhoseCloseRuns",
     {{HostAction::Request, 1, 0x61, kDriver | kEvents | kDestroy, 3352994151u},
      {HostAction::Request, 0, 0x2e, kDriver, 2465704679u}}},
    {"DestroyedInsideACloseCallClosesTheHandleAgain",
     {{HostAction::Request, 1, 0xd8, kDriver | kEvents, 3038750709u},
      {HostAction::Request, 0, 0xc0, kDriver | kEvents | kDestroy, 2242028366u}}},
    {"DestroyedInsideAnOpenCallLeavesTheNewHandleOpen",
     {{HostAction::Request, 1, 0x88, kDriver | kEvents | kDestroy, 940585274u}}},
    {"DestroyedInsideAnOpenCallThenCallsTheDriverFromFreedMemory",
     {{HostAction::SetConnect, 1, 0x0d, 0, 0}, {HostAction::Request, 1, 0xd3, kDriver | kDestroy, 2288219526u}}},
    {"LostAskedOfAHandleClosedInsideARead",  // a close request inside a per-card read
     {{HostAction::Request, 1, 0x14, kDriver, 2683308733u},
      {HostAction::ReadCard, PerCardArg(5, 0), 0xb0, kDriver | kDestroy, 2953168967u}}},
    {"LostAskedOfAHandleClosedInsideADirectionJob",  // a close request inside a per-card direction job
     {{HostAction::Request, 1, 0x12, kDriver | kEvents | kDestroy | kPerCard, 1155449861u},
      {HostAction::SetCardDirection, PerCardArg(5, 1), 0x84, kDriver, 2426454997u}}},
};

void PrintTo(const FoundSequence& sequence, std::ostream* out) { *out << sequence.Fault; }

class FoundSequenceTest : public ::testing::TestWithParam<FoundSequence> {};

TEST_P(FoundSequenceTest, HoldsTheRulesAndInvariants) {
    const auto failure = PlaySteps(GetParam().Steps);
    EXPECT_FALSE(failure.has_value()) << *failure;
}

INSTANTIATE_TEST_SUITE_P(Faults, FoundSequenceTest, ::testing::ValuesIn(kFoundSequences),
                         [](const auto& info) { return std::string(info.param.Fault); });

}  // namespace
}  // namespace zoda::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto& settings = zoda::testing::Settings();
    std::string seeds_text;
    std::string steps_text;
    if (const char* env = std::getenv("ZODA_MODEL_SEEDS")) seeds_text = env;
    if (const char* env = std::getenv("ZODA_MODEL_STEPS")) steps_text = env;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--seeds=", 0) == 0) {
            seeds_text = arg.substr(8);
        } else if (arg.rfind("--steps=", 0) == 0) {
            steps_text = arg.substr(8);
        } else {
            std::cerr << "unknown argument " << arg << " (use --seeds=A-B or --seeds=A,B,... and --steps=N)\n";
            return 2;
        }
    }
    if (seeds_text.empty()) seeds_text = "1-" + std::to_string(zoda::testing::kDefaultSeedCount);
    const auto seeds = zoda::testing::ParseSeeds(seeds_text);
    const auto steps = steps_text.empty() ? std::optional<long>(zoda::testing::kDefaultSteps)
                                          : zoda::testing::ParseSteps(steps_text);
    if (!seeds || !steps) {
        std::cerr << "bad seeds \"" << seeds_text << "\" or steps \"" << steps_text << "\"\n";
        return 2;
    }
    settings.Seeds = *seeds;
    settings.Steps = *steps;
    return RUN_ALL_TESTS();
}
