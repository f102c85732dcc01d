/*
 * Checks the simulator panel against the simulated cards it displays. Most tests change the cards
 * through the driver function table or the model's setters, run the event loop, and compare the
 * panel's labels and line rows with the model; others click or type into the panel and read the
 * model or the driver back. Further tests compute where the panel goes relative to the test window
 * and cut it to small screens, then exercise the menus that set line faults. The tests need a
 * QApplication and a window system that exposes and activates windows. Slots count from 0, while
 * the menu texts count cards from 1.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalSpy>
#include <functional>
#include <vector>
#include <QTest>

#include "testapp/simulator_panel/simulator_panel.h"

namespace zoda {
namespace {

// Common fixture: one set of simulated cards and one panel watching it, built anew for each test.
// Derived fixtures add a window or a test parameter.
class SimulatorPanelTest : public ::testing::Test {
protected:
    // The declaration order matters: the panel is built from `cards`, so it must be constructed
    // after it and destroyed before it.
    TSimulatedCards cards;
    TSimulatorPanel panel{cards};
    // The same function table the program would call. Its `context` has to be passed as the first
    // argument of every call.
    const TQLibDriver& d = cards.Driver();

    // Called between a change and a look at the widgets, so that pending events have been
    // delivered before anything is compared.
    void Settle() { QApplication::processEvents(); }
    // Clicks the switch of `line` in the input row of `slot`.
    void ToggleInput(int slot, int line) {
        // Finds the cell by probing pixel columns through LineAt, so the tests need not know in
        // which direction the lines are drawn. The click lands one pixel inside the cell's first
        // column.
        TLineRow* row = panel.Inputs(slot);
        for (int x = 0; x < row->width(); ++x) {
            if (row->LineAt({x, 2}) == line) {
                QTest::mouseClick(row, Qt::LeftButton, {}, {x + 1, 3});
                return;
            }
        }
        // FAIL returns from this helper alone; the calling test runs on with the failure recorded.
        FAIL() << "no cell for line " << line;
    }
};

TEST_F(SimulatorPanelTest, ShowsWhatTheDriverCallsDid) {
    const auto handle = d.QAPIExtOpenCard(d.context, QLIB_CARD_TYPE_ZODA_TTL24, 2);
    d.QAPIExtSpecial(d.context, handle, QLIB_JOB_DIRECTION, QLIB_DIRECTION_OUTPUT, 0);
    // 0x800001 sets bits 23 and 0, the two ends of the 24 lines, so a row that drops or shifts an
    // end line shows up.
    d.QAPIExtWriteDO32(d.context, handle, 0, 0x800001, 0);
    Settle();
    EXPECT_EQ(panel.StateLabel(2)->text(), "offen, Ausgang");
    EXPECT_EQ(panel.Outputs(2)->Levels(), 0x800001u);
    EXPECT_EQ(panel.Inputs(2)->Levels(), 0x800001u);  // the loopback plug
    // A card that was not touched must still read as closed, which catches a state written to the
    // wrong row.
    EXPECT_EQ(panel.StateLabel(1)->text(), "zu");
}

TEST_F(SimulatorPanelTest, UnpluggingACardMakesItRefuseToOpen) {
    panel.PlugBox(4)->click();
    // The model is read before Settle: the click itself has to change the card, not a later event.
    EXPECT_FALSE(cards.card(4).Present);
    // The driver reports a refused open as handle 0.
    EXPECT_EQ(d.QAPIExtOpenCard(d.context, QLIB_CARD_TYPE_ZODA_TTL24, 4), 0);
    Settle();
    EXPECT_EQ(panel.StateLabel(4)->text(), "fehlt");
}

TEST_F(SimulatorPanelTest, InputSwitchesWorkOnlyWithoutTheLoopbackPlug) {
    const auto handle = d.QAPIExtOpenCard(d.context, QLIB_CARD_TYPE_ZODA_TTL24, 0);
    ToggleInput(0, 3);
    // The plug is on at the start, so this first click must leave the card's inputs unchanged.
    EXPECT_EQ(cards.card(0).Inputs, 0u);
    panel.LoopbackBox()->click();
    // Lets the panel take up the pulled plug before the next click, because the input rows are
    // disabled while it is on.
    Settle();
    ToggleInput(0, 3);
    ToggleInput(0, 23);
    EXPECT_EQ(d.QAPIExtReadDI32(d.context, handle, 0, 0), 0x800008u);
}


// ---- the panel beside the test window ------------------------------------------------------

// A stand-in test window with a focused field, and the panel shown beside it as the program does.
class PanelBesideWindowTest : public SimulatorPanelTest {
protected:
    // The window is shown, activated and given its focus before the panel appears, so a later loss
    // of focus can only come after that starting state.
    PanelBesideWindowTest() {
        window.resize(370, 372);
        window.show();
        QApplication::setActiveWindow(&window);
        field->setFocus();
        QApplication::processEvents();
    }
    // Has to return void because of the ASSERT inside. A failure there leaves this helper only,
    // not the test that called it.
    void ShowPanel() {
        ShowBeside(panel, window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 5000));
        // The window system's answers to the showing (an activation, a focus change) are in and
        // delivered: a panel that would take the activation or the focus has it now. A round trip
        // to the window system, not a pause that a loaded machine can outrun.
        QGuiApplication::sync();
    }

    QWidget window;
    // Owned by `window` as its Qt parent, so it is not deleted by hand. `window` must stay
    // declared first, since its address is used here.
    QLineEdit* field = new QLineEdit(&window);
};

TEST_F(PanelBesideWindowTest, FocusStaysInTheTestWindowAfterThePanelShows) {
    ASSERT_TRUE(field->hasFocus());
    ShowPanel();
    EXPECT_EQ(QApplication::activeWindow(), &window);
    EXPECT_EQ(QApplication::focusWidget(), field);
    // Sends a space to whatever has the focus. Had the panel's first plug box taken it, the key
    // would have unplugged card 0, which the next check would see.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(cards.card(0).Present);
}

TEST_F(PanelBesideWindowTest, AClickIntoThePanelLetsTheKeyboardReachTheSwitches) {
    ShowPanel();
    // Pulls the loopback plug first; with it on, the input row is disabled and could not take the
    // focus.
    panel.LoopbackBox()->click();
    QTest::mousePress(panel.StateLabel(0), Qt::LeftButton);
    QTest::mouseRelease(panel.StateLabel(0), Qt::LeftButton);
    // Activation is answered by the window system, so it is awaited for up to five seconds rather
    // than checked at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &panel; }, 5000));
    panel.PlugBox(0)->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(panel.PlugBox(0), Qt::Key_Tab);
    // One Tab from the plug box must reach the input row directly, so the output row in between
    // takes no part in the tab order.
    ASSERT_EQ(QApplication::focusWidget(), panel.Inputs(0)) << QApplication::focusWidget()->metaObject()->className();
    QTest::keyClick(panel.Inputs(0), Qt::Key_Space);
    QTest::keyClick(panel.Inputs(0), Qt::Key_Left);
    QTest::keyClick(panel.Inputs(0), Qt::Key_Space);
    EXPECT_EQ(cards.card(0).Inputs, 0b11u);
    EXPECT_EQ(panel.Inputs(0)->CursorLine(), 1);
}

TEST_F(PanelBesideWindowTest, ClosingThePanelMinimizesIt) {
    ShowPanel();
    panel.close();
    QApplication::processEvents();
    // Qt counts a minimized window as visible, so this tells minimizing apart from the hiding that
    // an accepted close would do.
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.isMinimized());
}

TEST_F(PanelBesideWindowTest, SwitchesAreAtLeastSixteenPixels) {
    ShowPanel();
    EXPECT_GE(TLineRow::CellRect(0).width(), 16);
    EXPECT_GE(TLineRow::CellRect(0).height(), 16);
    EXPECT_GE(panel.Inputs(0)->height(), 16);
    EXPECT_EQ(panel.Inputs(0)->LineAt({TLineRow::CellRect(7).center()}), 7);
}

// Every state a card can show, each applied to a fresh panel: nothing may move or resize.
struct PanelStateCase {
    const char* Reason;
    // Gets the cards alone, not the panel, so the panel has to pick up the change from the model.
    std::function<void(TSimulatedCards&)> Apply;
};
// GoogleTest finds this overload by the argument's type and prints the reason in its messages;
// without it the row would be dumped as raw bytes.
void PrintTo(const PanelStateCase& row, std::ostream* out) { *out << row.Reason; }

// Returns the handle for further driver calls, or 0 if the card refuses to open.
std::int32_t OpenSlot(TSimulatedCards& cards, int slot) {
    const TQLibDriver& d = cards.Driver();
    return d.QAPIExtOpenCard(d.context, QLIB_CARD_TYPE_ZODA_TTL24, slot);
}
void SetOutput(TSimulatedCards& cards, std::int32_t handle, std::uint32_t word) {
    const TQLibDriver& d = cards.Driver();
    // A freshly opened card is an input, so without this call the word written next would not be
    // driven onto the lines.
    d.QAPIExtSpecial(d.context, handle, QLIB_JOB_DIRECTION, QLIB_DIRECTION_OUTPUT, 0);
    d.QAPIExtWriteDO32(d.context, handle, 0, word, 0);
}

class PanelGeometryTest : public ::testing::TestWithParam<PanelStateCase> {
protected:
    // Where every part of the panel stands, in the panel's coordinates.
    static std::vector<QRect> Parts(const TSimulatorPanel& panel) {
        // The panel's own rectangle comes first, so growth of the whole window counts as a change
        // even if every part keeps its place.
        std::vector<QRect> parts{panel.rect()};
        for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) {
            // The casts give the list a single element type; the four accessors return different
            // widget classes.
            for (const QWidget* part : {static_cast<const QWidget*>(panel.PlugBox(slot)),
                                        static_cast<const QWidget*>(panel.StateLabel(slot)),
                                        static_cast<const QWidget*>(panel.Outputs(slot)),
                                        static_cast<const QWidget*>(panel.Inputs(slot))}) {
                // Mapped to the panel rather than taken from geometry(), which is relative to the
                // direct parent and would miss a move of a container in between.
                parts.push_back(QRect(part->mapTo(&panel, QPoint(0, 0)), part->size()));
            }
        }
        parts.push_back(QRect(panel.LoopbackBox()->mapTo(&panel, QPoint(0, 0)), panel.LoopbackBox()->size()));
        return parts;
    }
};

TEST_P(PanelGeometryTest, NothingMovesOrResizesAsTheStateChanges) {
    TSimulatedCards cards;
    TSimulatorPanel panel{cards};
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 5000));
    // Taken once the panel is exposed, when its first layout is done; earlier positions would
    // differ for reasons unrelated to the state.
    const std::vector<QRect> before = Parts(panel);
    GetParam().Apply(cards);
    QApplication::processEvents();
    // Forces a reread of the cards, and the event run after it delivers any layout request this
    // posts. Without that second run a pending move would go unnoticed.
    panel.Refresh();
    QApplication::processEvents();
    EXPECT_EQ(Parts(panel), before);
}

INSTANTIATE_TEST_SUITE_P(
    States, PanelGeometryTest,
    ::testing::Values(
        PanelStateCase{"OpenInput", [](TSimulatedCards& c) { OpenSlot(c, 0); }},
        PanelStateCase{"OpenOutputAllLines",
                       [](TSimulatedCards& c) {
                           for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) {
                               SetOutput(c, OpenSlot(c, slot), 0xFFFFFF);
                           }
                       }},
        PanelStateCase{"Unplugged", [](TSimulatedCards& c) { c.SetPresent(3, false); }},
        PanelStateCase{"UnpluggedWhileOpenEverywhere",
                       [](TSimulatedCards& c) {
                           // Produces "fehlt (noch offen)", the longest of the state texts tested
                           // here, in every row: the label must already have room for it.
                           for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) {
                               OpenSlot(c, slot);
                               c.SetPresent(slot, false);
                           }
                       }},
        PanelStateCase{"LoopbackOffWithInputs",
                       [](TSimulatedCards& c) {
                           c.SetLoopback(false);
                           c.SetInputs(5, 0xABCDEF);
                       }}),
    [](const auto& info) { return std::string(info.param.Reason); });

// What a card's row says and shows, from its Present, Open and direction.
struct CardShownCase {
    const char* Reason;
    std::function<void(TSimulatedCards&)> Apply;  // on card 2
    const char* State;
    bool OutputsDriven;
};
void PrintTo(const CardShownCase& row, std::ostream* out) { *out << row.Reason; }

// WithParamInterface adds the parameter to a fixture that is already a Test; TestWithParam would
// bring in a second Test base.
class CardShownTest : public SimulatorPanelTest, public ::testing::WithParamInterface<CardShownCase> {};

TEST_P(CardShownTest, StateTextAndOutputLeds) {
    GetParam().Apply(cards);
    Settle();
    EXPECT_EQ(panel.StateLabel(2)->text(), GetParam().State);
    EXPECT_EQ(panel.Outputs(2)->Driven(), GetParam().OutputsDriven);
    EXPECT_EQ(panel.Outputs(2)->Levels(), cards.card(2).Latch);  // the latch, driven or not
    // Compared with the model's computed input levels rather than a constant, so the check holds
    // for every row of the table, driven or not.
    EXPECT_EQ(panel.Inputs(2)->Levels(), cards.InputLevels(2));
}

INSTANTIATE_TEST_SUITE_P(
    Cards, CardShownTest,
    ::testing::Values(
        CardShownCase{"Closed", [](TSimulatedCards&) {}, "zu", false},
        CardShownCase{"OpenAsInputDrivesNothing",
                      [](TSimulatedCards& c) {
                          // No direction call follows the open, so the word is written to a card
                          // that is still an input and its outputs must not show as driven.
                          const auto h = OpenSlot(c, 2);
                          c.Driver().QAPIExtWriteDO32(c.Driver().context, h, 0, 0x00F00F, 0);
                      },
                      "offen, Eingang", false},
        CardShownCase{"OutputThenInputKeepsTheLatchUndriven",
                      [](TSimulatedCards& c) {
                          const auto h = OpenSlot(c, 2);
                          SetOutput(c, h, 0x123456);
                          // Going back to input stops the driving, while the output row keeps
                          // showing the latch.
                          c.Driver().QAPIExtSpecial(c.Driver().context, h, QLIB_JOB_DIRECTION, QLIB_DIRECTION_INPUT, 0);
                      },
                      "offen, Eingang", false},
        CardShownCase{"OpenAsOutputDrives", [](TSimulatedCards& c) { SetOutput(c, OpenSlot(c, 2), 0x800001); },
                      "offen, Ausgang", true},
        CardShownCase{"UnpluggedWhileHeldOpen",
                      [](TSimulatedCards& c) {
                          SetOutput(c, OpenSlot(c, 2), 0x800001);
                          c.SetPresent(2, false);
                      },
                      "fehlt (noch offen)", false},
        CardShownCase{"RepluggedWhileItsDeadHandleIsStillHeld",
                      [](TSimulatedCards& c) {
                          OpenSlot(c, 2);
                          c.SetPresent(2, false);
                          // Plugging the card in again does not revive the old handle: Present is
                          // true, yet the row still reports the card as missing until that handle
                          // is closed.
                          c.SetPresent(2, true);
                      },
                      "fehlt (noch offen)", false},
        CardShownCase{"UnpluggedAndClosed",
                      [](TSimulatedCards& c) {
                          const auto h = OpenSlot(c, 2);
                          c.SetPresent(2, false);
                          // Closing the dead handle is what removes "(noch offen)" from the text.
                          c.Driver().QAPIExtCloseCard(c.Driver().context, h);
                      },
                      "fehlt", false},
        CardShownCase{"Unplugged", [](TSimulatedCards& c) { c.SetPresent(2, false); }, "fehlt", false}),
    [](const auto& info) { return std::string(info.param.Reason); });

struct PlugCase {
    const char* Reason;
    bool Loopback;
    bool SwitchesEnabled;
    const char* HintMentions;
};
void PrintTo(const PlugCase& row, std::ostream* out) { *out << row.Reason; }

class LoopbackPlugTest : public SimulatorPanelTest, public ::testing::WithParamInterface<PlugCase> {};

TEST_P(LoopbackPlugTest, SwitchesAreDisabledWithAReasonWhileThePlugIsOn) {
    // Clicks only if the box differs from the wanted state, since a click toggles it; the test
    // therefore does not depend on the starting state.
    if (panel.LoopbackBox()->isChecked() != GetParam().Loopback) panel.LoopbackBox()->click();
    Settle();
    for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) {
        EXPECT_EQ(panel.Inputs(slot)->isEnabled(), GetParam().SwitchesEnabled) << slot;
        EXPECT_TRUE(panel.Inputs(slot)->toolTip().contains(GetParam().HintMentions)) << slot;
    }
}

INSTANTIATE_TEST_SUITE_P(Plug, LoopbackPlugTest,
                         ::testing::Values(PlugCase{"PlugOn", true, false, "Prüfstecker gesteckt"},
                                           PlugCase{"PlugOff", false, true, "Leertaste"}),
                         [](const auto& info) { return std::string(info.param.Reason); });

TEST_F(SimulatorPanelTest, DiagnosticsStandAtTheTopWrappedToThePanel) {
    // The width without diagnostics is the limit that the wrapped text is measured against below.
    const QSize before = panel.sizeHint();
    // A run of 200 letters without a space cannot be wrapped at words, so the panel has to break
    // inside it.
    const std::string path = "/usr/lib/x86_64-linux-gnu/" + std::string(200, 'x') + "/libqlib32.so";
    const std::string long_line = "vantrel-test: refused " + path + ": it lacks QAPIExtSpecial, QAPIExtReadDI32";
    panel.SetDiagnostics({"first", long_line, "third", "fourth", "fifth", "sixth"});
    panel.adjustSize();
    QLabel* label = panel.DiagnosticsLabel();
    EXPECT_FALSE(label->isHidden());
    // The wrapping is done with line breaks in the label's text itself, so splitting there yields
    // the lines as shown.
    const QStringList shown = label->text().split('\n');
    EXPECT_EQ(shown.front(), "first");
    // Of six messages the first four are kept, in order; the fifth and sixth are dropped.
    EXPECT_EQ(shown.back(), "fourth");
    EXPECT_GT(shown.size(), TSimulatorPanel::kMaxDiagnostics);  // the long line takes several
    // Joining the pieces again shows that wrapping lost no characters of the long message, even
    // where a break falls inside a name.
    EXPECT_TRUE(label->text().remove('\n').contains("QAPIExtSpecial, QAPIExtReadDI32"));
    EXPECT_FALSE(label->text().contains("fifth"));
    for (const QString& line : shown) EXPECT_LE(label->fontMetrics().horizontalAdvance(line), before.width()) << line.toStdString();
    EXPECT_EQ(panel.sizeHint().width(), before.width());  // long lines wrap, never widening the panel
    for (QWidget* below : std::initializer_list<QWidget*>{panel.PlugBox(0), panel.LoopbackBox()}) {
        EXPECT_LT(label->geometry().bottom(), below->mapTo(&panel, QPoint(0, 0)).y());
    }
}

// Where the panel goes, in screen coordinates; the test window is centred as at start.
struct PlacementCase {
    const char* Reason;
    QRect Screen;
    QRect Window;
    QSize Panel;
    const char* Side;  // "right", "left", "below", "above", or "" where nothing fits
};
void PrintTo(const PlacementCase& row, std::ostream* out) { *out << row.Reason; }

class PanelPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PanelPlacementTest, BesideElseBelowNeverOver) {
    const PlacementCase& c = GetParam();
    // PanelPosition yields the top left corner only; the panel's size is added to get the
    // rectangle it would cover.
    const QRect placed(PanelPosition(c.Window, c.Panel, c.Screen), c.Panel);
    EXPECT_FALSE(placed.intersects(c.Window)) << placed.x() << "," << placed.y();
    const std::string side = c.Side;
    if (side == "right") {
        EXPECT_GT(placed.left(), c.Window.right());
    }
    if (side == "left") {
        EXPECT_LT(placed.right(), c.Window.left());
    }
    if (side == "below") {
        EXPECT_GT(placed.top(), c.Window.bottom());
    }
    if (side == "above") {
        EXPECT_LT(placed.bottom(), c.Window.top());
    }
    // With an empty side, the panel may run off the screen, but the check above still forbids it
    // to cover the window.
    if (!side.empty()) {
        EXPECT_TRUE(c.Screen.contains(placed)) << placed.x() << "," << placed.y();
    }
}

// The side follows from the free room. On the wide screen the window ends at x 1144, leaving 775
// pixels for 440. At the right edge only 50 remain, but 1500 on the left. At 800 wide both sides
// have 215, so the panel goes below, where 728 pixels take its 560, or above when the window
// starts at 700. At 1366x768, 590 from y 198 would end at 788, so it moves up by at least 20. The
// second screen starts at x 1920, so its origin must be counted in.
INSTANTIATE_TEST_SUITE_P(
    Screens, PanelPlacementTest,
    ::testing::Values(
        PlacementCase{"WideScreenRight", {0, 0, 1920, 1080}, {775, 354, 370, 372}, {440, 560}, "right"},
        PlacementCase{"WindowAtTheRightEdgeLeft", {0, 0, 1920, 1080}, {1500, 354, 370, 372}, {440, 560}, "left"},
        PlacementCase{"NarrowScreenBelow", {0, 0, 800, 1200}, {215, 100, 370, 372}, {440, 560}, "below"},
        PlacementCase{"WindowLowOnANarrowScreenAbove", {0, 0, 800, 1200}, {215, 700, 370, 372}, {440, 560}, "above"},
        PlacementCase{"TallerThanTheRoomBelowTheWindowSlidesUp", {0, 0, 1366, 768}, {498, 198, 370, 372},
                      {440, 590}, "right"},
        PlacementCase{"ScaleTwoOn1280x900FitsNowhere", {0, 0, 640, 450}, {135, 39, 370, 372}, {440, 560}, ""},
        PlacementCase{"SecondScreenRight", {1920, 0, 1280, 1024}, {2375, 326, 370, 372}, {440, 560}, "right"}),
    [](const auto& info) { return std::string(info.param.Reason); });

// On a screen too small for the panel beside the window, it is cut to the room beside the
// window and scrolls: all of it on the screen, none over the window.
struct SmallScreenCase {
    const char* Reason;
    QRect Screen;
    QRect Window;
    bool Whole;  // whether the panel fits there whole
};
void PrintTo(const SmallScreenCase& row, std::ostream* out) { *out << row.Reason; }

class SmallScreenTest : public ::testing::TestWithParam<SmallScreenCase> {};

TEST_P(SmallScreenTest, PanelOnTheScreenBesideTheWindowScrollingWhatDoesNotFit) {
    const SmallScreenCase& c = GetParam();
    TSimulatedCards cards;
    TSimulatorPanel panel{cards};
    panel.SetDiagnostics({"vantrel-test: no card library libqlib32.so found; working on simulated cards"});
    // Read after the diagnostics are set, since they add to the height that has to fit.
    const QSize full = panel.sizeHint();
    const QRect placed = PanelPlacement(c.Window, full, c.Screen);
    EXPECT_TRUE(c.Screen.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    EXPECT_FALSE(placed.intersects(c.Window));
    EXPECT_EQ(placed.size() == full, c.Whole);
    // The checks above would also pass for a sliver; 20000 square pixels is the least accepted.
    EXPECT_GE(placed.width() * placed.height(), 100 * 200) << "a usable piece of it";

    // Resized before it is shown, so the panel first appears at its cut size.
    panel.resize(panel.SizeWithin(placed.size()));
    EXPECT_LE(panel.width(), placed.width());
    EXPECT_LE(panel.height(), placed.height());
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 5000));
    // Every part can be scrolled into view.
    const QScrollArea& area = *panel.ScrollArea();
    const QSize content = area.widget()->size();
    // The content keeps its full size inside the smaller panel: it is scrolled, not squeezed.
    EXPECT_EQ(content, full);
    // The furthest scroll position plus the visible width must reach the content's right edge.
    // With 440 pixels of content and 200 visible, the bar has to go to at least 240.
    EXPECT_GE(area.horizontalScrollBar()->maximum() + area.viewport()->width(), content.width());
    EXPECT_GE(area.verticalScrollBar()->maximum() + area.viewport()->height(), content.height());
    if (c.Whole) {
        EXPECT_EQ(area.verticalScrollBar()->maximum(), 0);
        EXPECT_EQ(area.horizontalScrollBar()->maximum(), 0);
    }
}

// At 800x600 the window leaves 215 pixels at either side and 114 above and below. In the last case
// the usable screen starts at y 27, so a panel placed at y 0 would fail.
INSTANTIATE_TEST_SUITE_P(
    Screens, SmallScreenTest,
    ::testing::Values(SmallScreenCase{"FullHd", {0, 0, 1920, 1080}, {775, 354, 370, 372}, true},
                      SmallScreenCase{"Screen800x600", {0, 0, 800, 600}, {215, 114, 370, 372}, false},
                      SmallScreenCase{"ScaleTwoOn1280x900", {0, 0, 640, 450}, {135, 39, 370, 372}, false},
                      SmallScreenCase{"Screen1024x600WithAPanelBar", {0, 27, 1024, 573}, {327, 127, 370, 372}, false}),
    [](const auto& info) { return std::string(info.param.Reason); });

// ---- faked line faults --------------------------------------------------------------------

using TKind = TSimulatedLineFault::TKind;

// The action of `menu` (or of its submenus) whose text is `text`.
QAction* ActionNamed(QMenu& menu, const QString& text) {
    // Depth first: an entry's own text is compared before its submenu is searched, so the title of
    // a submenu can match too. Returns null if nothing matches.
    for (QAction* action : menu.actions()) {
        if (action->text() == text) return action;
        if (action->menu() != nullptr) {
            if (QAction* inner = ActionNamed(*action->menu(), text)) return inner;
        }
    }
    return nullptr;
}

struct FaultCase {
    const char* Reason;
    const char* Entry;  // in the menu of card 2, line 5
    TSimulatedLineFault Fault;
    std::uint32_t Written;  // on card 2 set to output
    std::uint32_t Read;     // what the card reads back
};
void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.Reason; }

class FaultMenuTest : public SimulatorPanelTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultMenuTest, TheEntrySetsTheFaultTheCardReadsAndTheLineShows) {
    const FaultCase& c = GetParam();
    constexpr int kSlot = 1;
    constexpr int kLine = 5;
    cards.SetLineFault(kSlot, 9, {TKind::StuckAt1});  // a fault before, on another line
    // The caller owns the menu that FaultMenu returns, and its actions are used only while it
    // lives.
    std::unique_ptr<QMenu> menu(panel.FaultMenu(kSlot, kLine));
    QAction* entry = ActionNamed(*menu, QString::fromUtf8(c.Entry));
    ASSERT_NE(entry, nullptr) << c.Entry;
    entry->trigger();
    Settle();
    EXPECT_EQ(cards.LineFault(kSlot, kLine), c.Fault);
    EXPECT_EQ(cards.LineFault(kSlot, 9).Kind, TKind::StuckAt1) << "the other line keeps its fault";
    for (TLineRow* row : {panel.Outputs(kSlot), panel.Inputs(kSlot)}) {
        EXPECT_EQ(row->Faults()[kLine], c.Fault);
        // A tie is mutual: the line at the other end must name this line as its partner.
        if (c.Fault.Kind == TKind::TiedTo) {
            EXPECT_EQ(row->Faults()[static_cast<std::size_t>(c.Fault.OtherLine)].OtherLine, kLine);
        }
    }
    EXPECT_EQ(panel.Outputs(0)->Faults()[kLine].Kind, TKind::None) << "card 1 untouched";
    const std::int32_t handle = OpenSlot(cards, kSlot);
    SetOutput(cards, handle, c.Written);
    // With the plug on, the card reads its own outputs back through the faults. The card was
    // opened after the fault was set, so opening must not clear it.
    EXPECT_EQ(d.QAPIExtReadDI32(d.context, handle, 0, 0), c.Read);

    // Opened again, the menu shows the fault chosen.
    std::unique_ptr<QMenu> again(panel.FaultMenu(kSlot, kLine));
    // For a tie the entry is looked up by the number of the partner line, taken from the expected
    // fault.
    EXPECT_TRUE(ActionNamed(*again, c.Fault.Kind == TKind::TiedTo ? QString("Leitung %1").arg(c.Fault.OtherLine)
                                                                    : QString::fromUtf8(c.Entry))
                    ->isChecked());
}

INSTANTIATE_TEST_SUITE_P(
    Entries, FaultMenuTest,
    ::testing::Values(FaultCase{"StuckAt0", "hängt auf 0", {TKind::StuckAt0}, 0xFFFFFF, 0xFFFFDF},
                      FaultCase{"StuckAt1", "hängt auf 1", {TKind::StuckAt1}, 0x000000, 0x000220},
                      FaultCase{"TiedToLine6", "Leitung 6", {TKind::TiedTo, 6}, 0x000020, 0x000200},
                      FaultCase{"NoFault", "kein Fehler", {}, 0x000020, 0x000220}),
    [](const auto& info) { return std::string(info.param.Reason); });

TEST_F(SimulatorPanelTest, ClearingTheCardsFaultsClearsEveryLine) {
    cards.SetLineFault(2, 1, {TKind::StuckAt0});
    cards.SetLineFault(2, 3, {TKind::TiedTo, 4});
    std::unique_ptr<QMenu> menu(panel.FaultMenu(2, 7));
    QAction* clear = ActionNamed(*menu, QString::fromUtf8("alle Fehler dieser Karte löschen"));
    ASSERT_NE(clear, nullptr);
    EXPECT_TRUE(clear->isEnabled());
    clear->trigger();
    Settle();
    for (int line = 0; line < TSimulatedCards::kLineCount; ++line) {
        EXPECT_EQ(cards.LineFault(2, line).Kind, TKind::None) << line;
        EXPECT_EQ(panel.Inputs(2)->Faults()[static_cast<std::size_t>(line)].Kind, TKind::None) << line;
    }
    // A new menu is fetched because the entry's enabled state is to reflect the faults left now:
    // none, so there is nothing to clear.
    std::unique_ptr<QMenu> after(panel.FaultMenu(2, 7));
    EXPECT_FALSE(ActionNamed(*after, QString::fromUtf8("alle Fehler dieser Karte löschen"))->isEnabled());
}

// A right click on a line, or the menu key on the cursor's line, opens that line's menu.
TEST_F(SimulatorPanelTest, ContextMenuOnALineOpensItsFaultMenu) {
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 5000));
    for (TLineRow* row : {panel.Outputs(0), panel.Inputs(0)}) {
        QSignalSpy requested(row, &TLineRow::FaultMenuRequested);
        const QPoint at = TLineRow::CellRect(12).center();
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, row->mapToGlobal(at), Qt::NoModifier);
        // sendEvent delivers the event before it returns, so the signal can be counted at once;
        // the popup itself is awaited.
        QApplication::sendEvent(row, &click);
        ASSERT_EQ(requested.count(), 1);
        EXPECT_EQ(requested.at(0).at(0).toInt(), 12);
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 2000));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        EXPECT_NE(ActionNamed(*menu, "Karte 1, Leitung 12"), nullptr);
        menu->close();
        // The popup must be gone before the next row is tried, or the wait there could find this
        // old menu.
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 2000));
    }
    QSignalSpy requested(panel.Inputs(0), &TLineRow::FaultMenuRequested);
    // A keyboard request carries the position 0,0 here; the row must use its cursor's line, not
    // the cell under that point.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, {0, 0}, panel.Inputs(0)->mapToGlobal(QPoint(0, 0)), Qt::NoModifier);
    QApplication::sendEvent(panel.Inputs(0), &key);
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toInt(), panel.Inputs(0)->CursorLine());
    // Closes the menu the key opened, so that no popup is left holding the input for later tests.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
}

// A faulty line is framed in a colour of its own on both of its cells; the others are not.
TEST_F(SimulatorPanelTest, FaultyLineIsMarked) {
    cards.SetLineFault(0, 4, {TKind::StuckAt1});
    panel.Refresh();
    for (TLineRow* row : {panel.Outputs(0), panel.Inputs(0)}) {
        const QImage image = row->grab().toImage();
        // The grabbed image is in device pixels while CellRect is in logical ones; at a ratio of
        // 2, a point at x 10 is found at x 20.
        const double ratio = image.devicePixelRatio();
        auto frame_pixel = [&](int line) {
            // One pixel in from the left edge at half height, which falls on the frame's upright
            // stroke and clear of the cell's middle.
            const QPoint at = TLineRow::CellRect(line).topLeft() + QPoint(1, TLineRow::kCellSize / 2);
            return image.pixelColor(at * ratio);
        };
        EXPECT_EQ(frame_pixel(4), QColor(200, 0, 200));
        // The neighbouring line has no fault, so the frame must not spill over or be drawn for the
        // whole row.
        EXPECT_NE(frame_pixel(3), QColor(200, 0, 200));
    }
}

}  // namespace
}  // namespace zoda
