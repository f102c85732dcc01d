// What a host may do inside each driver call of the controller: a driver that processes window
// events there lets any handler run, even one that destroys the controller.
#include <functional>

#include "controller_fixture.h"
#include "guarded_controller.h"

namespace zoda::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Card n answers its k-th open with handle 10 n + k, so every handle names its card.
constexpr std::int32_t HandleOf(int card_number, int nth = 1) { return card_number * 10 + nth; }

class DriverCallTest : public ::testing::Test {
public:
    DriverCallTest() {
        for (int card = 1; card <= TVantrel::kCardCount; ++card) {
            driver.ScriptOpen(card - 1, {HandleOf(card, 1), HandleOf(card, 2), HandleOf(card, 3), HandleOf(card, 4)});
        }
    }

    void OpenUserCard(int card_number) {
        g->SetUSBportconnect(TQUSBConnect::user);
        g->SetUSBportAddr(card_number);
        g->SetUSBportactive(true);
        ASSERT_TRUE(g->USBportactive()) << card_number;
    }

    void Forget() {
        driver.ClearCalls();
        app.Clear();
    }

    // What must hold once the outermost call has returned, and after the controller is gone.
    void ExpectSoundAtTopLevelAndAfterDestruction() {
        EXPECT_EQ(app.BoxDepth(), 0);
        if (!g.Destroyed()) {
            for (int slot = 0; slot < TVantrel::kCardCount; ++slot) {
                EXPECT_EQ(g->Card(slot).Active, g->Card(slot).Handle != 0) << "slot " << slot;
            }
            EXPECT_FALSE(g->USBprocess());
            EXPECT_FALSE(g->AbortRequested());
            EXPECT_FALSE(g->OperationInProgress());
            EXPECT_GE(g->USBportAddr(), 1);
            EXPECT_LE(g->USBportAddr(), TVantrel::kCardCount);
        }
        g.Destroy();
        EXPECT_TRUE(g.PoisonIntact()) << "written after its destruction";
        EXPECT_THAT(driver.OpenHandles(), IsEmpty()) << "a handle never closed";
        EXPECT_EQ(driver.Misuses(), 0) << "a call on a handle closed or being closed";
    }

    ScriptedApplication app;
    FakeDriver driver;
    GuardedController g{driver.Driver()};
};

using Step = std::function<void(DriverCallTest&)>;

// A driver call of the controller: how to reach it, and the call that makes it.
struct DriverCallSite {
    std::string Name;
    std::string Call;  // the driver function the hook waits for
    Step Arrange;
    Step Run;
};

const std::vector<DriverCallSite>& CallSites() {
    static const std::vector<DriverCallSite> sites{
        {"UserOpen", "QAPIExtOpenCard",
         [](DriverCallTest& t) {
             t.g->SetUSBportconnect(TQUSBConnect::user);
             t.g->SetUSBportAddr(2);
         },
         [](DriverCallTest& t) { t.g->SetUSBportactive(true); }},
        {"AutoOpen", "QAPIExtOpenCard", [](DriverCallTest&) {},
         [](DriverCallTest& t) { t.g->SetUSBportactive(true); }},
        {"DirectionAfterOpen", "QAPIExtSpecial",
         [](DriverCallTest& t) {
             t.g->SetUSBportconnect(TQUSBConnect::user);
             t.g->SetUSBportAddr(2);
         },
         [](DriverCallTest& t) { t.g->SetUSBportactive(true); }},
        {"DirectionAfterAutoOpen", "QAPIExtSpecial", [](DriverCallTest&) {},
         [](DriverCallTest& t) { t.g->SetUSBportactive(true); }},
        {"DirectionChange", "QAPIExtSpecial", [](DriverCallTest& t) { t.OpenUserCard(2); },
         [](DriverCallTest& t) { t.g->SetUSBPortCMD(TQUSBcommand::output); }},
        {"UserClose", "QAPIExtCloseCard", [](DriverCallTest& t) { t.OpenUserCard(2); },
         [](DriverCallTest& t) { t.g->SetUSBportactive(false); }},
        {"AutoClose", "QAPIExtCloseCard",
         [](DriverCallTest& t) {
             t.g->SetUSBportactive(true);
             t.g->SetUSBportactive(true);
         },
         [](DriverCallTest& t) { t.g->SetUSBportactive(false); }},
        {"Read", "QAPIExtReadDI32", [](DriverCallTest& t) { t.OpenUserCard(2); },
         [](DriverCallTest& t) { t.g->USBportRead(); }},
        {"Write", "QAPIExtWriteDO32", [](DriverCallTest& t) { t.OpenUserCard(2); },
         [](DriverCallTest& t) { t.g->USBportWrite(0x5A); }},
        {"Destruction", "QAPIExtCloseCard",
         [](DriverCallTest& t) {
             t.OpenUserCard(2);
             t.OpenUserCard(5);
         },
         [](DriverCallTest& t) { t.g.Destroy(); }},
        {"Loaded", "QAPIExtCloseCard", [](DriverCallTest& t) { t.OpenUserCard(2); },
         [](DriverCallTest& t) { t.g->Loaded(); }},
    };
    return sites;
}

// What a host does inside the call, on a controller that is still there (even inside its
// destructor). Every step looks the controller up again: a step before may have destroyed it.
struct HostAction {
    std::string Name;
    Step Run;
};

template <class F>
void OnController(DriverCallTest& t, F f) {
    if (TVantrel* c = t.g.get()) f(*c);
}

void Request(DriverCallTest& t, TQUSBConnect mode, bool value, int times) {
    OnController(t, [&](TVantrel& c) { c.SetUSBportconnect(mode); });
    for (int i = 0; i < times; ++i) {  // the first may be refused
        OnController(t, [&](TVantrel& c) { c.SetUSBportactive(value); });
    }
}

const std::vector<HostAction>& HostActions() {
    static const std::vector<HostAction> actions{
        {"Destroy", [](DriverCallTest& t) { t.g.Destroy(); }},
        {"UserOpen", [](DriverCallTest& t) { Request(t, TQUSBConnect::user, true, 2); }},
        {"UserClose", [](DriverCallTest& t) { Request(t, TQUSBConnect::user, false, 2); }},
        {"AutoOpen", [](DriverCallTest& t) { Request(t, TQUSBConnect::auto_, true, 2); }},
        {"AutoClose", [](DriverCallTest& t) { Request(t, TQUSBConnect::auto_, false, 2); }},
        {"RefusedThenAutoOpen",
         [](DriverCallTest& t) {
             Request(t, TQUSBConnect::user, true, 1);
             Request(t, TQUSBConnect::auto_, true, 1);
         }},
        {"OpenAnotherCard",
         [](DriverCallTest& t) {
             Request(t, TQUSBConnect::user, true, 1);
             OnController(t, [](TVantrel& c) { c.SetUSBportAddr(6); });
             Request(t, TQUSBConnect::user, true, 1);
         }},
        {"OpenThenDestroy",
         [](DriverCallTest& t) {
             Request(t, TQUSBConnect::user, true, 2);
             t.g.Destroy();
         }},
        {"SelectCard", [](DriverCallTest& t) { OnController(t, [](TVantrel& c) { c.SetUSBportAddr(5); }); }},
        {"Read", [](DriverCallTest& t) { OnController(t, [](TVantrel& c) { c.USBportRead(); }); }},
        {"Write", [](DriverCallTest& t) { OnController(t, [](TVantrel& c) { c.USBportWrite(0xFFFFFF); }); }},
        {"DirectionOutput",
         [](DriverCallTest& t) { OnController(t, [](TVantrel& c) { c.SetUSBPortCMD(TQUSBcommand::output); }); }},
        {"SelfTest", [](DriverCallTest& t) { OnController(t, [](TVantrel& c) { c.SetUSBportTest(true); }); }},
        {"SelfTestOff", [](DriverCallTest& t) { OnController(t, [](TVantrel& c) { c.SetUSBportTest(false); }); }},
        {"Cancel", [](DriverCallTest& t) { OnController(t, [](TVantrel& c) { c.USBportCancel(); }); }},
        {"Loaded", [](DriverCallTest& t) { OnController(t, [](TVantrel& c) { c.Loaded(); }); }},
    };
    return actions;
}

class HostActionInsideADriverCall : public DriverCallTest,
                                    public ::testing::WithParamInterface<std::tuple<std::size_t, std::size_t>> {};

// No use after free, every handle closed exactly once, no call on a handle after its close
// began, nothing left running at top level.
TEST_P(HostActionInsideADriverCall, LeavesTheControllerAndItsHandlesSound) {
    const DriverCallSite& site = CallSites()[std::get<0>(GetParam())];
    const HostAction& action = HostActions()[std::get<1>(GetParam())];
    site.Arrange(*this);
    Forget();
    bool ran = false;
    driver.OnNextCall(site.Call, [&] {
        ran = true;
        action.Run(*this);
    });
    site.Run(*this);
    EXPECT_TRUE(ran) << "no " << site.Call << " was made";
    ExpectSoundAtTopLevelAndAfterDestruction();
}

INSTANTIATE_TEST_SUITE_P(
    EveryCallEveryAction, HostActionInsideADriverCall,
    ::testing::Combine(::testing::Range<std::size_t>(0, CallSites().size()),
                       ::testing::Range<std::size_t>(0, HostActions().size())),
    [](const auto& info) {
        return CallSites()[std::get<0>(info.param)].Name + "_" + HostActions()[std::get<1>(info.param)].Name;
    });

// Every driver call runs the next host action of the list (nested calls too, three deep), for
// two hundred top-level actions or until one destroys the controller (destruction waits until
// a few hundred actions have run); each start offset gives another interleaving. Nothing may
// hang, and everything must be sound at the end.
class EveryDriverCallRunsHostActions : public DriverCallTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(EveryDriverCallRunsHostActions, LeavesTheControllerAndItsHandlesSound) {
    const auto& actions = HostActions();
    std::size_t next = GetParam();
    int depth = 0;
    int actions_run = 0;
    auto run_next = [&] {
        const bool may_destroy = actions_run >= 250;
        if (!may_destroy && actions[next % actions.size()].Name.find("Destroy") != std::string::npos) ++next;
        const HostAction& action = actions[next++ % actions.size()];
        ++actions_run;
        ++depth;
        action.Run(*this);
        --depth;
    };
    driver.OnEveryCall([&](const std::string&) {
        if (depth < 3) run_next();
    });
    for (int step = 0; step < 200 && !g.Destroyed(); ++step) {
        run_next();
        ASSERT_EQ(depth, 0);
        if (g.Destroyed()) break;
        for (int slot = 0; slot < TVantrel::kCardCount; ++slot) {
            ASSERT_EQ(g->Card(slot).Active, g->Card(slot).Handle != 0) << "step " << step << " slot " << slot;
        }
        ASSERT_FALSE(g->USBprocess()) << "step " << step;
        ASSERT_FALSE(g->OperationInProgress()) << "step " << step;
        ASSERT_EQ(driver.Misuses(), 0) << "step " << step;
    }
    driver.OnEveryCall({});
    ExpectSoundAtTopLevelAndAfterDestruction();
}

INSTANTIATE_TEST_SUITE_P(StartOffsets, EveryDriverCallRunsHostActions,
                         ::testing::Range<std::size_t>(0, HostActions().size()),
                         [](const auto& info) { return "From" + HostActions()[info.param].Name; });

// ---- the controller destroyed inside a driver call ---------------------------------------

struct DestructionCase {
    std::string Name;
    std::size_t Site;                    // index into CallSites()
    std::vector<DriverCall> CloseCalls;  // every close, in order
};

class ControllerDestroyedInsideADriverCall : public DriverCallTest,
                                             public ::testing::WithParamInterface<DestructionCase> {};

// The interrupted operation returns without touching the freed object; the handle being
// closed is closed once, a handle the open call returned after the destruction is closed by
// the open itself, and nothing is called afterwards.
TEST_P(ControllerDestroyedInsideADriverCall, IsNotUsedAfterFreeAndClosesEachHandleOnce) {
    const DriverCallSite& site = CallSites()[GetParam().Site];
    site.Arrange(*this);
    Forget();
    std::size_t calls_at_destruction = 0;
    driver.OnNextCall(site.Call, [&] {
        g.Destroy();
        calls_at_destruction = driver.Calls().size();
    });
    site.Run(*this);
    ASSERT_TRUE(g.Destroyed());
    EXPECT_TRUE(g.PoisonIntact());
    EXPECT_EQ(driver.CallsNamed("QAPIExtCloseCard"), GetParam().CloseCalls);
    EXPECT_THAT(driver.OpenHandles(), IsEmpty());
    EXPECT_EQ(driver.Misuses(), 0);
    const bool open_call = site.Call == "QAPIExtOpenCard";
    EXPECT_EQ(driver.Calls().size(), calls_at_destruction + (open_call ? 1 : 0)) << "calls after destruction";
}

std::size_t SiteNamed(const std::string& name) {
    const auto& sites = CallSites();
    return static_cast<std::size_t>(
        std::find_if(sites.begin(), sites.end(), [&](const auto& s) { return s.Name == name; }) - sites.begin());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ControllerDestroyedInsideADriverCall,
    ::testing::Values(
        DestructionCase{"UserOpen", SiteNamed("UserOpen"), {CloseCall(HandleOf(2))}},
        DestructionCase{"AutoOpen", SiteNamed("AutoOpen"), {CloseCall(HandleOf(8))}},
        DestructionCase{"DirectionAfterOpen", SiteNamed("DirectionAfterOpen"), {CloseCall(HandleOf(2))}},
        DestructionCase{"DirectionAfterAutoOpen", SiteNamed("DirectionAfterAutoOpen"), {CloseCall(HandleOf(8))}},
        DestructionCase{"DirectionChange", SiteNamed("DirectionChange"), {CloseCall(HandleOf(2))}},
        DestructionCase{"UserClose", SiteNamed("UserClose"), {CloseCall(HandleOf(2))}},
        DestructionCase{"AutoClose", SiteNamed("AutoClose"), {CloseCall(HandleOf(8)), CloseCall(HandleOf(7))}},
        DestructionCase{"Read", SiteNamed("Read"), {CloseCall(HandleOf(2))}},
        DestructionCase{"Write", SiteNamed("Write"), {CloseCall(HandleOf(2))}},
        DestructionCase{"Loaded", SiteNamed("Loaded"), {CloseCall(HandleOf(2))}}),
    [](const auto& info) { return info.param.Name; });

// Loaded's own close request destroys the object: Loaded must not switch it to auto then.
TEST_F(DriverCallTest, LoadedDoesNotTouchItsObjectAfterItsCloseRequestDestroyedIt) {
    OpenUserCard(3);
    Forget();
    TVantrel* raw = g.get();
    driver.OnNextCall("QAPIExtCloseCard", [&] { g.Destroy(); });
    raw->Loaded();
    EXPECT_TRUE(g.PoisonIntact());
    EXPECT_THAT(driver.Calls(), ElementsAre(CloseCall(HandleOf(3))));
    EXPECT_EQ(driver.Misuses(), 0);
}

// ---- a nested open inside the driver's open call -----------------------------------------

// A refused request clears USBprocess, so a second nested request gets through while the outer
// open call is under way. It must not open the same card a second time: its attempt fails
// without a driver call (code 11 in user mode), and the outer open keeps its handle.
TEST_F(DriverCallTest, NestedUserOpenInsideTheOpenCallKeepsTheOuterHandle) {
    g->SetUSBportconnect(TQUSBConnect::user);
    g->SetUSBportAddr(2);
    bool slot_open_inside = true;
    driver.OnNextCall("QAPIExtOpenCard", [&] {
        g->SetUSBportactive(true);  // refused: code 1
        g->SetUSBportactive(true);  // the card is being opened: code 11
        slot_open_inside = g->Card(1).Active || g->Card(1).Handle != 0;
    });
    g->SetUSBportactive(true);
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(Opening(msg::RequestRefused, 2), Opening(msg::DriverNotFound, 2)));
    EXPECT_FALSE(slot_open_inside);
    EXPECT_THAT(driver.Calls(), ElementsAre(OpenCall(1), DirectionCall(HandleOf(2), 0)));
    EXPECT_TRUE(g->Card(1).Active);
    EXPECT_EQ(g->Card(1).Handle, HandleOf(2));
    EXPECT_TRUE(g->IOActive());
    EXPECT_EQ(g->USBportAddr(), 2);
    ExpectSoundAtTopLevelAndAfterDestruction();
}

// A nested auto sweep passes over the card whose open is under way and opens the next one;
// the outer open then completes, and its card is the current one.
TEST_F(DriverCallTest, NestedAutoOpenInsideTheOpenCallPassesOverTheCardBeingOpened) {
    driver.OnNextCall("QAPIExtOpenCard", [&] {
        g->SetUSBportconnect(TQUSBConnect::user);
        g->SetUSBportactive(true);  // refused: code 1, USBprocess cleared
        g->SetUSBportconnect(TQUSBConnect::auto_);
        g->SetUSBportactive(true);
    });
    g->SetUSBportactive(true);
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(Opening(msg::RequestRefused, 1)));
    EXPECT_THAT(driver.Calls(), ElementsAre(OpenCall(7), OpenCall(6), DirectionCall(HandleOf(7), 0),
                                            DirectionCall(HandleOf(8), 0)));
    EXPECT_EQ(g->Card(7).Handle, HandleOf(8));
    EXPECT_EQ(g->Card(6).Handle, HandleOf(7));
    EXPECT_EQ(g->USBportAddr(), 8);
    ExpectSoundAtTopLevelAndAfterDestruction();
}

// A host may even raise the controller's own exception inside the open call: the card is not
// left marked as being opened, so it opens again later.
TEST_F(DriverCallTest, ExceptionThroughTheOpenCallLeavesTheCardOpenable) {
    g->SetUSBportconnect(TQUSBConnect::user);
    g->SetUSBportAddr(2);
    driver.OnNextCall("QAPIExtOpenCard", [&] { g->USBMessage(msg::ComponentExists); });
    EXPECT_THROW(g->SetUSBportactive(true), EVantrelComponentExists);
    EXPECT_FALSE(g->OperationInProgress());
    g->SetUSBportactive(true);  // the unwound request left USBprocess set: refused, code 1
    g->SetUSBportactive(true);
    EXPECT_TRUE(g->Card(1).Active);
    EXPECT_EQ(g->Card(1).Handle, HandleOf(2));
    ExpectSoundAtTopLevelAndAfterDestruction();
}

// ---- inside a close call ------------------------------------------------------------------

struct CloseCase {
    std::string Name;
    std::size_t Site;
    bool ActiveKept;  // the destructor leaves Active as it was
};

class CloseCallTest : public DriverCallTest, public ::testing::WithParamInterface<CloseCase> {};

// The slot reads closed before the driver hears of the close: from inside the call, a nested
// close does not close the handle again, and reads, writes and direction changes do not
// reach it.
TEST_P(CloseCallTest, ClearsTheSlotBeforeItsDriverCall) {
    const DriverCallSite& site = CallSites()[GetParam().Site];
    OpenUserCard(2);
    g->SetUSBportconnect(site.Name == "AutoClose" ? TQUSBConnect::auto_ : TQUSBConnect::user);
    Forget();
    std::int32_t handle_inside = -1;
    bool active_inside = false;
    bool io_active_inside = true;
    driver.OnNextCall("QAPIExtCloseCard", [&] {
        TVantrel& c = *g.get();
        handle_inside = c.Card(1).Handle;
        active_inside = c.Card(1).Active;
        io_active_inside = c.IOActive();
        Request(*this, TQUSBConnect::user, false, 2);
        c.SetUSBportAddr(2);
        c.USBportWrite(1);
        c.USBportRead();
        c.SetUSBPortCMD(TQUSBcommand::output);
    });
    site.Run(*this);
    EXPECT_EQ(handle_inside, 0);
    EXPECT_EQ(active_inside, GetParam().ActiveKept);
    if (!GetParam().ActiveKept) {
        EXPECT_FALSE(io_active_inside);
    }
    EXPECT_THAT(driver.CallsNamed("QAPIExtCloseCard"), ElementsAre(CloseCall(HandleOf(2))));
    EXPECT_THAT(driver.CallsNamed("QAPIExtReadDI32"), IsEmpty());
    EXPECT_THAT(driver.CallsNamed("QAPIExtWriteDO32"), IsEmpty());
    EXPECT_THAT(driver.CallsNamed("QAPIExtSpecial"), IsEmpty());
    EXPECT_EQ(driver.Misuses(), 0);
}

INSTANTIATE_TEST_SUITE_P(Closes, CloseCallTest,
                         ::testing::Values(CloseCase{"UserClose", SiteNamed("UserClose"), false},
                                           CloseCase{"AutoClose", SiteNamed("AutoClose"), false},
                                           CloseCase{"Destruction", SiteNamed("Destruction"), true},
                                           CloseCase{"Loaded", SiteNamed("Loaded"), false}),
                         [](const auto& info) { return info.param.Name; });

// Once the destructor closes, requests made inside its close calls open nothing, so the
// handles it closes are all there are.
TEST_F(DriverCallTest, RequestsInsideTheDestructorsCloseCallsOpenNothing) {
    OpenUserCard(2);
    Forget();
    driver.OnNextCall("QAPIExtCloseCard", [&] {
        TVantrel& c = *g.get();
        Request(*this, TQUSBConnect::user, true, 2);
        c.SetUSBportAddr(6);
        Request(*this, TQUSBConnect::auto_, true, 2);
        c.SetUSBportTest(true);
    });
    g.Destroy();
    EXPECT_THAT(driver.Calls(), ElementsAre(CloseCall(HandleOf(2))));
    EXPECT_THAT(app.Boxes(), IsEmpty());
    EXPECT_THAT(driver.OpenHandles(), IsEmpty());
}

}  // namespace
}  // namespace zoda::testing
