/*
 * Runs the controller's self-test against a scripted application that records boxes, sleeps and
 * processed messages. A start shows a box, waits through 792 sleeps while processing messages,
 * then shows the closing box. Hooks numbered by message call place other requests before or inside
 * that wait, so the tests can check which of them the running test notices.
 */
#include "controller_fixture.h"

namespace zoda::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

TEST_F(ControllerTest, SelfTestOnAnOpenCardShowsStartAndEndAroundTheWait) {
    OpenUserCard(2, 20);
    bool running_inside = false;
    // Call 400 lies well inside the wait, which spans calls 2 to 793.
    app.InsideProcessMessages(400, [&] { running_inside = c->USBportTest(); });
    c->SetUSBportTest(true);
    ASSERT_THAT(app.BoxOpenings(), ElementsAre(Opening(msg::SelfTestStarted, 2), Opening(msg::SelfTestClosed)));
    EXPECT_EQ(app.Boxes()[0].Text, c->USBMessageText(5));
    EXPECT_NE(app.Boxes()[0].Text.find("card: 2 are"), std::string::npos);
    EXPECT_EQ(app.Boxes()[0].Caption, "SELF TVantrel - Component test message.");
    EXPECT_EQ(app.Boxes()[1].SleepsBefore - app.Boxes()[0].SleepsBefore, 792);
    // The extra call is the one made before the start box; the other 792 go with the sleeps of the
    // wait.
    EXPECT_EQ(app.ProcessMessagesCalls(), 1 + 792);
    EXPECT_TRUE(running_inside);
    EXPECT_FALSE(c->USBportTest());
    EXPECT_THAT(driver.Calls(), IsEmpty());
}

TEST_F(ControllerTest, SelfTestOnAClosedCardShowsOnlyCodeEight) {
    c->SetUSBportTest(true);
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(Opening(msg::PortNotOpen)));
    EXPECT_FALSE(c->USBportTest());
    EXPECT_EQ(app.Sleeps(), 0);
}

TEST_F(ControllerTest, WritingFalseWhileNoTestRunsDoesNothing) {
    c->SetUSBportTest(false);
    EXPECT_THAT(app.Boxes(), IsEmpty());
}

// Events processed during the wait: a second start returns at once, a stop reports code 8
// and clears the flag, and the running test still ends normally.
TEST_F(ControllerTest, NestedRequestsDuringTheWaitDoNotStopTheTest) {
    OpenUserCard(1, 10);
    bool second_start_returned_quietly = false;
    bool cleared_by_stop = false;
    app.InsideProcessMessages(10, [&] {
        // A quiet return means that no box was added and the flag is still set, so the count is
        // taken before the second start.
        const auto boxes = app.Boxes().size();
        c->SetUSBportTest(true);
        second_start_returned_quietly = app.Boxes().size() == boxes && c->USBportTest();
    });
    app.InsideProcessMessages(20, [&] {
        c->SetUSBportTest(false);
        cleared_by_stop = !c->USBportTest();
    });
    c->SetUSBportTest(true);
    EXPECT_TRUE(second_start_returned_quietly);
    EXPECT_TRUE(cleared_by_stop);
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(StartsWith(Opening(msg::SelfTestStarted)), Opening(msg::PortNotOpen), Opening(msg::SelfTestClosed)));
    // The stop at call 20 clears the flag but does not shorten the wait.
    EXPECT_EQ(app.Sleeps(), 792);
    EXPECT_FALSE(c->USBportTest());
}

// The start message names the card current when it is shown; an event processed just before
// it may have changed the selection.
TEST_F(ControllerTest, StartMessageShowsTheCardSelectedJustBeforeIt) {
    OpenUserCard(1, 10);
    // Call 1 comes after the check for an open card and before the start box. The test therefore
    // runs to its end although card 6 was never opened.
    app.InsideProcessMessages(1, [&] { c->SetUSBportAddr(6); });
    c->SetUSBportTest(true);
    ASSERT_FALSE(app.Boxes().empty());
    EXPECT_NE(app.Boxes()[0].Text.find("card: 6 are"), std::string::npos);
    EXPECT_EQ(app.BoxOpenings().back(), Opening(msg::SelfTestClosed));
}

TEST_F(ControllerTest, CardOpenedAndClosedDuringTheTestKeepsTheInvariants) {
    OpenUserCard(1, 10);
    // ScriptOpen counts slots from 0 and SetUSBportAddr counts cards from 1, so slot 1 here is the
    // card 2 selected below.
    driver.ScriptOpen(1, {11});
    app.InsideProcessMessages(50, [&] {
        c->SetUSBportAddr(2);
        c->SetUSBportactive(true);
        c->SetUSBportactive(false);
        c->SetUSBportAddr(1);
    });
    c->SetUSBportTest(true);
    EXPECT_THAT(driver.Calls(), ElementsAre(OpenCall(1), DirectionCall(11, 0), CloseCall(11)));
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(StartsWith(Opening(msg::SelfTestStarted)), Opening(msg::SelfTestClosed)));
}

}  // namespace
}  // namespace zoda::testing
