// The loopback line test on the simulated cards: every fault the simulation can fake must be
// found and named, alone, two on one card, as a tied pair, and for each number of lines tested.
#include "controller/line_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "controller/vantrel.h"
#include "drivers/simulated_cards.h"
#include "tests/support/row_name.h"
#include "tests/support/scripted_application.h"

namespace zoda::testing {
namespace {

using ::testing::ElementsAreArray;
using TKind = TSimulatedLineFault::TKind;

constexpr int kSlot = 4;  // card 5

// A tie is placed on one of its two lines only; the fault itself names the other.
struct PlacedFault {
    int Line;
    TSimulatedLineFault Fault;
};

struct LineTestCase {
    const char* Reason;
    std::vector<PlacedFault> Faults;
    int Lines;
    // The order is by rising line number, not by placement: faults placed on 5, 7 and 3 are
    // expected as 3, 4, 5, 7.
    std::vector<std::string> Found;  // DescribeLineFailure of each failure, in order
    bool Plug = true;                // the loopback plug on
    std::uint32_t Switches = 0;      // the input switches, which count only without the plug
};

void PrintTo(const LineTestCase& row, std::ostream* out) { *out << row.Reason; }

std::vector<std::string> StuckAt0From(int first, int end) {
    std::vector<std::string> lines;
    for (int line = first; line < end; ++line) lines.push_back("line " + std::to_string(line) + " stuck at 0");
    return lines;
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The members are destroyed in reverse order, so the controller goes first, while the simulated
// cards whose driver it was given and the application still exist. Keep the controller declared
// last.
class LineTestTest : public ::testing::TestWithParam<LineTestCase> {
protected:
    // Mode and address have to be set before the activation, which acts on whatever they hold at
    // that moment. The address counts from 1 and the slot from 0, hence the added 1. A failed
    // ASSERT here leaves only this helper, and the calling test goes on.
    void OpenCard() {
        controller.SetUSBportconnect(TQUSBConnect::user);
        controller.SetUSBportAddr(kSlot + 1);
        controller.SetUSBportactive(true);
        ASSERT_EQ(CurrentCardState(controller), TCardState::Ready);
        ASSERT_TRUE(cards.card(kSlot).Open) << "the card under test is open";
    }

    ScriptedApplication app;
    TSimulatedCards cards;
    TVantrel controller{nullptr, cards.Driver()};
};

// Faults, plug and switches are set up before the card is opened, then the whole test runs through
// the controller and its failures are compared as text, order included. A row that expects no
// failures also expects Passed to be true.
TEST_P(LineTestTest, FindsAndNamesEveryFaultyLine) {
    const LineTestCase& row = GetParam();
    for (const PlacedFault& placed : row.Faults) cards.SetLineFault(kSlot, placed.Line, placed.Fault);
    cards.SetLoopback(row.Plug);
    cards.SetInputs(kSlot, row.Switches);
    OpenCard();

    const TLineTestResult result = RunCardLineTest(controller, controller.USBportAddr(), row.Lines);
    std::vector<std::string> found;
    for (const TLineFailure& failure : result.Failures) found.push_back(DescribeLineFailure(failure));
    EXPECT_THAT(found, ElementsAreArray(row.Found));
    EXPECT_EQ(result.Passed(), row.Found.empty());
    // The count asked for is reported back even when the card has fewer lines, as in the rows that
    // ask for 32.
    EXPECT_EQ(result.Lines, row.Lines);
    EXPECT_EQ(result.Patterns, 4 + 2 * row.Lines) << "all 0, all 1, both alternations, walking ones and zeros";
    EXPECT_FALSE(cards.card(kSlot).Output) << "the card is left set to input";
    EXPECT_TRUE(app.Boxes().empty());
}

const TSimulatedLineFault kStuck0{TKind::StuckAt0}, kStuck1{TKind::StuckAt1};
TSimulatedLineFault Tied(int other) { return {TKind::TiedTo, other}; }

const LineTestCase kRows[] = {
    {"a sound card passes", {}, 24, {}},
    {"a sound card passes on fewer lines", {}, 8, {}},
    {"a line stuck at 0", {{5, kStuck0}}, 24, {"line 5 stuck at 0"}},
    {"a line stuck at 1", {{7, kStuck1}}, 24, {"line 7 stuck at 1"}},
    {"the first line stuck at 1", {{0, kStuck1}}, 24, {"line 0 stuck at 1"}},
    {"the last line stuck at 0", {{23, kStuck0}}, 24, {"line 23 stuck at 0"}},
    {"a tied pair names each other", {{3, Tied(4)}}, 24, {"line 3 tied to line 4", "line 4 tied to line 3"}},
    {"a tie across the word", {{0, Tied(23)}}, 24, {"line 0 tied to line 23", "line 23 tied to line 0"}},
    {"two faults on one card", {{2, kStuck1}, {17, kStuck0}}, 24, {"line 2 stuck at 1", "line 17 stuck at 0"}},
    {"stuck lines and a tied pair together",
     {{5, kStuck0}, {7, kStuck1}, {3, Tied(4)}},
     24,
     {"line 3 tied to line 4", "line 4 tied to line 3", "line 5 stuck at 0", "line 7 stuck at 1"}},
    {"two tied pairs", {{1, Tied(2)}, {10, Tied(20)}}, 24,
     {"line 1 tied to line 2", "line 2 tied to line 1", "line 10 tied to line 20", "line 20 tied to line 10"}},
    // A line beyond those tested is never driven high, so a line tied to it can only read 0.
    {"a line tied to one beyond the test reads as stuck at 0", {{3, Tied(10)}}, 8, {"line 3 stuck at 0"}},
    {"a fault beyond the lines tested is not seen", {{12, kStuck1}}, 8, {}},
    // The card has 24 lines; asked for 32, the lines it lacks never answer.
    {"lines the card lacks read as stuck at 0", {}, 32, StuckAt0From(24, 32)},
    {"a fault among 32 lines", {{7, kStuck1}}, 32, Joined({"line 7 stuck at 1"}, StuckAt0From(24, 32))},
    // Without the plug the inputs see the switches, not what was written.
    {"a pulled plug with the switches off fails every line as stuck at 0", {}, 24, StuckAt0From(0, 24), false, 0},
    {"a pulled plug with a switch on", {}, 4, {"line 0 stuck at 0", "line 1 stuck at 1", "line 2 stuck at 0", "line 3 stuck at 0"},
     false, 0x000002},
};

// The test names are made from the reasons, and GoogleTest needs them to be unique within the
// suite, so two rows must not share a reason.
INSTANTIATE_TEST_SUITE_P(Rows, LineTestTest, ::testing::ValuesIn(kRows), NamedByReason<&LineTestCase::Reason>());

// ---- The classification alone, over fault models the simulation cannot show ---------------

// What a faulty wiring makes the lines read, given the word written.
struct WiringCase {
    const char* Reason;
    // A plain function pointer, so the lambdas in the table cannot capture anything; the reading
    // depends on the written word alone.
    std::uint32_t (*Reads)(std::uint32_t written);
    std::vector<std::string> Found;
};

void PrintTo(const WiringCase& row, std::ostream* out) { *out << row.Reason; }

// The line must lie in 0 to 31, as a shift by 32 or more is undefined for a 32-bit word. The same
// holds for WithBit.
bool Bit(std::uint32_t word, int line) { return ((word >> line) & 1u) != 0; }
std::uint32_t WithBit(std::uint32_t word, int line, bool level) {
    return level ? word | (1u << line) : word & ~(1u << line);
}

const WiringCase kWirings[] = {
    {"line 2 stuck at 0", [](std::uint32_t w) { return WithBit(w, 2, false); }, {"line 2 stuck at 0"}},
    {"line 6 stuck at 1", [](std::uint32_t w) { return WithBit(w, 6, true); }, {"line 6 stuck at 1"}},
    {"a short where low wins",
     [](std::uint32_t w) {
         const bool level = Bit(w, 3) && Bit(w, 4);
         return WithBit(WithBit(w, 3, level), 4, level);
     },
     {"line 3 tied to line 4", "line 4 tied to line 3"}},
    {"a short where high wins",
     [](std::uint32_t w) {
         // One high line lifts both: 0x08 is read as 0x18. The fault must get the same name as the
         // short where low wins.
         const bool level = Bit(w, 3) || Bit(w, 4);
         return WithBit(WithBit(w, 3, level), 4, level);
     },
     {"line 3 tied to line 4", "line 4 tied to line 3"}},
    {"two lines crossed on the plug",
     [](std::uint32_t w) { return WithBit(WithBit(w, 1, Bit(w, 5)), 5, Bit(w, 1)); },
     {"line 1 tied to line 5", "line 5 tied to line 1"}},
    {"a line that reads its neighbour", [](std::uint32_t w) { return WithBit(w, 0, Bit(w, 7)); }, {"line 0 tied to line 7"}},
};

// Each wiring is run with each number of lines, which gives 6 x 3 = 18 tests.
class LineClassificationTest : public ::testing::TestWithParam<std::tuple<WiringCase, int>> {};

// The same faults must be named alike whatever the number of lines tested (all lie below 8).
TEST_P(LineClassificationTest, NamesTheFaultOfAWiring) {
    const auto& [wiring, lines] = GetParam();
    const std::vector<std::uint32_t> patterns = LineTestPatterns(lines);
    // Shifting by 32 would be undefined, so the full word is a case of its own. For 8 lines the
    // mask is 0xFF.
    const std::uint32_t mask = lines >= 32 ? 0xFFFFFFFFu : (1u << lines) - 1;
    std::vector<std::uint32_t> observed;
    // The readings are collected in pattern order, so observed[i] is the answer to patterns[i],
    // which is how the classification receives them.
    for (std::uint32_t pattern : patterns) observed.push_back(wiring.Reads(pattern) & mask);
    std::vector<std::string> found;
    for (const TLineFailure& failure : ClassifyLineFailures(patterns, observed, lines)) {
        found.push_back(DescribeLineFailure(failure));
    }
    EXPECT_THAT(found, ElementsAreArray(wiring.Found));
}

INSTANTIATE_TEST_SUITE_P(Rows, LineClassificationTest, ::testing::Combine(::testing::ValuesIn(kWirings), ::testing::Values(8, 24, 32)),
                         [](const auto& info) {
                             // The number of lines has to be part of the name, since each wiring
                             // appears three times.
                             return RowName(std::get<0>(info.param).Reason) + "On" + std::to_string(std::get<1>(info.param)) + "Lines";
                         });

// What makes each fault visible: every line is seen at both levels, and every two lines
// differ in some pattern (else a short between them would pass).
TEST(LineTestPatterns, DriveEveryLineBothWaysAndTellEveryTwoLinesApart) {
    // 1 and 32 are the limits: a single line has no other to be told apart from, and 32 lines fill
    // the word.
    for (int lines : {1, 2, 8, 24, 32}) {
        const std::vector<std::uint32_t> patterns = LineTestPatterns(lines);
        EXPECT_EQ(patterns.size(), static_cast<std::size_t>(4 + 2 * lines)) << lines << " lines";
        for (int line = 0; line < lines; ++line) {
            bool high = false, low = false;
            // The conditional yields the variable itself, so the assignment sets high or low
            // according to the level this pattern drives.
            for (std::uint32_t pattern : patterns) (Bit(pattern, line) ? high : low) = true;
            EXPECT_TRUE(high && low) << "line " << line << " of " << lines;
            // Starting after the current line checks each pair once.
            for (int other = line + 1; other < lines; ++other) {
                bool apart = false;
                for (std::uint32_t pattern : patterns) apart = apart || Bit(pattern, line) != Bit(pattern, other);
                EXPECT_TRUE(apart) << "lines " << line << " and " << other << " of " << lines;
            }
        }
        for (std::uint32_t pattern : patterns) {
            // With 32 lines nothing lies beyond the test, and the shift would be undefined.
            if (lines < 32) {
                EXPECT_EQ(pattern >> lines, 0u) << "no line beyond the " << lines << " tested is driven";
            }
        }
    }
}

// Reuses the fixture's card and controller for tests without a row, so these must not call
// GetParam.
class LineTestReadinessTest : public LineTestTest {};

TEST_F(LineTestReadinessTest, RefusesACardThatIsNotOpen) {
    controller.SetUSBportAddr(kSlot + 1);
    // Catching the exception by hand lets the test look at the error and card number inside it.
    // FAIL is reached only if nothing was thrown.
    try {
        RunCardLineTest(controller, controller.USBportAddr());
        FAIL() << "a card that is not open was tested";
    } catch (const TCardCallFailed& failed) {
        EXPECT_EQ(failed.Result().Error, TCardError::NotOpen);
        EXPECT_EQ(failed.CardNumber(), kSlot + 1);
    }
}

TEST_F(LineTestReadinessTest, RefusesACardLostBeforeTheTest) {
    OpenCard();
    // The card disappears after it was opened, so the expected error is Lost and not NotOpen.
    cards.SetPresent(kSlot, false);
    try {
        RunCardLineTest(controller, controller.USBportAddr());
        FAIL() << "a lost card was tested";
    } catch (const TCardCallFailed& failed) {
        EXPECT_EQ(failed.Result().Error, TCardError::Lost);
    }
}

// Unplugged part-way, the card's reads are 0 that mean nothing: no verdict on its lines.
TEST_F(LineTestReadinessTest, RefusesACardLostPartWay) {
    OpenCard();
    // Counting starts after the card is open, so changes made by opening it are not included.
    int changes = 0;
    cards.SetChangeHandler([&] {
        // The card is pulled once, at the 20th change; the comparison no longer holds for later
        // ones.
        if (++changes == 20) cards.SetPresent(kSlot, false);
    });
    try {
        RunCardLineTest(controller, controller.USBportAddr());
        FAIL() << "a card lost part-way got a verdict";
    } catch (const TCardCallFailed& failed) {
        EXPECT_EQ(failed.Result().Error, TCardError::Lost);
    }
    // The handler refers to the local counter, while the cards outlive this body and may still
    // change when the controller is destroyed.
    cards.SetChangeHandler({});
}

TEST_F(LineTestReadinessTest, RefusesANumberOfLinesOutsideOneTo32) {
    OpenCard();
    // 0 and 33 lie just outside the range. OpenCard opened card 5 and not card 1, so getting
    // invalid_argument here also means the number of lines is checked before the card's state.
    EXPECT_THROW(RunCardLineTest(controller, 1, 0), std::invalid_argument);
    EXPECT_THROW(RunCardLineTest(controller, 1, 33), std::invalid_argument);
}

}  // namespace
}  // namespace zoda::testing
