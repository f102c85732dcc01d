/*
 * Checks how open and close requests travel through the controller to a scripted driver, comparing
 * the exact driver calls and the slot and flag values left behind. Cards are numbered 1 to 8 for
 * the user but 0 to 7 in the slots and open calls, so card 3 is slot 2. SetUSBportactive acts on
 * the current card in user mode and sweeps the slots from 7 down in auto mode, so mode and card
 * are chosen before it. IOActive is one flag shared by the cards. A card without a scripted handle
 * refuses to open.
 */
#include "controller_fixture.h"

namespace zoda::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Start is selected first, so that a fallback to card 1 differs from an ignored write: from card
// 4, writing 9 must give 1, not 4.
struct SelectionCase {
    std::int32_t Start;
    std::int32_t Written;
    std::int32_t Expected;
};

class CardSelectionTest : public ControllerTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(CardSelectionTest, OutOfRangeSelectsCardOne) {
    c->SetUSBportAddr(GetParam().Start);
    c->SetUSBportAddr(GetParam().Written);
    EXPECT_EQ(c->USBportAddr(), GetParam().Expected);
    EXPECT_THAT(driver.Calls(), IsEmpty());
    EXPECT_THAT(app.Boxes(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Values, CardSelectionTest,
                         ::testing::Values(SelectionCase{1, 4, 4}, SelectionCase{4, 8, 8}, SelectionCase{4, 0, 1},
                                           SelectionCase{4, 9, 1}, SelectionCase{4, -5, 1}, SelectionCase{1, 9, 1},
                                           SelectionCase{3, 3, 3}),
                         [](const auto& info) {
                             // Spells out the minus sign, which a test name cannot hold: start 4
                             // and write -5 give From4WriteMinus5.
                             auto n = [](std::int32_t v) { return v < 0 ? "Minus" + std::to_string(-v) : std::to_string(v); };
                             return "From" + n(info.param.Start) + "Write" + n(info.param.Written);
                         });

TEST_F(ControllerTest, NewControllerHasConstructionValues) {
    EXPECT_EQ(c->USBLanguage(), TQUSBLanguage::English);
    EXPECT_EQ(c->USBportconnect(), TQUSBConnect::auto_);
    EXPECT_EQ(c->USBportAddr(), 1);
    EXPECT_FALSE(c->USBportactive());
    EXPECT_FALSE(c->IOActive());
    EXPECT_FALSE(c->USBprocess());
    EXPECT_FALSE(c->USBportTest());
    EXPECT_EQ(c->MsgSource(), "SELF TVantrel");
    EXPECT_EQ(c->About(), nullptr);
}

// The handle the driver returns, 77, is stored in the slot and used at once for the direction
// call, where 0 means input.
TEST_F(ControllerTest, UserOpenStoresHandleAndAppliesInputDirection) {
    c->SetUSBportconnect(TQUSBConnect::user);
    c->SetUSBportAddr(3);
    driver.ScriptOpen(2, {77});
    c->SetUSBportactive(true);
    const TQUSBCard& slot = c->Card(2);
    EXPECT_TRUE(slot.Active);
    EXPECT_EQ(slot.Handle, 77);
    EXPECT_EQ(slot.CardNo, 2);
    EXPECT_TRUE(c->IOActive());
    EXPECT_TRUE(c->USBportactive());
    EXPECT_FALSE(c->USBprocess());
    EXPECT_THAT(driver.Calls(), ElementsAre(OpenCall(2), DirectionCall(77, 0)));
    EXPECT_THAT(app.Boxes(), IsEmpty());
}

// No handle is scripted, so the open call fails: the slot stays empty and no direction call
// follows, as there is no handle to send it to.
TEST_F(ControllerTest, UserOpenThatTheDriverRefusesReportsCodeEleven) {
    c->SetUSBportconnect(TQUSBConnect::user);
    c->SetUSBportAddr(3);
    c->SetUSBportactive(true);
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(Opening(msg::DriverNotFound)));
    EXPECT_FALSE(c->Card(2).Active);
    EXPECT_EQ(c->Card(2).Handle, 0);
    EXPECT_FALSE(c->IOActive());
    EXPECT_FALSE(c->USBprocess());
    EXPECT_THAT(driver.Calls(), ElementsAre(OpenCall(2)));
}

TEST_F(ControllerTest, TransactionRunsWhileTheCodeElevenBoxIsShown) {
    c->SetUSBportconnect(TQUSBConnect::user);
    bool busy_inside = false;
    // This runs while SetUSBportactive is still waiting for the box. The flag starts as false, so
    // the test also fails if no box opens.
    app.InsideBox(1, [&] { busy_inside = c->USBprocess() && c->OperationInProgress(); });
    c->SetUSBportactive(true);
    EXPECT_TRUE(busy_inside);
    EXPECT_FALSE(c->OperationInProgress());
}

TEST_F(ControllerTest, OpeningAnOpenCardMakesNoCallAndKeepsIOActive) {
    OpenUserCard(2, 5);
    c->SetUSBportactive(true);
    EXPECT_THAT(driver.Calls(), IsEmpty());
    EXPECT_TRUE(c->IOActive());
    EXPECT_FALSE(c->USBprocess());
}

// Closing card 4, which was never opened, still clears the shared flag, although card 2 stays open
// in slot 1.
TEST_F(ControllerTest, UserCloseOfAClosedCardMakesNoCallButClearsIOActive) {
    OpenUserCard(2, 5);
    c->SetUSBportAddr(4);
    c->SetUSBportactive(false);
    EXPECT_THAT(driver.Calls(), IsEmpty());
    EXPECT_FALSE(c->IOActive());
    EXPECT_TRUE(c->Card(1).Active);
}

TEST_F(ControllerTest, UserCloseClosesOnlyTheCurrentCard) {
    OpenUserCard(2, 5);
    driver.ScriptOpen(3, {6});
    c->SetUSBportAddr(4);
    c->SetUSBportactive(true);
    driver.ClearCalls();
    c->SetUSBportactive(false);
    EXPECT_THAT(driver.Calls(), ElementsAre(CloseCall(6)));
    EXPECT_EQ(c->Card(3).Handle, 0);
    EXPECT_EQ(c->Card(3).CardNo, 0);
    EXPECT_TRUE(c->Card(1).Active);
}

// A sweep skips open slots and stops at the first card that answers, which becomes the current
// one: slots 7 and 6 refuse, slot 5 answers with 60, so card 6 is selected.
TEST_F(ControllerTest, AutoSweepOpensFromTheTopOneCardPerRequest) {
    driver.ScriptOpen(1, {20});
    driver.ScriptOpen(5, {60});
    c->SetUSBportactive(true);
    EXPECT_EQ(c->USBportAddr(), 6);
    EXPECT_THAT(driver.Calls(), ElementsAre(OpenCall(7), OpenCall(6), OpenCall(5), DirectionCall(60, 0)));
    // This clears only the record of calls; the handle scripted for slot 1 is still there for the
    // next request.
    driver.ClearCalls();

    // Slot 5 is open and therefore missing from this list; the sweep goes on to slot 1 and selects
    // card 2.
    c->SetUSBportactive(true);
    EXPECT_EQ(c->USBportAddr(), 2);
    EXPECT_TRUE(c->IOActive());
    EXPECT_THAT(driver.Calls(),
                ElementsAre(OpenCall(7), OpenCall(6), OpenCall(4), OpenCall(3), OpenCall(2), OpenCall(1), DirectionCall(20, 0)));
    driver.ClearCalls();

    // The six closed slots are tried and none answers. The selection stays at card 2 and IOActive
    // is cleared, but unlike in user mode no box appears.
    c->SetUSBportactive(true);
    EXPECT_EQ(c->USBportAddr(), 2);
    EXPECT_FALSE(c->IOActive());
    EXPECT_EQ(driver.CallsNamed("QAPIExtOpenCard").size(), 6u);
    EXPECT_THAT(app.Boxes(), IsEmpty());
    EXPECT_FALSE(c->USBprocess());
}

// Eight requests open slots 7 down to 0, so card 1 ends up selected. The ninth finds no closed
// slot to try, and so does not clear IOActive as a sweep with refused calls does.
TEST_F(ControllerTest, AutoOpenWithEveryCardOpenLeavesIOActiveAsItWas) {
    for (int card = 0; card < 8; ++card) driver.ScriptOpen(card, {100 + card});
    for (int i = 0; i < 8; ++i) c->SetUSBportactive(true);
    EXPECT_EQ(c->USBportAddr(), 1);
    driver.ClearCalls();
    c->SetUSBportactive(true);
    EXPECT_THAT(driver.Calls(), IsEmpty());
    EXPECT_TRUE(c->IOActive());
}

// Slot 5 is closed before slot 1, and the selection stays where the last open left it.
TEST_F(ControllerTest, AutoCloseClosesEverySlotFromTheTop) {
    driver.ScriptOpen(1, {20});
    driver.ScriptOpen(5, {60});
    c->SetUSBportactive(true);
    c->SetUSBportactive(true);
    driver.ClearCalls();
    c->SetUSBportactive(false);
    EXPECT_THAT(driver.Calls(), ElementsAre(CloseCall(60), CloseCall(20)));
    for (int slot = 0; slot < 8; ++slot) EXPECT_FALSE(c->Card(slot).Active) << slot;
    EXPECT_EQ(c->USBportAddr(), 2);
    EXPECT_FALSE(c->IOActive());
    EXPECT_THAT(app.Boxes(), IsEmpty());
}

// The direction outlives the handle: output, sent as 7, goes to the new handle 9 instead of the
// default input.
TEST_F(ControllerTest, ReopenedCardGetsTheDirectionItHadBeforeClosing) {
    OpenUserCard(2, 5);
    c->SetUSBPortCMD(TQUSBcommand::output);
    c->SetUSBportactive(false);
    driver.ScriptOpen(1, {9});
    driver.ClearCalls();
    c->SetUSBportactive(true);
    EXPECT_THAT(driver.Calls(), ElementsAre(OpenCall(1), DirectionCall(9, 7)));
    EXPECT_EQ(c->USBPortCMD(), TQUSBcommand::output);
}

// A cancel outside a transaction must not leave an abort request behind.
TEST_F(ControllerTest, CancelWithoutTransactionDoesNothing) {
    c->USBportCancel();
    EXPECT_THAT(app.Boxes(), IsEmpty());
    EXPECT_FALSE(c->AbortRequested());
}

TEST_F(ControllerTest, ConnectModeOutsideTheEnumerationMakesNoRequest) {
    c->SetUSBportconnect(static_cast<TQUSBConnect>(7));
    c->SetUSBportactive(true);
    EXPECT_THAT(driver.Calls(), IsEmpty());
    EXPECT_THAT(app.Boxes(), IsEmpty());
}

}  // namespace
}  // namespace zoda::testing
