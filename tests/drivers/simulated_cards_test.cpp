#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <sstream>
#include <thread>

#include "tests/support/scoped_driver.h"
#include "controller/vantrel.h"
#include "drivers/simulated_cards.h"
#include "tests/support/scripted_application.h"

namespace zoda::testing {
namespace {

class SimulatedCardsTest : public ::testing::Test {
protected:
    TSimulatedCards cards;
    const TQLibDriver& d = cards.Driver();
    std::int32_t Open(int card_no) { return d.QAPIExtOpenCard(d.context, QLIB_CARD_TYPE_ZODA_TTL24, card_no); }
    void Direction(std::int32_t h, int p) { d.QAPIExtSpecial(d.context, h, QLIB_JOB_DIRECTION, p, 0); }
    std::uint32_t Read(std::int32_t h) { return d.QAPIExtReadDI32(d.context, h, 0, 0); }
    void Write(std::int32_t h, std::uint32_t v) { d.QAPIExtWriteDO32(d.context, h, 0, v, 0); }
};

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

TEST_P(SimulatedCardLinesTest, ReadSeesWhatDrivesTheLines) {
    const auto h = Open(2);
    cards.SetLoopback(GetParam().Loopback);
    cards.SetInputs(2, 0xFFABCDEF);
    Write(h, 0xFF123456u);
    if (GetParam().Output) Direction(h, QLIB_DIRECTION_OUTPUT);
    EXPECT_EQ(Read(h), GetParam().Read);
    EXPECT_EQ(cards.LineLevels(2), GetParam().Read);
    EXPECT_EQ(cards.InputLevels(2), GetParam().Loopback ? 0x123456u : 0xABCDEFu);
    EXPECT_EQ(cards.card(2).Latch, 0x123456u);  // kept, 24 lines, whether driven or not
}

INSTANTIATE_TEST_SUITE_P(Values, SimulatedCardLinesTest,
                         ::testing::Values(LineCase{"InputCardWithPlugSeesItsLatch", false, true, 0x123456},
                                           LineCase{"InputCardWithoutPlugSeesTheSwitches", false, false, 0xABCDEF},
                                           LineCase{"OutputCardWithPlugReadsBackItsLatch", true, true, 0x123456},
                                           LineCase{"OutputCardWithoutPlugReadsBackItsLatch", true, false, 0x123456}),
                         [](const auto& info) { return std::string(info.param.Name); });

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
    Direction(h, QLIB_DIRECTION_INPUT);
    EXPECT_EQ(Read(h), 0x00A55Au);
    cards.SetLoopback(false);
    EXPECT_EQ(Read(h), 0x000001u);
    EXPECT_EQ(cards.InputLevels(2), 0x000001u);
}

TEST_F(SimulatedCardsTest, UnpluggingIsAPowerLossThatKillsTheOpenHandle) {
    cards.SetLoopback(false);
    const auto h = Open(1);
    Direction(h, QLIB_DIRECTION_OUTPUT);
    Write(h, 5);
    cards.SetInputs(1, 3);
    cards.SetPresent(1, false);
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
    Write(h, 9);
    Direction(h, QLIB_DIRECTION_OUTPUT);
    EXPECT_EQ(Read(h), 0u);  // dead, though the card is back and its switches are set
    EXPECT_EQ(cards.card(1).Latch, 0u);
    EXPECT_FALSE(cards.card(1).Output);
    EXPECT_TRUE(cards.card(1).Dead);
    EXPECT_EQ(Open(1), 0);  // still held

    d.QAPIExtCloseCard(d.context, h);
    EXPECT_FALSE(cards.card(1).Open);
    EXPECT_FALSE(cards.card(1).Dead);
    const auto fresh = Open(1);
    ASSERT_NE(fresh, 0);
    EXPECT_NE(fresh, h);
    EXPECT_EQ(Read(fresh), 0x42u);
    Direction(fresh, QLIB_DIRECTION_OUTPUT);
    Write(fresh, 9);
    EXPECT_EQ(Read(fresh), 9u);
    EXPECT_EQ(Read(h), 0u);  // the old handle stays gone
}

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
        if (cards.card(0).Open && cards.Loopback()) cards.SetLoopback(false);
    });
    const auto h = Open(0);
    EXPECT_EQ(calls, 2);  // the open, and the change the handler made
    EXPECT_FALSE(cards.Loopback());
    cards.SetChangeHandler({});
    d.QAPIExtCloseCard(d.context, h);
    EXPECT_EQ(calls, 2);
}

// A second thread turns the switches while this one polls, as a command-line test does.
TEST_F(SimulatedCardsTest, InputsChangedFromAnotherThreadWhileReading) {
    constexpr int kChanges = 20000;
    constexpr std::uint32_t kOne = 0x0F0F0F, kOther = 0xF0F0F0;
    cards.SetLoopback(false);
    const auto h = Open(0);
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
        if (word != 0 && word != kOne && word != kOther) ++unexpected;
        if (i % 100 == 0) Write(h, static_cast<std::uint32_t>(i));
    }
    switches.join();
    cards.SetChangeHandler({});
    EXPECT_EQ(unexpected, 0);
    EXPECT_EQ(handled.load(), kChanges + kChanges / 100);
    EXPECT_EQ(Read(h), kOther);
}

TEST_F(SimulatedCardsTest, ClosedHandleReadsZero) {
    const auto h = Open(1);
    Write(h, 5);
    d.QAPIExtCloseCard(d.context, h);
    EXPECT_EQ(Read(h), 0u);
}

struct SettingCase {
    const char* Setting;
    std::string Present;  // '1' per answering card, slot 0 first
    bool Complains;
};

class SimulatedCardsSettingTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(SimulatedCardsSettingTest, ChoosesTheAnsweringCards) {
    std::ostringstream errors;
    const auto present = ParseSimulatedCards(GetParam().Setting, errors);
    std::string shown;
    for (bool p : present) shown += p ? '1' : '0';
    EXPECT_EQ(shown, GetParam().Present);
    EXPECT_EQ(!errors.str().empty(), GetParam().Complains) << errors.str();
}

INSTANTIATE_TEST_SUITE_P(Values, SimulatedCardsSettingTest,
                         ::testing::Values(SettingCase{nullptr, "11111111", false}, SettingCase{"", "11111111", false},
                                           SettingCase{"all", "11111111", false}, SettingCase{"none", "00000000", false},
                                           SettingCase{"2,6", "01000100", false}, SettingCase{"8", "00000001", false},
                                           SettingCase{"0", "11111111", true}, SettingCase{"9", "11111111", true},
                                           SettingCase{"2,,6", "11111111", true}, SettingCase{"2,", "11111111", true},
                                           SettingCase{"two", "11111111", true}, SettingCase{"12", "11111111", true}),
                         [](const auto& info) {
                             if (info.param.Setting == nullptr) return std::string("Unset");
                             std::string name = "Text";
                             for (const char* p = info.param.Setting; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? std::string(1, *p) : "_";
                             }
                             return name + "_" + std::to_string(info.index);
                         });

// The controller against the simulated cards, as the program runs without hardware.
TEST_F(SimulatedCardsTest, ControllerOpensWritesAndReadsBack) {
    ScriptedApplication app;
    for (int slot : {0, 2, 3, 4, 6, 7}) cards.SetPresent(slot, false);
    {
        TVantrel c(nullptr, d);
        c.SetUSBportactive(true);
        EXPECT_EQ(c.USBportAddr(), 6);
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
