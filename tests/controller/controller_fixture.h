#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "controller/vantrel.h"
#include "tests/support/fake_driver.h"
#include "tests/support/scoped_driver.h"
#include "tests/support/scripted_application.h"

namespace zoda::testing {

// A controller on the recording fake driver, its boxes answered by the scripted application.
class ControllerTest : public ::testing::Test {
protected:
    ControllerTest() : c(std::make_unique<TVantrel>(nullptr)) {}

    // Selects `card` in user mode and opens it with `handle`, then forgets the calls so far.
    void OpenUserCard(int card, std::int32_t handle) {
        c->SetUSBportconnect(TQUSBConnect::user);
        driver.ScriptOpen(card - 1, {handle});
        c->SetUSBportAddr(card);
        c->SetUSBportactive(true);
        ASSERT_TRUE(c->USBportactive());
        driver.ClearCalls();
        app.Clear();
    }

    ScriptedApplication app;
    FakeDriver driver;
    ScopedDriver bound{driver.Driver()};
    std::unique_ptr<TVantrel> c;
};

// English openings of the messages the controller reports, to name boxes in expectations.
inline constexpr char kRefused1[] = "Could not start your USB card. Something was wrong !";
inline constexpr char kSelfTest5[] = "Selftest of your USB card: ";
inline constexpr char kClosed7[] = "Self test was closed at these moment.";
inline constexpr char kNotOpen8[] = "Sorry, these USB port are not open.";
inline constexpr char kWait9[] = "Wait please, your USB driver init a card these moment.";
inline constexpr char kNotFound11[] = "Sorry, Vantrel has not found qlibxdrv.sys.";

}  // namespace zoda::testing
