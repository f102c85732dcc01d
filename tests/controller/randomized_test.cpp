// Drives the controller with random requests, nested requests inside boxes and self-test
// waits, and cards that answer or not, checking the invariants after every step.
#include <random>

#include "controller_fixture.h"

namespace zoda::testing {
namespace {

class RandomizedControllerTest : public ControllerTest, public ::testing::WithParamInterface<unsigned> {
protected:
    // Gives each card one scripted open result per step. Half the time it is a fresh handle,
    // otherwise 0, which stands for a card that does not answer. Handles count up from 1000 and
    // are never handed out twice, so two cards cannot hold the same one.
    void ScriptCards() {
        for (int card = 0; card < 8; ++card) driver.ScriptOpen(card, {Chance(2) ? next_handle_++ : 0});
    }

    // True once in one_in draws on average; one_in must be at least 1.
    bool Chance(int one_in) { return std::uniform_int_distribution<int>(1, one_in)(rng_) == 1; }
    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(rng_); }

    void RandomAction(bool nested) {
        // Nested requests draw from 0 to 7, so case 8, the start of a self-test, happens only at
        // the top level.
        switch (Pick(nested ? 8 : 9)) {
            // Gives -1 to 9, so values on both sides of the valid range 1 to 8 are tried.
            case 0: c->SetUSBportAddr(Pick(11) - 1); break;
            case 1: c->SetUSBportconnect(Chance(2) ? TQUSBConnect::user : TQUSBConnect::auto_); break;
            case 2:
            case 3: c->SetUSBportactive(Chance(3) ? false : true); break;
            case 4: c->USBportCancel(); break;
            case 5: c->SetUSBPortCMD(Chance(2) ? TQUSBcommand::input : TQUSBcommand::output); break;
            case 6: c->USBportWrite(static_cast<std::uint32_t>(rng_())); break;
            case 7: (void)c->USBportRead(); break;
            case 8: c->SetUSBportTest(true); break;
        }
    }

    // ASSERT leaves only this helper, so the main loop has to ask HasFatalFailure itself.
    void CheckInvariants(int step, bool top_level = false) {
        ASSERT_GE(c->USBportAddr(), 1) << "step " << step;
        ASSERT_LE(c->USBportAddr(), 8) << "step " << step;
        for (int slot = 0; slot < 8; ++slot) {
            const TQUSBCard& card = c->Card(slot);
            ASSERT_EQ(card.Active, card.Handle != 0) << "slot " << slot << " step " << step;
            if (card.Active) {
                ASSERT_EQ(card.CardNo, slot);
            }
        }
        ASSERT_EQ(driver.Misuses(), 0) << "step " << step;
        if (top_level) {
            ASSERT_FALSE(c->OperationInProgress());
        }
    }

    std::mt19937 rng_{GetParam()};
    std::int32_t next_handle_ = 1000;
};

TEST_P(RandomizedControllerTest, InvariantsHoldAndEveryHandleIsClosedOnce) {
    int step = 0;
    app.InsideEveryBox([&] {
        // A nested action can open another box, which runs this hook again; the depth limit ends
        // that recursion.
        if (app.BoxDepth() < 3 && Chance(2)) {
            RandomAction(true);
            CheckInvariants(step);
        }
    });
    app.InsideEveryProcessMessages([&] {
        if (app.BoxDepth() == 0 && Chance(150)) {
            RandomAction(true);
            CheckInvariants(step);
        }
    });
    for (; step < 300; ++step) {
        ScriptCards();
        RandomAction(false);
        CheckInvariants(step, true);
        if (HasFatalFailure()) return;
    }
    // Destroying the controller must close whatever is still open, so the handles are counted
    // afterwards.
    c.reset();
    EXPECT_THAT(driver.OpenHandles(), ::testing::IsEmpty());
    EXPECT_EQ(driver.Misuses(), 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomizedControllerTest, ::testing::Range(1u, 21u));

}  // namespace
}  // namespace zoda::testing
