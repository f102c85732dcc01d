#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include "testapp/simulator_panel/simulator_panel.h"

namespace zoda {
namespace {

class SimulatorPanelTest : public ::testing::Test {
protected:
    TSimulatedCards cards;
    TSimulatorPanel panel{cards};
    const TQLibDriver& d = cards.Driver();

    void Settle() { QApplication::processEvents(); }
    // Clicks the switch of `line` in the input row of `slot`.
    void ToggleInput(int slot, int line) {
        TLineRow* row = panel.Inputs(slot);
        for (int x = 0; x < row->width(); ++x) {
            if (row->LineAt({x, 2}) == line) {
                QTest::mouseClick(row, Qt::LeftButton, {}, {x + 1, 3});
                return;
            }
        }
        FAIL() << "no cell for line " << line;
    }
};

TEST_F(SimulatorPanelTest, ShowsWhatTheDriverCallsDid) {
    const auto handle = d.QAPIExtOpenCard(d.context, QLIB_CARD_TYPE_ZODA_TTL24, 2);
    d.QAPIExtSpecial(d.context, handle, QLIB_JOB_DIRECTION, QLIB_DIRECTION_OUTPUT, 0);
    d.QAPIExtWriteDO32(d.context, handle, 0, 0x800001, 0);
    Settle();
    EXPECT_EQ(panel.StateLabel(2)->text(), "offen, Ausgang");
    EXPECT_EQ(panel.Outputs(2)->Levels(), 0x800001u);
    EXPECT_EQ(panel.Inputs(2)->Levels(), 0x800001u);  // the loopback plug
    EXPECT_EQ(panel.StateLabel(1)->text(), "zu");
}

TEST_F(SimulatorPanelTest, UnpluggingACardMakesItRefuseToOpen) {
    panel.PlugBox(4)->click();
    EXPECT_FALSE(cards.card(4).Present);
    EXPECT_EQ(d.QAPIExtOpenCard(d.context, QLIB_CARD_TYPE_ZODA_TTL24, 4), 0);
    Settle();
    EXPECT_EQ(panel.StateLabel(4)->text(), "fehlt");
}

TEST_F(SimulatorPanelTest, InputSwitchesWorkOnlyWithoutTheLoopbackPlug) {
    const auto handle = d.QAPIExtOpenCard(d.context, QLIB_CARD_TYPE_ZODA_TTL24, 0);
    ToggleInput(0, 3);
    EXPECT_EQ(cards.card(0).Inputs, 0u);
    panel.LoopbackBox()->click();
    Settle();
    ToggleInput(0, 3);
    ToggleInput(0, 23);
    EXPECT_EQ(d.QAPIExtReadDI32(d.context, handle, 0, 0), 0x800008u);
}

}  // namespace
}  // namespace zoda
