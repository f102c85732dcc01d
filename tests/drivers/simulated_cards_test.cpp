/*
 * Drives the simulated ZODA-TTL24 cards through the driver's function table, as a program would,
 * and checks the result from the other side with the simulator's own calls for switches, plug,
 * power and faults. A test opens a slot, keeps the handle and passes it to the direction, read and
 * write calls; what a read returns follows from latch, direction, plug, switches and line faults
 * together. Tables of rows cover line levels, faults, refused calls and the ZODA_SIM_CARDS text,
 * and the last tests put the controller on top. Slots count from 0 in the calls, while settings,
 * messages and the controller count cards from 1.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/scoped_driver.h"
#include "controller/card_result.h"
#include "controller/vantrel.h"
#include "drivers/simulated_cards.h"
#include "tests/support/row_name.h"
#include "tests/support/scripted_application.h"

namespace zoda::testing {
namespace {

// Gives each test its own set of cards, so handles, latches and faults do not carry over from one
// test to the next. The short helpers go through the driver's functions and not the simulator's
// methods, so a wrong entry in the table shows up here too.
class SimulatedCardsTest : public ::testing::Test {
public:  // the rows of a table make the calls too
    // Must stay declared before `d`: members are initialised in order of declaration, and `d` is
    // bound to what this object's Driver() returns.
    TSimulatedCards cards;
    const TQLibDriver& d = cards.Driver();
    // Returns 0 when the open is refused; otherwise the handle the other helpers need.
    std::int32_t Open(int card_no) { return d.QAPIExtOpenCard(d.context, QLIB_CARD_TYPE_ZODA_TTL24, card_no); }
    void Direction(std::int32_t h, int p) { d.QAPIExtSpecial(d.context, h, QLIB_JOB_DIRECTION, p, 0); }
    std::uint32_t Read(std::int32_t h) { return d.QAPIExtReadDI32(d.context, h, 0, 0); }
    void Write(std::int32_t h, std::uint32_t v) { d.QAPIExtWriteDO32(d.context, h, 0, v, 0); }
};

// Zero is the refusal value, so a handle that was given must differ from it. The refusals cover a
// slot already held, a slot past the last (8, as slots end at 7), a foreign card type and an
// absent card.
TEST_F(SimulatedCardsTest, OpenGivesDistinctHandlesAndRefusesWhatCannotOpen) {
    const auto first = Open(0);
    const auto second = Open(7);
    EXPECT_NE(first, 0);
    EXPECT_NE(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(Open(0), 0);   // already open
    EXPECT_EQ(Open(8), 0);   // no such card
    EXPECT_EQ(d.QAPIExtOpenCard(d.context, 91, 1), 0);  // another card type
    cards.SetPresent(3, false);
    EXPECT_EQ(Open(3), 0);
    d.QAPIExtCloseCard(d.context, first);
    EXPECT_FALSE(cards.card(0).Open);
    // Slot 0 opens again after the close but under a new number, so a caller that kept the old
    // handle cannot reach the card by accident.
    EXPECT_NE(Open(0), first);
}

// What a read sees on the lines: what drives them. An output card drives its latch; an input
// card drives nothing, so it sees the switches, or with the plug (which joins a line only to
// itself) nothing at all.
struct LineCase {
    const char* Name;
    bool Output;
    bool Loopback;
    std::uint32_t Read;
};

class SimulatedCardLinesTest : public SimulatedCardsTest, public ::testing::WithParamInterface<LineCase> {};

// The write comes before the direction job, so the rows also show that a card still set to input
// takes a word into its latch. Both written values carry 0xFF above bit 23, and those bits must
// not appear in a read, a level or the latch.
TEST_P(SimulatedCardLinesTest, ReadSeesWhatDrivesTheLines) {
    const auto h = Open(2);
    cards.SetLoopback(GetParam().Loopback);
    cards.SetInputs(2, 0xFFABCDEF);
    Write(h, 0xFF123456u);
    if (GetParam().Output) Direction(h, QLIB_DIRECTION_OUTPUT);
    EXPECT_EQ(Read(h), GetParam().Read);
    EXPECT_EQ(cards.LineLevels(2), GetParam().Read);
    // The inputs depend on the plug alone, not on the direction. An output card without the plug
    // therefore reads back its latch, 0x123456, while its input levels are the switches, 0xABCDEF.
    EXPECT_EQ(cards.InputLevels(2), GetParam().Loopback ? 0x123456u : 0xABCDEFu);
    EXPECT_EQ(cards.card(2).Latch, 0x123456u);  // kept, 24 lines, whether driven or not
}

INSTANTIATE_TEST_SUITE_P(Values, SimulatedCardLinesTest,
                         ::testing::Values(LineCase{"InputCardWithPlugSeesItsLatch", false, true, 0x123456},
                                           LineCase{"InputCardWithoutPlugSeesTheSwitches", false, false, 0xABCDEF},
                                           LineCase{"OutputCardWithPlugReadsBackItsLatch", true, true, 0x123456},
                                           LineCase{"OutputCardWithoutPlugReadsBackItsLatch", true, false, 0x123456}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Turns one card from input to output and back with the plug off. The latch is written once at the
// start, so the 0xC0FFEE read as output proves it was kept, and the final check proves that going
// back to input does not clear it.
TEST_F(SimulatedCardsTest, InputCardKeepsItsLatchUntilItDrivesIt) {
    cards.SetLoopback(false);
    const auto h = Open(2);
    Write(h, 0x00C0FFEEu);
    EXPECT_FALSE(cards.card(2).Output);
    EXPECT_EQ(Read(h), 0u);  // no plug, no switch on: the latch reaches no line it reads
    Direction(h, QLIB_DIRECTION_OUTPUT);
    EXPECT_EQ(Read(h), 0xC0FFEEu);
    Direction(h, 3);  // not a direction: ignored
    EXPECT_TRUE(cards.card(2).Output);
    Direction(h, QLIB_DIRECTION_INPUT);
    EXPECT_EQ(Read(h), 0u);
    EXPECT_EQ(cards.card(2).Latch, 0xC0FFEEu);
}

// The word a test writes reaches the inputs through the plug, which is what the plug is for.
TEST_F(SimulatedCardsTest, PlugCarriesTheLatchToTheInputs) {
    const auto h = Open(2);
    Direction(h, QLIB_DIRECTION_OUTPUT);
    Write(h, 0x00A55Au);
    cards.SetInputs(2, 0x000001u);  // the switches do not count while the plug is on
    EXPECT_EQ(cards.InputLevels(2), 0x00A55Au);
    // Turning the card to input does not take the word away while the plug is on. Only pulling the
    // plug lets the switch setting made earlier, 0x000001, come through, so that setting was
    // stored and not dropped.
    Direction(h, QLIB_DIRECTION_INPUT);
    EXPECT_EQ(Read(h), 0x00A55Au);
    cards.SetLoopback(false);
    EXPECT_EQ(Read(h), 0x000001u);
    EXPECT_EQ(cards.InputLevels(2), 0x000001u);
}

// Follows one handle through a power loss: the unplug clears output, latch and switches but leaves
// the slot held; plugging in again does not revive the handle; only a close frees the slot for a
// new one.
TEST_F(SimulatedCardsTest, UnpluggingIsAPowerLossThatKillsTheOpenHandle) {
    cards.SetLoopback(false);
    const auto h = Open(1);
    Direction(h, QLIB_DIRECTION_OUTPUT);
    Write(h, 5);
    cards.SetInputs(1, 3);
    cards.SetPresent(1, false);
    // A copy taken right after the unplug, so the checks below describe that one moment.
    TSimulatedCards::Card lost = cards.card(1);
    EXPECT_FALSE(lost.Present);
    EXPECT_TRUE(lost.Open);  // the program still holds it
    EXPECT_EQ(lost.Handle, h);
    EXPECT_TRUE(lost.Dead);
    EXPECT_FALSE(lost.Output);
    EXPECT_EQ(lost.Latch, 0u);
    EXPECT_EQ(lost.Inputs, 0u);
    EXPECT_EQ(Read(h), 0u);
    cards.SetInputs(1, 7);  // no card, no switches to set
    EXPECT_EQ(cards.card(1).Inputs, 0u);

    cards.SetPresent(1, true);
    cards.SetInputs(1, 0x42);
    // Both calls on the dead handle must leave the returned card untouched. Latch and direction
    // are looked at as well as the read, since a read of 0 alone would not show that the write had
    // got through.
    Write(h, 9);
    Direction(h, QLIB_DIRECTION_OUTPUT);
    EXPECT_EQ(Read(h), 0u);  // dead, though the card is back and its switches are set
    EXPECT_EQ(cards.card(1).Latch, 0u);
    EXPECT_FALSE(cards.card(1).Output);
    EXPECT_TRUE(cards.card(1).Dead);
    EXPECT_EQ(Open(1), 0);  // still held

    // Closing works on a dead handle and clears both Open and Dead. Without this step the slot
    // would stay held and the next open would give 0.
    d.QAPIExtCloseCard(d.context, h);
    EXPECT_FALSE(cards.card(1).Open);
    EXPECT_FALSE(cards.card(1).Dead);
    const auto fresh = Open(1);
    ASSERT_NE(fresh, 0);
    EXPECT_NE(fresh, h);
    // The switches set while the handle was dead belong to the card, so the new handle sees 0x42.
    // The latch is still 0 from the power loss, and the plug is off.
    EXPECT_EQ(Read(fresh), 0x42u);
    Direction(fresh, QLIB_DIRECTION_OUTPUT);
    Write(fresh, 9);
    EXPECT_EQ(Read(fresh), 9u);
    EXPECT_EQ(Read(h), 0u);  // the old handle stays gone
}

// Dead marks a held handle, so a card that was closed when it lost power must not get the mark, or
// the next open would start out dead. Output and latch are reset all the same.
TEST_F(SimulatedCardsTest, UnpluggingAClosedCardResetsItWithoutAHandleToKill) {
    const auto h = Open(4);
    Direction(h, QLIB_DIRECTION_OUTPUT);
    Write(h, 0x77);
    d.QAPIExtCloseCard(d.context, h);
    cards.SetPresent(4, false);
    EXPECT_EQ(Open(4), 0);
    cards.SetPresent(4, true);
    EXPECT_FALSE(cards.card(4).Dead);
    const auto again = Open(4);
    ASSERT_NE(again, 0);
    EXPECT_FALSE(cards.card(4).Output);
    EXPECT_EQ(cards.card(4).Latch, 0u);
}

// The panel's handler reads the cards back, and may change them, from inside the call.
TEST_F(SimulatedCardsTest, ChangeHandlerMayCallBackIntoTheCards) {
    int calls = 0;
    cards.SetChangeHandler([&] {
        ++calls;
        // The test on Loopback() is what ends the recursion. The open calls the handler once, it
        // turns the plug off, that change calls it again, and now the condition is false: two
        // calls in all. A lock held by the cards across the handler, if not recursive, would hang
        // here.
        if (cards.card(0).Open && cards.Loopback()) cards.SetLoopback(false);
    });
    const auto h = Open(0);
    EXPECT_EQ(calls, 2);  // the open, and the change the handler made
    EXPECT_FALSE(cards.Loopback());
    // An empty handler switches the notice off, so the close that follows must leave the count at
    // 2.
    cards.SetChangeHandler({});
    d.QAPIExtCloseCard(d.context, h);
    EXPECT_EQ(calls, 2);
}

// A second thread turns the switches while this one polls, as a command-line test does.
TEST_F(SimulatedCardsTest, InputsChangedFromAnotherThreadWhileReading) {
    constexpr int kChanges = 20000;
    // The two words are complements over the 24 lines, so a read that mixed bits of an old and a
    // new setting would match neither and be counted as unexpected.
    constexpr std::uint32_t kOne = 0x0F0F0F, kOther = 0xF0F0F0;
    cards.SetLoopback(false);
    const auto h = Open(0);
    // Atomic because changes are made on both threads, by SetInputs on one and Write on the other.
    // The handler is set after the open, so the open is not in the count.
    std::atomic<int> handled{0};
    cards.SetChangeHandler([&] {
        (void)cards.card(0);
        ++handled;
    });
    std::thread switches([&] {
        for (int i = 0; i < kChanges; ++i) cards.SetInputs(0, i % 2 == 0 ? kOne : kOther);
    });
    int unexpected = 0;
    for (int i = 0; i < kChanges; ++i) {
        const std::uint32_t word = Read(h);
        // Zero is allowed because the first reads may come before the other thread has set any
        // switches.
        if (word != 0 && word != kOne && word != kOther) ++unexpected;
        // The card is an input without the plug, so these writes reach the latch but must not show
        // in the words read. They are there to make changes from this thread at the same time.
        if (i % 100 == 0) Write(h, static_cast<std::uint32_t>(i));
    }
    // Joined before the handler is removed and the count is read, so that no change is still under
    // way.
    switches.join();
    cards.SetChangeHandler({});
    EXPECT_EQ(unexpected, 0);
    // Each of the 20000 switch settings and each of the 200 writes calls the handler once, 20200
    // in all; reads do not call it. The first write, of 0 over a latch of 0, counts too. The last
    // setting has an odd index, hence kOther in the final read.
    EXPECT_EQ(handled.load(), kChanges + kChanges / 100);
    EXPECT_EQ(Read(h), kOther);
}

TEST_F(SimulatedCardsTest, ClosedHandleReadsZero) {
    const auto h = Open(1);
    // With the plug on, as it is from the start, an open handle would read this 5 back, so the 0
    // below can only come from the close.
    Write(h, 5);
    d.QAPIExtCloseCard(d.context, h);
    EXPECT_EQ(Read(h), 0u);
}

// One ZODA_SIM_CARDS text without faults, the cards it selects and whether it draws a complaint.
// Setting may be null, which stands for the variable not being set.
struct SettingCase {
    const char* Setting;
    std::string Present;  // '1' per answering card, slot 0 first
    bool Complains;
};

class SimulatedCardsSettingTest : public ::testing::TestWithParam<SettingCase> {};

// Turns the result into a string of digits, so that a failure shows at once which slots differ.
TEST_P(SimulatedCardsSettingTest, ChoosesTheAnsweringCards) {
    std::ostringstream errors;
    const auto present = ParseSimulatedCards(GetParam().Setting, errors);
    std::string shown;
    for (bool p : present) shown += p ? '1' : '0';
    EXPECT_EQ(shown, GetParam().Present);
    EXPECT_EQ(!errors.str().empty(), GetParam().Complains) << errors.str();
}

// Card numbers in the text start at 1, so "2,6" gives 01000100. A text that is not understood
// selects all eight cards and complains; it is not used in part, so "2," does not select card 2,
// and "12" is not read as cards 1 and 2.
INSTANTIATE_TEST_SUITE_P(Values, SimulatedCardsSettingTest,
                         ::testing::Values(SettingCase{nullptr, "11111111", false}, SettingCase{"", "11111111", false},
                                           SettingCase{"all", "11111111", false}, SettingCase{"none", "00000000", false},
                                           SettingCase{"2,6", "01000100", false}, SettingCase{"8", "00000001", false},
                                           SettingCase{"0", "11111111", true}, SettingCase{"9", "11111111", true},
                                           SettingCase{"2,,6", "11111111", true}, SettingCase{"2,", "11111111", true},
                                           SettingCase{"two", "11111111", true}, SettingCase{"12", "11111111", true}),
                         [](const auto& info) {
                             // A null setting has no characters to walk through, so it gets its
                             // name first.
                             if (info.param.Setting == nullptr) return std::string("Unset");
                             std::string name = "Text";
                             for (const char* p = info.param.Setting; *p; ++p) {
                                 // Test names may hold only letters, digits and underscores, so
                                 // "2,6" becomes Text2_6_4. The index at the end keeps names apart
                                 // when different texts reduce to the same one.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? std::string(1, *p) : "_";
                             }
                             return name + "_" + std::to_string(info.index);
                         });

// ---- Line faults ---------------------------------------------------------------------------

using TKind = TSimulatedLineFault::TKind;

struct PlacedFault {
    int Line;
    TSimulatedLineFault Fault;
};

// One card's faults, the word written and the word that must come back. Faults are applied in the
// order listed, so a later one on the same line replaces the earlier.
struct FaultCase {
    const char* Reason;
    std::vector<PlacedFault> Faults;
    bool Output;           // read back as output, else read as input through the plug
    std::uint32_t Written;
    std::uint32_t Read;
};

// GoogleTest finds this by argument type and prints the reason for a failed row instead of the
// bytes of the struct.
void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.Reason; }

class SimulatedLineFaultTest : public SimulatedCardsTest, public ::testing::WithParamInterface<FaultCase> {};

// Faults sit on the lines, so the read through the plug and the read-back of an output card
// both see them.
TEST_P(SimulatedLineFaultTest, ReadSeesTheFaultyLines) {
    const FaultCase& row = GetParam();
    for (const PlacedFault& placed : row.Faults) cards.SetLineFault(3, placed.Line, placed.Fault);
    const auto h = Open(3);
    // The word is written as output in both kinds of row. Where the row asks for it, the card is
    // then turned to input and the same word comes back through the plug.
    Direction(h, QLIB_DIRECTION_OUTPUT);
    Write(h, row.Written);
    if (!row.Output) Direction(h, QLIB_DIRECTION_INPUT);
    EXPECT_EQ(Read(h), row.Read);
    EXPECT_EQ(cards.LineLevels(3), row.Read);
    // A fault changes what the lines show, never the latch, so the written word must survive there
    // unchanged.
    EXPECT_EQ(cards.card(3).Latch, row.Written & TSimulatedCards::kLineMask) << "the latch holds what was written";
}

const TSimulatedLineFault kStuck0{TKind::StuckAt0}, kStuck1{TKind::StuckAt1};
TSimulatedLineFault Tied(int other) { return {TKind::TiedTo, other}; }

const FaultCase kFaultRows[] = {
    {"stuck at 0 reads 0 where 1 is written", {{5, kStuck0}}, false, 0xFFFFFF, 0xFFFFDF},
    {"stuck at 1 reads 1 where 0 is written", {{7, kStuck1}}, false, 0x000000, 0x000080},
    {"a stuck line on an output card reads back stuck", {{0, kStuck0}}, true, 0x000001, 0x000000},
    {"tied lines both read 0 when one is driven low", {{3, Tied(4)}}, false, 0x000008, 0x000000},
    {"tied lines read 1 when both are driven high", {{3, Tied(4)}}, false, 0x000018, 0x000018},
    {"tied lines leave the other lines alone", {{3, Tied(4)}}, false, 0xFFFFF7, 0xFFFFE7},
    {"a tie across the word", {{0, Tied(23)}}, true, 0x800000, 0x000000},
    {"two faults on one card", {{5, kStuck0}, {7, kStuck1}}, false, 0x000020, 0x000080},
    {"a fault of None clears the line", {{5, kStuck0}, {5, {}}}, false, 0x000020, 0x000020},
};

INSTANTIATE_TEST_SUITE_P(Rows, SimulatedLineFaultTest, ::testing::ValuesIn(kFaultRows),
                         NamedByReason<&FaultCase::Reason>());

TEST_F(SimulatedCardsTest, ATieIsSetOnBothLinesAndUndoneByAFaultOnEither) {
    cards.SetLineFault(1, 3, Tied(4));
    EXPECT_EQ(cards.LineFault(1, 3), Tied(4));
    EXPECT_EQ(cards.LineFault(1, 4), Tied(3));
    cards.SetLineFault(1, 4, kStuck1);  // the short is gone, line 4 now stuck
    EXPECT_EQ(cards.LineFault(1, 3), TSimulatedLineFault{});
    EXPECT_EQ(cards.LineFault(1, 4), kStuck1);
    cards.SetLineFault(1, 5, Tied(5));   // a line is not tied to itself
    cards.SetLineFault(1, 24, kStuck0);  // no such line
    cards.SetLineFault(1, 6, Tied(24));
    EXPECT_EQ(cards.LineFault(1, 5), TSimulatedLineFault{});
    EXPECT_EQ(cards.LineFault(1, 6), TSimulatedLineFault{});
    EXPECT_EQ(cards.LineFault(1, 24), TSimulatedLineFault{});
    cards.ClearLineFaults(1);
    EXPECT_EQ(cards.LineFault(1, 4), TSimulatedLineFault{});
    EXPECT_EQ(cards.LineFault(2, 4), TSimulatedLineFault{}) << "faults are per card";
}

// A fault is on the card (a broken driver, a short on the plug), not in its power-up state.
TEST_F(SimulatedCardsTest, FaultsOutlastUnplugging) {
    cards.SetLineFault(0, 2, kStuck1);
    cards.SetPresent(0, false);
    cards.SetPresent(0, true);
    const auto h = Open(0);
    EXPECT_EQ(Read(h), 0x000004u);
}

// What the line test and the hosts ask before trusting a read.
TEST_F(SimulatedCardsTest, HandleLostSaysWhenAHeldHandleNoLongerReachesItsCard) {
    const auto h = Open(6);
    EXPECT_FALSE(cards.HandleLost(h));
    // The entry in the table may be null, as HandleDirection is for these cards, so it is checked
    // before it is called. Through the table the answer is an integer, nonzero for lost.
    ASSERT_NE(d.HandleLost, nullptr);
    EXPECT_EQ(d.HandleLost(d.context, h), 0);
    cards.SetPresent(6, false);
    EXPECT_TRUE(cards.HandleLost(h));
    cards.SetPresent(6, true);
    EXPECT_TRUE(cards.HandleLost(h)) << "a handle that outlived a power loss stays dead";
    EXPECT_NE(d.HandleLost(d.context, h), 0);
    d.QAPIExtCloseCard(d.context, h);
    EXPECT_TRUE(cards.HandleLost(h)) << "a closed handle reaches nothing";
    const auto fresh = Open(6);
    EXPECT_FALSE(cards.HandleLost(fresh));
    EXPECT_TRUE(cards.HandleLost(0));
    // Asked before slot 2 is opened below, since that open might be given this very number.
    EXPECT_TRUE(cards.HandleLost(fresh + 1)) << "a handle never given reaches nothing";
    const auto other = Open(2);
    cards.SetPresent(2, false);
    EXPECT_TRUE(cards.HandleLost(other));
    EXPECT_FALSE(cards.HandleLost(fresh)) << "another card's power loss leaves this handle live";
}

// ---- how the last call went ----------------------------------------------------------------

struct OutcomeRow {
    const char* Reason;
    // Made after card 3 (slot 2) was opened with handle `h`; the last call is the one looked at.
    std::function<void(SimulatedCardsTest&, std::int32_t h)> Calls;
    std::int32_t Code;
    // The exact text, empty when the call was done.
    const char* Why;
};

// The calls take slots and the reasons name cards, so a refused Open(4) speaks of card 5. Several
// rows make a refused call first and a good one after it: the good one must wipe the old reason,
// as the close of a dead handle does. HandleLost is only a question and must not replace the
// outcome.
const OutcomeRow kOutcomeRows[] = {
    {"open of a card that is not plugged in",
     [](SimulatedCardsTest& t, std::int32_t) {
         t.cards.SetPresent(4, false);
         t.Open(4);
     },
     QLIB_CALL_REFUSED, "card 5 is not plugged in"},
    {"open of a card open already", [](SimulatedCardsTest& t, std::int32_t) { t.Open(2); }, QLIB_CALL_REFUSED,
     "card 3 is already open"},
    {"open of another card type",
     [](SimulatedCardsTest& t, std::int32_t) { t.d.QAPIExtOpenCard(t.d.context, 91, 1); }, QLIB_CALL_REFUSED,
     "card type 91 is not the ZODA-TTL24's (92)"},
    {"open past card eight", [](SimulatedCardsTest& t, std::int32_t) { t.Open(8); }, QLIB_CALL_REFUSED,
     "no card 9 (cards are 1 to 8)"},
    {"open that gives a handle", [](SimulatedCardsTest& t, std::int32_t) { t.Open(4); }, QLIB_CALL_DONE, ""},
    {"write on a handle an unplug made dead",
     [](SimulatedCardsTest& t, std::int32_t h) {
         t.cards.SetPresent(2, false);
         t.Write(h, 1);
     },
     QLIB_CALL_REFUSED, "card 3 was unplugged"},
    {"read on a handle that outlived the card being plugged in again",
     [](SimulatedCardsTest& t, std::int32_t h) {
         t.cards.SetPresent(2, false);
         t.cards.SetPresent(2, true);
         t.Read(h);
     },
     QLIB_CALL_REFUSED, "card 3 was unplugged"},
    {"direction job on a dead handle",
     [](SimulatedCardsTest& t, std::int32_t h) {
         t.cards.SetPresent(2, false);
         t.Direction(h, QLIB_DIRECTION_OUTPUT);
     },
     QLIB_CALL_REFUSED, "card 3 was unplugged"},
    {"close of a dead handle",
     [](SimulatedCardsTest& t, std::int32_t h) {
         t.cards.SetPresent(2, false);
         t.Write(h, 1);
         t.d.QAPIExtCloseCard(t.d.context, h);
     },
     QLIB_CALL_DONE, ""},
    {"HandleLost leaves the outcome of the call before",
     [](SimulatedCardsTest& t, std::int32_t h) {
         t.cards.SetPresent(2, false);
         t.Write(h, 1);
         t.cards.HandleLost(h);
     },
     QLIB_CALL_REFUSED, "card 3 was unplugged"},
    {"write read and direction on a live handle",
     [](SimulatedCardsTest& t, std::int32_t h) {
         t.cards.SetPresent(4, false);
         t.Open(4);
         t.Direction(h, QLIB_DIRECTION_OUTPUT);
         t.Write(h, 1);
         t.Read(h);
     },
     QLIB_CALL_DONE, ""},
};

class SimulatedCardsOutcomeTest : public SimulatedCardsTest, public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(SimulatedCardsOutcomeTest, SaysWhyACallWasRefused) {
    const OutcomeRow& row = GetParam();
    const std::int32_t h = Open(2);
    ASSERT_NE(h, 0);
    row.Calls(*this, h);
    ASSERT_NE(d.LastCallOutcome, nullptr);
    char reason[64];
    // Filled with a character other than zero, so the rows that expect an empty reason pass only
    // if the driver writes the terminator itself.
    std::memset(reason, 'x', sizeof reason);
    EXPECT_EQ(d.LastCallOutcome(d.context, reason, sizeof reason), row.Code);
    EXPECT_STREQ(reason, row.Why);
}

INSTANTIATE_TEST_SUITE_P(Rows, SimulatedCardsOutcomeTest, ::testing::ValuesIn(kOutcomeRows),
                         NamedByReason<&OutcomeRow::Reason>());

// Like the maker's library, the cards cannot tell their direction.
TEST_F(SimulatedCardsTest, OffersNoDirectionQuery) { EXPECT_EQ(d.HandleDirection, nullptr); }

// Seven bytes hold six characters and the terminator, so "card 3 is not plugged in" is cut to
// "card 3". Asking again with no buffer still gives the code, so asking does not use the outcome
// up.
TEST_F(SimulatedCardsTest, TheReasonIsCutToTheRoomGiven) {
    cards.SetPresent(2, false);
    Open(2);
    char reason[7];
    EXPECT_EQ(cards.LastCallOutcome(reason, sizeof reason), QLIB_CALL_REFUSED);
    EXPECT_STREQ(reason, "card 3");
    EXPECT_EQ(cards.LastCallOutcome(nullptr, 0), QLIB_CALL_REFUSED);
}

// The controller's per-card face carries the reason to the host's line.
TEST_F(SimulatedCardsTest, ControllerTellsWhyACardIsNotThere) {
    ScriptedApplication app;
    cards.SetPresent(2, false);
    TVantrel c(nullptr, d);
    // OpenCard takes the card number, 3, for the slot 2 pulled above. The refusal has to arrive as
    // a result and not as a message box, which the check below confirms.
    EXPECT_EQ(DescribeCardResult(c.OpenCard(3), 3, "open"), "card 3 did not answer: card 3 is not plugged in");
    EXPECT_TRUE(app.Boxes().empty());
}

// ---- ZODA_SIM_CARDS with faults -------------------------------------------------------------

std::string FaultsText(const std::vector<TSimulatedCardsSetting::TFault>& faults) {
    std::string text;
    for (const auto& fault : faults) {
        if (!text.empty()) text += ' ';
        text += std::to_string(fault.Slot + 1) + ":" + std::to_string(fault.Line);
        switch (fault.Fault.Kind) {
        case TKind::StuckAt0: text += "=0"; break;
        case TKind::StuckAt1: text += "=1"; break;
        case TKind::TiedTo: text += "-" + std::to_string(fault.Fault.OtherLine); break;
        // No row expects this mark, so a fault of None in the parsed list fails the comparison.
        case TKind::None: text += "?"; break;
        }
    }
    return text;
}

struct FaultSettingCase {
    const char* Reason;
    const char* Setting;
    std::string Present;  // '1' per answering card, slot 0 first
    std::string Faults;   // as FaultsText writes them
    int Complaints = 0;   // lines on the error stream
    std::string Says = {};  // what the first complaint says
};

void PrintTo(const FaultSettingCase& row, std::ostream* out) { *out << row.Reason; }

class SimulatedCardsFaultSettingTest : public ::testing::TestWithParam<FaultSettingCase> {};

TEST_P(SimulatedCardsFaultSettingTest, ReadsTheCardsAndTheirFaults) {
    const FaultSettingCase& row = GetParam();
    std::ostringstream errors;
    const TSimulatedCardsSetting setting = ParseSimulatedCardsSetting(row.Setting, errors);
    std::string shown;
    for (bool p : setting.Present) shown += p ? '1' : '0';
    EXPECT_EQ(shown, row.Present);
    EXPECT_EQ(FaultsText(setting.Faults), row.Faults);
    const std::string complaints = errors.str();
    // Each complaint ends with a line break, so the breaks count the complaints.
    EXPECT_EQ(std::count(complaints.begin(), complaints.end(), '\n'), row.Complaints) << complaints;
    // An empty Says is found in any text; for rows without complaints the count above does the
    // checking.
    EXPECT_THAT(complaints, ::testing::HasSubstr(row.Says));
    if (row.Complaints > 0) {
        EXPECT_THAT(complaints, ::testing::StartsWith(std::string("ZODA_SIM_CARDS=\"") + row.Setting + "\" "));
        EXPECT_THAT(complaints, ::testing::Not(::testing::HasSubstr("answer\n"))) << "the consequence is the host's to say";
    }
}

// Has to stay above the table: both are set up at program start in the order they are defined, and
// the rows copy this string.
const std::string kAll = "11111111";
const FaultSettingCase kFaultSettingRows[] = {
    {"cards then faults of every kind", "2,6;2:5=0,2:7=1,2:3-4", "01000100", "2:5=0 2:7=1 2:3-4"},
    {"faults alone on all eight cards", ";1:0=1,8:23-0", kAll, "1:0=1 8:23-0"},
    {"all named before the faults", "all;4:12=0", kAll, "4:12=0"},
    {"two cards with faults", "1,2;1:1=1,2:1=1", "11000000", "1:1=1 2:1=1"},
    {"no faults after the semicolon", "2;", kAll, "", 1, "the fault \"\" does not start with a card number"},
    {"a line beyond 23", "2;2:24=0", kAll, "", 1, "the fault \"2:24=0\" names no line 0 to 23"},
    {"a level that is neither 0 nor 1", "2;2:5=2", kAll, "", 1, "sets a line to neither 0 nor 1"},
    {"a line tied to itself", "2;2:5-5", kAll, "", 1, "ties a line to itself"},
    {"a tie to no line", "2;2:5-x", kAll, "", 1, "ties a line to no line 0 to 23"},
    {"a fault without a card", "2;5=0", kAll, "", 1, "does not start with a card number 1 to 8"},
    {"a fault on a card that does not answer", "2;3:1=0", kAll, "", 1, "is on card 3, which does not answer"},
    {"no card answers to carry a fault", "none;1:0=0", kAll, "", 1, "is on card 1, which does not answer"},
    {"two faults on one line", "2;2:5=0,2:5=1", kAll, "", 1, "gives line 5 of card 2 a second fault"},
    {"a tie onto a faulty line", "2;2:4=1,2:3-4", kAll, "", 1, "gives line 4 of card 2 a second fault"},
    {"each bad fault its own line", "2;2:5=2,2:1=0,9:1=1", kAll, "", 2, "\"2:5=2\""},
    {"a bad card list before good faults", "9;2:1=0", kAll, "", 1, "is not understood (expected card numbers"},
};

INSTANTIATE_TEST_SUITE_P(Rows, SimulatedCardsFaultSettingTest, ::testing::ValuesIn(kFaultSettingRows),
                         NamedByReason<&FaultSettingCase::Reason>());

// What the binding does with a setting: plugs, pulls and faults the cards.
TEST_F(SimulatedCardsTest, ASettingIsAppliedToTheCards) {
    cards.SetLineFault(0, 9, kStuck1);  // an earlier fault that the setting does not name goes
    std::ostringstream errors;
    ParseSimulatedCardsSetting("1,3;3:2=1,3:4-5", errors).ApplyTo(cards);
    // Checked first because a rejected setting would still be applied, as eight cards without
    // faults, and the checks below would then fail for a misleading reason.
    ASSERT_EQ(errors.str(), "");
    EXPECT_TRUE(cards.card(0).Present);
    EXPECT_FALSE(cards.card(1).Present);
    EXPECT_TRUE(cards.card(2).Present);
    EXPECT_EQ(cards.LineFault(0, 9), TSimulatedLineFault{});
    EXPECT_EQ(cards.LineFault(2, 2), kStuck1);
    EXPECT_EQ(cards.LineFault(2, 5), Tied(4));
}

// The controller against the simulated cards, as the program runs without hardware.
TEST_F(SimulatedCardsTest, ControllerOpensWritesAndReadsBack) {
    ScriptedApplication app;
    // Leaves slots 1 and 5, which are cards 2 and 6 to the controller.
    for (int slot : {0, 2, 3, 4, 6, 7}) cards.SetPresent(slot, false);
    {
        // Lives in an inner block so that its destructor has run before the last two checks, which
        // expect both cards closed.
        TVantrel c(nullptr, d);
        c.SetUSBportactive(true);
        EXPECT_EQ(c.USBportAddr(), 6);
        // Asking again while a port is active moves on to another card that answers, here from 6
        // to 2, so the write below goes to card 2, slot 1.
        c.SetUSBportactive(true);
        EXPECT_EQ(c.USBportAddr(), 2);
        c.SetUSBPortCMD(TQUSBcommand::output);
        c.USBportWrite(0xA5A5A5u);
        EXPECT_EQ(c.USBportRead(), 0xA5A5A5u);
        EXPECT_TRUE(cards.card(1).Output);
        EXPECT_TRUE(app.Boxes().empty());
    }
    EXPECT_FALSE(cards.card(1).Open);
    EXPECT_FALSE(cards.card(5).Open);
}

}  // namespace
}  // namespace zoda::testing
