#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "controller/vantrel.h"
#include "tests/support/box_openings.h"
#include "tests/support/fake_driver.h"
#include "tests/support/scoped_driver.h"
#include "tests/support/scripted_application.h"

namespace zoda::testing {

// A controller on the recording fake driver, its boxes answered by the scripted application.
class ControllerTest : public ::testing::Test {
protected:
    ControllerTest() : c(std::make_unique<TVantrel>(nullptr, driver.Driver())) {}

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
    std::unique_ptr<TVantrel> c;
};

// The English opening of a box the controller reports, to name it in expectations.
inline std::string Opening(msg::TMessageCode code, int card_number = 1) {
    return BoxOpening(TQUSBLanguage::English, code, card_number);
}

}  // namespace zoda::testing
