// Requests that arrive while another one is suspended in a box or inside a driver call.
#include <functional>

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

// A refused user-mode request clears IOActive even while a card is open, so the open card
// takes no data until the next successful open.
class RefusedRequestWithACardOpen;

struct RefusalWithACardOpen {
    std::string Name;
    // Opens a card, then makes a user-mode request that is refused while it runs, calling
    // `after_refusal` right after the refusal.
    std::function<void(RefusedRequestWithACardOpen&, const std::function<void()>& after_refusal)> Run;
};

class RefusedRequestWithACardOpen : public ControllerTest,
                                    public ::testing::WithParamInterface<RefusalWithACardOpen> {
public:
    TVantrel& controller() { return *c; }
    ScriptedApplication& application() { return app; }
    FakeDriver& fake() { return driver; }
};

TEST_P(RefusedRequestWithACardOpen, ClearsIOActiveAndBlocksTheOpenCardsData) {
    bool io_active_after_refusal = true;
    std::uint32_t read_after_refusal = 1;
    GetParam().Run(*this, [&] {
        io_active_after_refusal = c->IOActive();
        c->SetUSBportAddr(3);  // the open card, selectable once the refusal cleared USBprocess
        driver.ClearCalls();
        read_after_refusal = c->USBportRead();
        c->USBportWrite(0x1234);
    });
    EXPECT_FALSE(io_active_after_refusal);
    EXPECT_EQ(read_after_refusal, 0u);
    EXPECT_THAT(driver.CallsNamed("QAPIExtReadDI32"), IsEmpty());
    EXPECT_THAT(driver.CallsNamed("QAPIExtWriteDO32"), IsEmpty());
    EXPECT_TRUE(c->Card(2).Active);
    EXPECT_FALSE(c->USBprocess());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedRequestWithACardOpen,
    ::testing::Values(
        // Card 3 open; inside the code 11 box of a failed open of card 4.
        RefusalWithACardOpen{"InsideTheCodeElevenBoxOfAnotherCard",
                             [](RefusedRequestWithACardOpen& t, const std::function<void()>& after_refusal) {
                                 t.controller().SetUSBportconnect(TQUSBConnect::user);
                                 t.fake().ScriptOpen(2, {30});
                                 t.controller().SetUSBportAddr(3);
                                 t.controller().SetUSBportactive(true);
                                 t.controller().SetUSBportAddr(4);
                                 t.application().InsideBox(1, [&t, after_refusal] {
                                     t.controller().SetUSBportactive(true);
                                     after_refusal();
                                 });
                                 t.controller().SetUSBportactive(true);
                             }},
        // Card 3 being opened; inside its direction call, after IOActive was set.
        RefusalWithACardOpen{"InsideTheDirectionCallOfItsOwnOpen",
                             [](RefusedRequestWithACardOpen& t, const std::function<void()>& after_refusal) {
                                 t.controller().SetUSBportconnect(TQUSBConnect::user);
                                 t.fake().ScriptOpen(2, {30});
                                 t.controller().SetUSBportAddr(3);
                                 t.fake().OnNextCall("QAPIExtSpecial", [&t, after_refusal] {
                                     t.controller().SetUSBportactive(true);
                                     after_refusal();
                                 });
                                 t.controller().SetUSBportactive(true);
                             }}),
    [](const auto& info) { return info.param.Name; });

}  // namespace
}  // namespace zoda::testing
