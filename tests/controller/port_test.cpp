/*
 * Checks direction changes and data transfer on the current card, through the recorded driver
 * calls. A direction is sent and remembered only while the card is open; data needs an open card
 * and also the shared IOActive flag. When either is missing, reads give 0 and writes are dropped
 * without a driver call or a box.
 */
#include "controller_fixture.h"

namespace zoda::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The second output request matches the stored direction and is dropped, so three writes give two
// calls: 7 for output, then 0 for input.
TEST_F(ControllerTest, DirectionChangeIsSentOnceAndReadBack) {
    OpenUserCard(1, 77);
    c->SetUSBPortCMD(TQUSBcommand::output);
    EXPECT_EQ(c->USBPortCMD(), TQUSBcommand::output);
    c->SetUSBPortCMD(TQUSBcommand::output);
    c->SetUSBPortCMD(TQUSBcommand::input);
    EXPECT_THAT(driver.Calls(), ElementsAre(DirectionCall(77, 7), DirectionCall(77, 0)));
}

TEST_F(ControllerTest, DirectionWrittenWhileClosedIsNotRemembered) {
    c->SetUSBportconnect(TQUSBConnect::user);
    c->SetUSBPortCMD(TQUSBcommand::output);
    EXPECT_EQ(c->USBPortCMD(), TQUSBcommand::input);
    EXPECT_THAT(driver.Calls(), IsEmpty());
    driver.ScriptOpen(0, {3});
    c->SetUSBportactive(true);
    EXPECT_THAT(driver.Calls(), ElementsAre(OpenCall(0), DirectionCall(3, 0)));
}

TEST_F(ControllerTest, DirectionOutsideTheEnumerationIsIgnored) {
    OpenUserCard(1, 77);
    c->SetUSBPortCMD(static_cast<TQUSBcommand>(5));
    EXPECT_THAT(driver.Calls(), IsEmpty());
    EXPECT_EQ(c->USBPortCMD(), TQUSBcommand::input);
}

TEST_F(ControllerTest, ReadAndWriteGoToTheCurrentCard) {
    OpenUserCard(2, 12);
    // A value with only the top bit set shows that the result stays unsigned on its way back.
    driver.SetReadResult(12, 0x80000000u);
    EXPECT_EQ(c->USBportRead(), 2147483648u);
    c->USBportWrite(0xFFFFFFFFu);
    EXPECT_THAT(driver.Calls(), ElementsAre(ReadCall(12), WriteCall(12, 0xFFFFFFFFu)));
}

TEST_F(ControllerTest, ClosedCardReadsZeroAndIgnoresWritesWithoutCalls) {
    c->SetUSBportconnect(TQUSBConnect::user);
    EXPECT_EQ(c->USBportRead(), 0u);
    c->USBportWrite(1);
    EXPECT_THAT(driver.Calls(), IsEmpty());
    EXPECT_THAT(app.Boxes(), IsEmpty());
}

// A failed open elsewhere clears IOActive, which blocks data on the still open card until
// another open request succeeds.
TEST_F(ControllerTest, FailedOpenOfAnotherCardBlocksDataUntilTheNextOpen) {
    OpenUserCard(3, 30);
    driver.SetReadResult(30, 0x12);
    c->SetUSBportAddr(4);
    c->SetUSBportactive(true);  // card 4 does not answer: code 11
    c->SetUSBportAddr(3);
    driver.ClearCalls();
    // USBportactive looks at the card's own slot, while USBportReady also depends on IOActive, so
    // the two differ here.
    EXPECT_TRUE(c->USBportactive());
    EXPECT_FALSE(c->USBportReady());
    EXPECT_EQ(c->USBportRead(), 0u);
    c->USBportWrite(1);
    EXPECT_THAT(driver.Calls(), IsEmpty());

    // Opening card 5 sets the shared flag again, and card 3 can then be read through its old
    // handle 30 without being reopened.
    driver.ScriptOpen(4, {50});
    c->SetUSBportAddr(5);
    c->SetUSBportactive(true);
    c->SetUSBportAddr(3);
    EXPECT_EQ(c->USBportRead(), 0x12u);
}

}  // namespace
}  // namespace zoda::testing
