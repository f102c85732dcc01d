#include <atomic>
#include <chrono>
#include <thread>

#include "controller_fixture.h"
#include "platform/streaming.h"
#include "tests/support/counting_application.h"
#include "tests/support/spin_wait.h"

namespace zoda::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Host : TComponent {
    Host() : TComponent(nullptr) {}
    std::string ClassName() const override { return "THost"; }
};

struct Plain : TComponent {
    using TComponent::TComponent;
    std::string ClassName() const override { return "TPlain"; }
};

TEST_F(ControllerTest, DestructionClosesExactlyTheOpenHandlesInSlotOrder) {
    c->SetUSBportconnect(TQUSBConnect::user);
    driver.ScriptOpen(4, {55});
    driver.ScriptOpen(1, {22});
    c->SetUSBportAddr(5);
    c->SetUSBportactive(true);
    c->SetUSBportAddr(2);
    c->SetUSBportactive(true);
    driver.ClearCalls();
    c.reset();
    EXPECT_THAT(driver.Calls(), ElementsAre(CloseCall(22), CloseCall(55)));
    EXPECT_THAT(driver.OpenHandles(), IsEmpty());
    EXPECT_THAT(app.Boxes(), IsEmpty());
}

TEST_F(ControllerTest, OwnerDestroysItsController) {
    auto host = std::make_unique<Host>();
    driver.ScriptOpen(7, {80});
    auto* owned = new TVantrel(host.get(), driver.Driver());
    owned->SetUSBportactive(true);
    host.reset();
    EXPECT_THAT(driver.OpenHandles(), IsEmpty());
}

// Destroying the controller from inside its own box must neither hang nor let the suspended
// request touch the destroyed object when the box closes (AddressSanitizer watches that).
TEST_F(ControllerTest, DestructionInsideItsOwnTransactionDoesNotWait) {
    OpenUserCard(3, 30);
    c->SetUSBportAddr(4);
    app.InsideBox(1, [&] { c.reset(); });
    c->SetUSBportactive(true);  // card 4 does not answer: code 11 box
    EXPECT_EQ(c, nullptr);
    EXPECT_THAT(driver.CallsNamed("QAPIExtCloseCard"), ElementsAre(CloseCall(30)));
    EXPECT_EQ(app.ProcessMessagesCalls(), 0);
}

TEST_F(ControllerTest, DestructionDuringTheSelfTestWaitEndsTheTest) {
    OpenUserCard(1, 10);
    app.InsideProcessMessages(5, [&] { c.reset(); });
    TVantrel* raw = c.get();
    raw->SetUSBportTest(true);
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(::testing::StartsWith(Opening(msg::SelfTestStarted))));
    EXPECT_EQ(app.Sleeps(), 4);
    EXPECT_THAT(driver.OpenHandles(), IsEmpty());
}

TEST_F(ControllerTest, OperationInProgressOnlyWhileAnOuterCallRuns) {
    EXPECT_FALSE(c->OperationInProgress());
    std::vector<bool> seen;
    app.InsideEveryBox([&] { seen.push_back(c->OperationInProgress()); });
    c->USBMessage(10);
    c->SetUSBportTest(true);
    EXPECT_THAT(seen, ElementsAre(true, true));
    EXPECT_FALSE(c->OperationInProgress());
}

// The removal wait sleeps without processing events, so a transaction of the same thread
// could never end under it.
TEST_F(ControllerTest, RemovalInsideItsOwnTransactionDoesNotWait) {
    Host host;
    auto* vantrel = new TVantrel(&host, driver.Driver());
    auto* sibling = new Plain(&host);
    vantrel->SetUSBportconnect(TQUSBConnect::user);
    app.InsideBox(1, [&] { delete sibling; });
    vantrel->SetUSBportactive(true);
    EXPECT_EQ(host.Components().size(), 1u);
    EXPECT_EQ(app.Sleeps(), 0);
}

// A transaction on another thread is waited for, with 1 ms sleeps, before the removal goes on.
TEST(ControllerThreads, RemovalWaitsForATransactionOfAnotherThread) {
    CountingApplication app(CountingApplication::TCounted::Sleeps, 3);
    TApplication* previous_app = SetApplication(&app);
    FakeDriver driver;
    driver.ScriptOpen(0, {1});
    std::atomic<bool> in_open = false;
    driver.OnNextCall("QAPIExtOpenCard", [&] {
        in_open = true;
        EXPECT_TRUE(SpinUntil([&] { return app.release.load(); })) << "the removal did not wait with sleeps";
    });
    {
        Host host;
        auto* vantrel = new TVantrel(&host, driver.Driver());
        auto* sibling = new Plain(&host);
        vantrel->SetUSBportconnect(TQUSBConnect::user);
        std::thread worker([&] { vantrel->SetUSBportactive(true); });
        EXPECT_TRUE(SpinUntil([&] { return in_open.load(); })) << "the other thread's open never began";
        delete sibling;
        EXPECT_FALSE(vantrel->USBprocess());
        EXPECT_GE(app.sleeps.load(), 3);
        worker.join();
        EXPECT_TRUE(vantrel->USBportactive());
    }
    SetApplication(previous_app);
}

// The destructor waits, processing events, for a transaction of another thread, and goes on
// only once that thread's request has ended and left the controller alone: the request still
// runs code after clearing USBprocess (ThreadSanitizer watches that).
TEST(ControllerThreads, DestructionWaitsUntilAnotherThreadsRequestHasEnded) {
    CountingApplication app(CountingApplication::TCounted::ProcessMessages, 3);
    TApplication* previous_app = SetApplication(&app);
    FakeDriver driver;
    driver.ScriptOpen(0, {1});
    std::atomic<bool> in_open = false;
    driver.OnNextCall("QAPIExtOpenCard", [&] {
        in_open = true;
        SpinUntil([&] { return app.release.load(); });
    });
    auto* vantrel = new TVantrel(nullptr, driver.Driver());
    vantrel->SetUSBportconnect(TQUSBConnect::user);
    std::thread worker([&] { vantrel->SetUSBportactive(true); });
    const bool worker_in_open = SpinUntil([&] { return in_open.load(); });
    if (!worker_in_open) app.release = true;
    delete vantrel;
    worker.join();
    EXPECT_TRUE(worker_in_open);
    EXPECT_GE(app.calls.load(), 3);
    EXPECT_THAT(driver.Calls(), ElementsAre(OpenCall(0), DirectionCall(1, 0), CloseCall(1)));
    EXPECT_THAT(driver.OpenHandles(), IsEmpty());
    EXPECT_EQ(driver.Misuses(), 0);
    SetApplication(previous_app);
}

TEST_F(ControllerTest, FormFileStoresEveryWritablePropertyInPublishedOrder) {
    c->SetName("Vantrel1");
    c->SetUSBLanguage(TQUSBLanguage::German);
    c->SetUSBportconnect(TQUSBConnect::user);
    c->SetUSBportAddr(3);
    EXPECT_EQ(WriteComponent(*c),
              "object Vantrel1: TVantrel\n"
              "  USBLanguage = German\n"
              "  USBportactive = False\n"
              "  USBportconnect = user\n"
              "  USBportAddr = 3\n"
              "  USBPortCMD = input\n"
              "  USBportTest = False\n"
              "end\n");
}

// Stored values go through the write operations in published order: the stored open runs in
// the construction mode (auto) before the stored mode and card apply; Loaded then closes the
// stored card in the stored mode and switches to auto.
TEST_F(ControllerTest, LoadedClosesInTheStoredModeThenSwitchesToAuto) {
    // The form reader makes its controllers on the current driver.
    const ScopedDriver bound(driver.Driver());
    Host host;
    TClassRegistry classes;
    classes.Register("TVantrel", [](TComponent* owner) { return new TVantrel(owner); }, TVantrel::Properties());
    driver.ScriptOpen(7, {88});
    const auto read = ReadComponents(
        "object Vantrel1: TVantrel\n"
        "  USBLanguage = German\n"
        "  USBportactive = True\n"
        "  USBportconnect = user\n"
        "  USBportAddr = 3\n"
        "end\n",
        &host, classes);
    ASSERT_EQ(read.size(), 1u);
    auto& loaded = static_cast<TVantrel&>(*read[0]);
    EXPECT_EQ(loaded.Name(), "Vantrel1");
    EXPECT_EQ(loaded.USBportconnect(), TQUSBConnect::auto_);
    EXPECT_EQ(loaded.USBLanguage(), TQUSBLanguage::German);
    EXPECT_EQ(loaded.USBportAddr(), 3);
    EXPECT_TRUE(loaded.Card(7).Active);
    EXPECT_FALSE(loaded.IOActive());
    EXPECT_FALSE(loaded.ComponentState().Contains(TComponentStateFlag::csLoading));
    EXPECT_THAT(driver.Calls(), ElementsAre(OpenCall(7), DirectionCall(88, 0)));
    EXPECT_EQ(loaded.MsgSource(), "SELF TVantrel");
}

TEST_F(ControllerTest, LoadedWithStoredAutoModeClosesEveryCard) {
    Host host;
    TClassRegistry classes;
    classes.Register("TVantrel", [](TComponent* owner) { return new TVantrel(owner); }, TVantrel::Properties());
    driver.ScriptOpen(7, {88});
    const auto read = ReadComponents("object V: TVantrel\n  USBportactive = True\n  USBportconnect = auto\nend\n", &host, classes);
    auto& loaded = static_cast<TVantrel&>(*read.at(0));
    for (int slot = 0; slot < 8; ++slot) EXPECT_FALSE(loaded.Card(slot).Active) << slot;
    EXPECT_THAT(driver.OpenHandles(), IsEmpty());
}

TEST_F(ControllerTest, ReadOnlyUSBprocessIsRefusedInAFormFile) {
    Host host;
    TClassRegistry classes;
    classes.Register("TVantrel", [](TComponent* owner) { return new TVantrel(owner); }, TVantrel::Properties());
    EXPECT_THROW(ReadComponents("object V: TVantrel\n  USBprocess = True\nend\n", &host, classes), EFormReadError);
    EXPECT_THAT(host.Components(), IsEmpty());
}

}  // namespace
}  // namespace zoda::testing
