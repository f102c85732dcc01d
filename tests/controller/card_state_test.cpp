/*
 * Checks which state is reported for a controller's current card: not open, ready, open but not
 * ready for data, or lost. The lost state needs a driver that can report it, so a wrapper forwards
 * opens, closes and direction calls to the fake driver and answers the lost query itself. The last
 * test checks the code recorded with a message box.
 */
#include "controller/card_state.h"

#include "controller_fixture.h"

namespace zoda::testing {
namespace {

// The fake driver's table, with a HandleLost that says what the test wants it to.
class LosingDriver {
public:
    explicit LosingDriver(const TQLibDriver& inner) : table_(inner) {
        // The entries get this pointer back as `c`, so the object must stay in place while a
        // controller uses the table.
        table_.context = this;
        inner_ = inner;
        table_.QAPIExtOpenCard = [](void* c, int32_t type, int32_t no) {
            auto& self = *static_cast<LosingDriver*>(c);
            // The inner function expects the context it came with, hence `inner_.context` and not
            // `c`.
            return self.inner_.QAPIExtOpenCard(self.inner_.context, type, no);
        };
        table_.QAPIExtCloseCard = [](void* c, int32_t handle) {
            auto& self = *static_cast<LosingDriver*>(c);
            self.inner_.QAPIExtCloseCard(self.inner_.context, handle);
        };
        table_.QAPIExtSpecial = [](void* c, int32_t handle, int32_t job, int32_t p1, int32_t p2) {
            auto& self = *static_cast<LosingDriver*>(c);
            self.inner_.QAPIExtSpecial(self.inner_.context, handle, job, p1, p2);
        };
        table_.HandleLost = [](void* c, int32_t handle) -> int32_t {
            auto& self = *static_cast<LosingDriver*>(c);
            self.asked_ = handle;
            return self.lost_ ? 1 : 0;
        };
    }
    const TQLibDriver& Driver() const { return table_; }
    void SetLost(bool lost) { lost_ = lost; }
    int32_t Asked() const { return asked_; }

private:
    TQLibDriver inner_{};
    TQLibDriver table_;
    bool lost_ = false;
    int32_t asked_ = 0;
};

TEST_F(ControllerTest, CardStateTellsWhyTheCurrentCardCannotExchangeData) {
    EXPECT_EQ(CurrentCardState(*c), TCardState::NotOpen);
    OpenUserCard(2, 21);
    EXPECT_EQ(CurrentCardState(*c), TCardState::Ready);
    // Selecting card 1 closes nothing: card 2 keeps handle 21, but the state follows the
    // selection.
    c->SetUSBportAddr(1);
    EXPECT_EQ(CurrentCardState(*c), TCardState::NotOpen) << "card 1 was never opened";
    OpenUserCard(1, 11);
    c->SetUSBportactive(false);
    c->SetUSBportAddr(2);
    EXPECT_EQ(CurrentCardState(*c), TCardState::NotReadyForData) << "closing card 1 left card 2 not ready";
    EXPECT_STREQ(CardStateText(TCardState::NotReadyForData), "not ready for data");
}

TEST(CardState, LostOnlyWhereTheDriverCanTell) {
    ScriptedApplication app;
    FakeDriver fake;
    fake.ScriptOpen(0, {31});
    LosingDriver losing(fake.Driver());
    TVantrel controller(nullptr, losing.Driver());
    controller.SetUSBportconnect(TQUSBConnect::user);
    controller.SetUSBportactive(true);
    // Ready must hold first, so that the later change to Lost can come only from `SetLost`.
    ASSERT_TRUE(controller.USBportReady());
    EXPECT_EQ(CurrentCardState(controller), TCardState::Ready);
    losing.SetLost(true);
    EXPECT_EQ(CurrentCardState(controller), TCardState::Lost);
    // 31 is the handle scripted for slot 0, so the query passes the handle, not the card number 1.
    EXPECT_EQ(losing.Asked(), 31);
    const TCardNotReady failure(1, TCardState::Lost);
    EXPECT_STREQ(failure.what(), "card 1 is lost");

    // The fake driver itself cannot tell: a ready card is ready.
    fake.ScriptOpen(1, {32});
    // The first controller still holds card 1, so this one opens card 2, which is slot 1.
    TVantrel plain(nullptr, fake.Driver());
    plain.SetUSBportconnect(TQUSBConnect::user);
    plain.SetUSBportAddr(2);
    plain.SetUSBportactive(true);
    EXPECT_EQ(CurrentCardState(plain), TCardState::Ready);
}

TEST_F(ControllerTest, BoxesCarryTheirMessageCode) {
    c->SetUSBportconnect(TQUSBConnect::user);
    // Handle 0 means the open failed. `OpenUserCard` won't do here: it asserts an active card and
    // clears the boxes.
    driver.ScriptOpen(0, {0});
    c->SetUSBportactive(true);
    ASSERT_EQ(app.Boxes().size(), 1u);
    EXPECT_EQ(app.Boxes()[0].Code, msg::DriverNotFound);
}

}  // namespace
}  // namespace zoda::testing
