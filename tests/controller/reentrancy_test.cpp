// Requests that arrive while another one is suspended in a box or inside a driver call.
#include "controller_fixture.h"

namespace zoda::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The window's close handler, inside the open's code 11 box, asks for an abort.
TEST_F(ControllerTest, CancelInsideTheCodeElevenBoxIsConsumedWhenTheBoxCloses) {
    c->SetUSBportconnect(TQUSBConnect::user);
    bool abort_inside = false;
    app.InsideBox(1, [&] {
        c->USBportCancel();
        abort_inside = c->AbortRequested();
    });
    c->SetUSBportactive(true);
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(Opening(msg::DriverNotFound), Opening(msg::WaitForDriver)));
    EXPECT_TRUE(abort_inside);
    EXPECT_FALSE(c->AbortRequested());
    EXPECT_FALSE(c->USBprocess());
    EXPECT_FALSE(c->IOActive());
    EXPECT_FALSE(c->OperationInProgress());
}

// A nested open inside the code 11 box is refused with code 1 and clears USBprocess, yet the
// outer open is still in progress until its box closes.
TEST_F(ControllerTest, RefusedNestedRequestClearsUSBprocessButNotTheOuterCall) {
    c->SetUSBportconnect(TQUSBConnect::user);
    bool busy_after_refusal = true;
    bool outer_still_running = false;
    app.InsideBox(1, [&] {
        c->SetUSBportactive(true);
        busy_after_refusal = c->USBprocess();
        outer_still_running = c->OperationInProgress();
    });
    c->SetUSBportactive(true);
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(Opening(msg::DriverNotFound), Opening(msg::RequestRefused)));
    EXPECT_FALSE(busy_after_refusal);
    EXPECT_TRUE(outer_still_running);
    EXPECT_EQ(driver.CallsNamed("QAPIExtOpenCard").size(), 1u);
}

TEST_F(ControllerTest, RequestWhileAbortIsPendingIsRefusedSilentlyAndClearsIt) {
    c->SetUSBportconnect(TQUSBConnect::user);
    app.InsideBox(1, [&] { c->USBportCancel(); });
    bool cleared = false;
    app.InsideBox(2, [&] {  // inside the code 9 box
        c->SetUSBportactive(true);
        cleared = !c->AbortRequested() && !c->USBprocess();
    });
    c->SetUSBportactive(true);
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(Opening(msg::DriverNotFound), Opening(msg::WaitForDriver)));
    EXPECT_TRUE(cleared);
}

TEST_F(ControllerTest, SelectionDuringATransactionIsIgnored) {
    c->SetUSBportconnect(TQUSBConnect::user);
    app.InsideBox(1, [&] { c->SetUSBportAddr(5); });
    c->SetUSBportactive(true);
    EXPECT_EQ(c->USBportAddr(), 1);
}

// A host that processes events inside the driver's open call lets a user-mode request in
// under a running sweep; its refusal clears USBprocess and the sweep passes over the rest.
TEST_F(ControllerTest, RefusedUserRequestUnderAnAutoSweepEndsTheSweepQuietly) {
    driver.ScriptOpen(2, {33});
    driver.OnNextCall("QAPIExtOpenCard", [&] {
        c->SetUSBportconnect(TQUSBConnect::user);
        c->SetUSBportactive(true);
        c->SetUSBportconnect(TQUSBConnect::auto_);
    });
    c->SetUSBportactive(true);
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(Opening(msg::RequestRefused)));
    EXPECT_THAT(driver.Calls(), ElementsAre(OpenCall(7)));
    EXPECT_FALSE(c->USBprocess());
    EXPECT_FALSE(c->IOActive());
    EXPECT_FALSE(c->Card(2).Active);
}

TEST_F(ControllerTest, AutoRequestDuringATransactionIsIgnored) {
    c->SetUSBportconnect(TQUSBConnect::user);
    app.InsideBox(1, [&] {
        c->SetUSBportconnect(TQUSBConnect::auto_);
        c->SetUSBportactive(false);
    });
    c->SetUSBportactive(true);
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(Opening(msg::DriverNotFound)));
    EXPECT_EQ(driver.CallsNamed("QAPIExtCloseCard").size(), 0u);
}

// An abort requested inside the driver call stops the sweep at the failed card and reports
// code 11 after the flags are cleared.
TEST_F(ControllerTest, AbortDuringAnAutoSweepReportsCodeElevenAfterFinishing) {
    driver.OnNextCall("QAPIExtOpenCard", [&] { c->USBportCancel(); });
    bool busy_in_box = true;
    app.InsideBox(2, [&] { busy_in_box = c->USBprocess() || c->AbortRequested(); });
    c->SetUSBportactive(true);
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(Opening(msg::WaitForDriver), Opening(msg::DriverNotFound)));
    EXPECT_FALSE(busy_in_box);
    EXPECT_THAT(driver.Calls(), ElementsAre(OpenCall(7)));
}

TEST_F(ControllerTest, SelfTestRequestDuringATransactionShowsCodeNine) {
    c->SetUSBportconnect(TQUSBConnect::user);
    app.InsideBox(1, [&] { c->SetUSBportTest(true); });
    c->SetUSBportactive(true);
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(Opening(msg::DriverNotFound), Opening(msg::WaitForDriver)));
    EXPECT_FALSE(c->USBportTest());
}

}  // namespace
}  // namespace zoda::testing
