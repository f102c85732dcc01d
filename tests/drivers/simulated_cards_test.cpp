#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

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

TEST_F(SimulatedCardsTest, LoopbackPlugFeedsOutputsBackToInputs) {
    const auto h = Open(2);
    Write(h, 0xFF123456u);
    EXPECT_EQ(Read(h), 0x123456u);  // input card, plug on: inputs follow the latch, 24 lines
    cards.SetLoopback(false);
    cards.SetInputs(2, 0xABCDEF);
    EXPECT_EQ(Read(h), 0xABCDEFu);
    Direction(h, QLIB_DIRECTION_OUTPUT);
    EXPECT_EQ(Read(h), 0x123456u);  // output card: read-back of the latch
    Direction(h, 3);                 // not a direction: ignored
    EXPECT_TRUE(cards.card(2).Output);
}

TEST_F(SimulatedCardsTest, CardUnpluggedWhileOpenReadsZeroAndIgnoresWrites) {
    const auto h = Open(1);
    Write(h, 5);
    cards.SetPresent(1, false);
    EXPECT_EQ(Read(h), 0u);
    Write(h, 9);
    cards.SetPresent(1, true);
    EXPECT_EQ(Read(h), 5u);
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
    ScopedDriver bound(d);
    for (int slot : {0, 2, 3, 4, 6, 7}) cards.SetPresent(slot, false);
    {
        TVantrel c(nullptr);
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
