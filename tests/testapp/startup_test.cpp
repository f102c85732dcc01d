// The program's start-up: the simulator panel, a second window, appears beside the test window
// only after the test window has been painted, so the test window never waits for it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "testapp/form1.h"
#include "testapp/simulator_panel/simulator_panel.h"
#include "drivers/driver_binding.h"
#include "testapp/startup.h"

namespace zoda {
namespace {

// Returns the first visible panel among the application's top-level windows, or null. The list
// also holds hidden windows, so a panel that has been built but not yet shown does not count. The
// pointer is only borrowed, and callers ask again rather than keep it.
TSimulatorPanel* ShownPanel() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* panel = qobject_cast<TSimulatorPanel*>(window);
        if (panel != nullptr && panel->isVisible()) return panel;
    }
    return nullptr;
}

// Notes whether a panel was already shown when the watched window was first painted.
class TFirstPaintWatch final : public QObject {
public:
    // A filter runs before the window handles the event, so the panel is looked for just before
    // the first paint is carried out. Later paints are ignored, as they may rightly find the panel
    // shown. Returning false lets the event go on to the window; true would swallow the paint.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            panel_shown_at_first_paint = ShownPanel() != nullptr;
        }
        return false;
    }
    bool painted = false;
    bool panel_shown_at_first_paint = false;
};

TEST(StartupTest, PanelAppearsBesideTheWindowAfterItsFirstPaint) {
    // Qt picks its platform plugin when the application object is built, so the variables must be
    // set before the program is constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("ZODA_SIM_CARDS", "all", 1);
    int argc = 1;
    char name[] = "vantrel-test";
    char* argv[] = {name, nullptr};
    TTestProgram program(argc, argv);
    TFirstPaintWatch watch;
    // Installed before show(), so the first paint cannot slip past the watch.
    program.Form().installEventFilter(&watch);
    program.Form().show();

    // The loop ends as soon as a panel is visible; the ten seconds only bound a failing run.
    QDeadlineTimer deadline(10'000);
    while (ShownPanel() == nullptr && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 10);

    // Without a paint the flag tested next would still hold its initial false, and that check
    // would pass without proving anything.
    ASSERT_TRUE(watch.painted);
    EXPECT_FALSE(watch.panel_shown_at_first_paint);
    TSimulatorPanel* panel = ShownPanel();
    ASSERT_NE(panel, nullptr) << "no panel within 10 s";
    // Frame geometry includes the window borders, so title bars may not overlap either; frames
    // that merely touch still pass.
    EXPECT_FALSE(panel->frameGeometry().intersects(program.Form().frameGeometry()));
    EXPECT_FALSE(panel->DiagnosticsLabel()->text().isEmpty()) << "the binding's finding is shown";
}

// One thing done to the panel just before the test window is closed.
struct PanelCase {
    const char* Name;
    std::function<void(TSimulatorPanel&)> Do;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const PanelCase& row, std::ostream* out) { *out << row.Name; }

class WindowCloseTest : public ::testing::TestWithParam<PanelCase> {};

// The panel is a second window that refuses to close (it minimizes instead); closing the test
// window ends the program all the same, with status 0.
TEST_P(WindowCloseTest, ClosingTheTestWindowEndsTheProgram) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("ZODA_SIM_CARDS", "all", 1);
    int argc = 1;
    char name[] = "vantrel-test";
    char* argv[] = {name, nullptr};
    TTestProgram program(argc, argv);
    bool closed = false;
    QTimer poll;
    // Runs inside Exec(), every 10 ms, until a panel is visible, and then acts once.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TSimulatorPanel* panel = ShownPanel();
        if (panel == nullptr || closed) return;
        // Set before the action, so a later tick, or one delivered while the action runs, cannot
        // close the window again.
        closed = true;
        GetParam().Do(*panel);
        program.Form().close();
    });
    poll.start(10);
    // Ends a hung event loop with a status that the next check tells apart from 0.
    QTimer::singleShot(10'000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(program.Exec(), 0) << "99: still running 10 s on";
    EXPECT_TRUE(closed) << "no panel shown";
    EXPECT_EQ(program.Form().Controller(), nullptr) << "the controller is gone, and with it the cards";
}

// The name becomes the last part of the test's name, as in
// Panel/WindowCloseTest.ClosingTheTestWindowEndsTheProgram/Minimized, so it must be unique and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Panel, WindowCloseTest,
    ::testing::Values(PanelCase{"Shown", [](TSimulatorPanel&) {}},
                      PanelCase{"Minimized", [](TSimulatorPanel& panel) { panel.showMinimized(); }},
                      PanelCase{"AskedToCloseFirst", [](TSimulatorPanel& panel) { panel.close(); }},
                      PanelCase{"Active", [](TSimulatorPanel& panel) { panel.activateWindow(); }}),
    [](const auto& info) { return std::string(info.param.Name); });

// Remote cards are another program's: no simulator panel stands beside the window.
TEST(StartupTest, NoPanelOnRemoteCards) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Other tests here set this variable and leave it set in the same process.
    unsetenv("ZODA_SIM_CARDS");
    setenv("ZODA_REMOTE", "127.0.0.1:1", 1);
    int argc = 1;
    char name[] = "vantrel-test";
    char* argv[] = {name, nullptr};
    {
        TTestProgram program(argc, argv);
        bool placed = false;
        // Connected before show(), so the signal cannot be missed.
        QObject::connect(&program.Form(), &TForm1::Placed, [&] { placed = true; });
        program.Form().show();
        QDeadlineTimer deadline(10'000);
        while (!placed && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(placed);
        // Where a panel would follow within a moment of the window's place.
        QDeadlineTimer grace(300);
        while (!grace.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 10);
        // Absence cannot be waited for, so events are served for another 300 ms before looking.
        EXPECT_EQ(ShownPanel(), nullptr);
    }
    unsetenv("ZODA_REMOTE");
}

// What the program's environment sets: the library search path goes to the loader as it is
// (the drivers read no environment), ZODA_REMOTE names the server.
struct SettingsCase {
    // A null input stands for an unset variable and "" for one set to nothing; nullopt means the
    // setting is left out.
    const char* Name;
    const char* LibraryPath;
    const char* Remote;
    std::optional<std::string> WantLibraryPath;
    std::optional<std::string> WantRemote;
};
void PrintTo(const SettingsCase& row, std::ostream* out) { *out << row.Name; }

class ProgramSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ProgramSettingsTest, EnvironmentReachesTheBindingsSettings) {
    const SettingsCase& c = GetParam();
    // The values are passed as arguments, so these cases neither read nor change the process
    // environment.
    const TDriverSettings settings = TestProgramSettings(nullptr, nullptr, c.LibraryPath, c.Remote);
    EXPECT_EQ(settings.LibrarySearchPath, c.WantLibraryPath);
    EXPECT_EQ(settings.Remote, c.WantRemote);
    EXPECT_EQ(settings.Program, "vantrel-test");
    EXPECT_TRUE(settings.SimulateWithoutLibrary) << "the window keeps its fallback";
}

// An empty value is treated differently by the two settings: an empty library path stays "", while
// an empty remote becomes nullopt, the same as unset.
INSTANTIATE_TEST_SUITE_P(
    Environment, ProgramSettingsTest,
    ::testing::Values(SettingsCase{"Unset", nullptr, nullptr, std::nullopt, std::nullopt},
                      SettingsCase{"TrailingColonKept", "/opt/zoda/lib:", nullptr, "/opt/zoda/lib:", std::nullopt},
                      SettingsCase{"EmptyPathKept", "", nullptr, "", std::nullopt},
                      SettingsCase{"RemoteServer", nullptr, "bench-7:1502", std::nullopt, "bench-7:1502"},
                      SettingsCase{"EmptyRemoteAsksForNone", nullptr, "", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ProgramSettingsTest, PanelOnlyWhileTheSimulatedCardsServe) {
    using TServing = TBindingReport::TServing;
    for (const auto& [serving, shown] : {std::pair{TServing::Simulation, true}, std::pair{TServing::Remote, false},
                                         std::pair{TServing::Library, false}, std::pair{TServing::NoCards, false}}) {
        TBindingReport report;
        report.Serving = serving;
        // The number printed on failure is the enumerator's value, which tells the rows apart;
        // EXPECT lets the remaining rows run.
        EXPECT_EQ(ShowsSimulatorPanel(report), shown) << static_cast<int>(serving);
    }
}

}  // namespace
}  // namespace zoda
