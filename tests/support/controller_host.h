#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "controller/vantrel.h"
#include "tests/support/fake_driver.h"
#include "tests/support/scoped_driver.h"
#include "tests/support/scripted_application.h"

namespace zoda::testing {

// What a host does to the controller in one step, at top level or nested inside one of the
// controller's own operations.
enum class HostAction : std::uint8_t {
    SelectCard,    // USBportAddr := Arg (any number, out-of-range ones included)
    SetConnect,    // USBportconnect := user when Arg is odd, else auto
    Request,       // USBportactive := (Arg is odd)
    Cancel,        // USBportCancel
    SetDirection,  // USBPortCMD := output when Arg is odd, else input
    Write,         // USBportWrite(Arg)
    Read,          // USBportRead
    SelfTest,      // USBportTest := (Arg is odd)
    Loaded,        // the framework's Loaded
    SetLanguage,   // USBLanguage := German when Arg is odd, else English
    Destroy,       // delete the controller (a new one is created for the next step)
    // (The numbers above stay as they are: the fuzz corpus's seeds are written in them.)
    // The per-card face: Arg holds the card number (PerCardArg) and a payload.
    OpenCard,          // OpenCard(card), payload % 3: no direction, input, output
    CloseCard,         // CloseCard(card)
    ReadCard,          // ReadCard(card, word)
    WriteCard,         // WriteCard(card, payload)
    SetCardDirection,  // SetCardDirection(card): output when the payload is odd, else input
    CardState,         // CardState(card)
    LoseCard,          // the card behind the slot's handle goes (the driver says it is lost)
    DriverOutcome,     // from now on the driver says its calls of one name (payload % 4: read,
                       // write, direction job, open) end as payload / 4 % 3 says: done, refused,
                       // uncertain
    Count
};

// The Arg of a per-card action: card numbers -1..14 in the low four bits, the payload above.
constexpr std::int32_t PerCardArg(int card, std::uint32_t payload) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(card + 1) | (payload << 4));
}
constexpr int CardOfArg(std::int32_t arg) { return static_cast<int>(static_cast<std::uint32_t>(arg) & 0xFu) - 1; }
constexpr std::uint32_t PayloadOfArg(std::int32_t arg) { return static_cast<std::uint32_t>(arg) >> 4; }
bool IsPerCard(HostAction action);

// Where a step lets the host act again from inside the controller (bits of HostStep::Nesting).
enum HostNesting : std::uint8_t {
    InsideDriverCalls = 1,
    InsideBoxes = 2,
    InsideEvents = 4,       // every event processing, the self-test's waits included
    DestroyWhileNested = 8,  // the nested actions may destroy the controller
    NestPerCard = 16         // the nested actions may be per-card ones too (without it they are
                             // chosen as before the per-card face, so older sequences replay)
};

// One top-level step: the action, which cards answer the open calls it may make, and where and
// how it nests further actions. Nested choices come from Seed alone, so a step does the same
// nested things wherever it stands in a sequence, which lets a failing sequence be shortened.
struct HostStep {
    HostAction Action = HostAction::Read;
    std::int32_t Arg = 0;
    std::uint8_t Answering = 0;  // bit i: card i gives a fresh handle to its next open call
    std::uint8_t Nesting = 0;    // HostNesting bits; 0: nothing runs inside the step
    std::uint32_t Seed = 0;
};
std::string Describe(const HostStep& step);
// A random step: mostly plain ones, a third with nesting, destruction rarely.
HostStep RandomStep(std::mt19937& rng);

// Plays a host of one controller on the recording fake driver and scripted application, through
// both faces. After every step it checks the invariants; after every step in which nothing ran
// nested it compares the controller with a reference model of the open and close rules (driver
// calls, boxes, slot states, words, IOActive, USBportAddr, the word read, a per-card call's
// result). A per-card call nested inside a driver call is compared too: it must be refused as
// Busy. The driver knows the direction of two handles in three, says a card is lost once the
// host played LoseCard on it, and how its calls went as DriverOutcome last said. It stops at the
// first failure.
class ControllerHost {
public:
    ControllerHost();
    ~ControllerHost();
    ControllerHost(const ControllerHost&) = delete;
    ControllerHost& operator=(const ControllerHost&) = delete;

    // Runs one top-level step; false once any check failed.
    bool Run(const HostStep& step);
    // Destroys the controller and checks that every handle the driver gave was closed once.
    bool Finish();

    bool Failed() const { return !failure_.empty(); }
    // "what: details" of the first failed check, empty while none failed.
    const std::string& Failure() const { return failure_; }
    // The part before the colon, to tell failures apart when shortening a sequence.
    std::string FailureKind() const;

    long NestedActions() const { return nested_total_; }
    // How far the nesting reached: deepest box in which an action ran, destructions from inside
    // an operation.
    int DeepestBox() const { return deepest_box_; }
    long NestedDestructions() const { return nested_destructions_; }
    // Top-level steps and nested actions whose outcome was compared with the model.
    long ComparedSteps() const { return compared_; }
    long ComparedNestedActions() const { return compared_nested_; }

    // What the reference model predicts for one step (defined with the model).
    struct Expectation;
    // What one action answered: the word read, a per-card call's result, a card's state.
    struct Answer {
        std::uint32_t Word = 0;
        TCardError Error = TCardError::None;
        TCardState State = TCardState::NotOpen;
        bool operator==(const Answer&) const = default;
    };

private:

    void Fail(const std::string& what);
    void CreateControllerIfNone();
    void ScriptCards(std::uint8_t answering);
    Answer Apply(HostAction action, std::int32_t arg);
    Answer ApplyPerCard(HostAction action, std::int32_t arg);
    void LoseCard(int card);
    void ScriptOutcome(std::uint32_t payload);
    void DestroyController();

    void OnDriverCall(const DriverCall& call);
    void OnBox();
    void OnEvents();
    // Whether to act again here (one time in `one_in` where the step allows it, within bounds).
    bool ShouldNest(std::uint8_t where, int one_in);
    void NestedAction(const std::string& inside);

    void CheckInvariants(bool top_level);
    void CheckHandlesRecorded();
    // Compares the state now, and the calls and boxes from the given positions on, with `expected`.
    bool CompareWithModel(const Expectation& expected, const Answer& answer, std::size_t calls_from,
                          std::size_t boxes_from, const std::string& where);
    Expectation Predict(HostAction action, std::int32_t arg, bool inside_driver_call) const;

    ScriptedApplication app_;
    FakeDriver driver_;
    std::unique_ptr<TVantrel> controller_;

    // Per step.
    std::array<std::int32_t, TVantrel::kCardCount> answers_{};
    std::uint8_t nesting_ = 0;
    std::minstd_rand nested_rng_;  // cheap to seed: it is seeded at every step
    int nested_in_step_ = 0;
    int driver_depth_ = 0;  // driver calls running around the current point
    std::vector<std::string> trace_;  // the nested actions of this step, for failure reports
    bool destroying_ = false;
    bool destroyed_in_step_ = false;
    std::vector<std::int32_t> closing_;  // handles whose close call is running, outermost first

    std::vector<std::int32_t> lost_;  // handles whose card the driver says is gone
    std::map<std::string, std::int32_t> outcomes_;  // how the driver says calls of a name end
    std::int32_t next_handle_ = 1000;
    long nested_total_ = 0;
    int deepest_box_ = 0;
    long nested_destructions_ = 0;
    long compared_ = 0;
    long compared_nested_ = 0;
    std::string failure_;
};

// Runs `steps` on a fresh host and then finishes it. Returns "step k: failure" for the first
// failed check (k = steps.size() for a failure found when finishing), nothing when all held.
std::optional<std::string> PlaySteps(const std::vector<HostStep>& steps);

// Shortens a failing sequence: removes chunks of steps, halving the chunk size, as long as the
// rest still fails in the same way; stops after `max_plays` replays.
std::vector<HostStep> ShortenFailingSteps(std::vector<HostStep> steps, int max_plays);

}  // namespace zoda::testing
