/*
 * Drives the real window with mouse clicks and checks its panel, its fields, the driver calls it
 * causes and the boxes it shows. The fake driver answers an open only as scripted, and the
 * scripted application returns OK from each box at once, so whole operations finish within one
 * click. Hooks placed inside a box or inside event processing play the nested clicks and closes a
 * user could make meanwhile. Such a close is either refused or put off, and a deferred one needs
 * the event loop to run after the click has returned.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <variant>

#include "testapp/form1.h"
#include "testapp/layout.h"
#include "tests/support/box_openings.h"
#include "tests/support/fake_driver.h"
#include "tests/support/scoped_driver.h"
#include "tests/support/scripted_application.h"

namespace zoda::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The German opening of a box the controller reports.
std::string Opening(msg::TMessageCode code, int card_number = 1) {
    return BoxOpening(TQUSBLanguage::German, code, card_number);
}
constexpr char kTestRunning[] = "Test läuft noch !!!!.";

// The window on the recording fake driver, its boxes answered by the scripted application.
class Form1Test : public ::testing::Test {
protected:
    Form1Test() : form(std::make_unique<TForm1>()) {
        form->show();
        QApplication::processEvents();
    }

    static void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Cards count from 1, while radio items and the driver's card numbers count from 0: card 3 is
    // item 2 and OpenCall(2).
    void SelectCard(int card) { Click(form->RadioGroup1->Item(card - 1)); }
    void OpenCard(int card, std::int32_t handle) {
        driver.ScriptOpen(card - 1, {handle});
        SelectCard(card);
        Click(form->Button1);
    }
    bool PanelIs(const QColor& colour, const QString& caption) const {
        return form->Panel1->Color() == colour && form->Panel1->Caption() == caption;
    }
    // Lets the deferred close run.
    bool WaitUntilClosed() {
        // The deferred close needs the event loop, which qWaitFor runs until the window is hidden;
        // after two seconds without that it gives false.
        return QTest::qWaitFor([&] { return !form->isVisible(); }, 2000);
    }

    // The order of these members matters: the application and the driver must be installed before
    // the form creates its controller, and the form, declared last, is destroyed first, while both
    // still exist.
    ScriptedApplication app;
    FakeDriver driver;
    ScopedDriver bound{driver.Driver()};
    std::unique_ptr<TForm1> form;
};

TEST_F(Form1Test, StartsClosedOnCardOneInUserModeWithGermanMessages) {
    EXPECT_EQ(form->windowTitle(), "ZODA-TTL24");
    EXPECT_TRUE(PanelIs(clRed, "Karte geschlossen"));
    EXPECT_EQ(form->RadioGroup1->ItemIndex(), 0);
    EXPECT_EQ(form->RadioGroup2->ItemIndex(), 0);
    EXPECT_EQ(form->RadioGroup3->ItemIndex(), 0);
    EXPECT_EQ(form->Nibbox1->text(), "FF");
    EXPECT_EQ(form->Nibbox1->Hexvalue(), 0);
    EXPECT_EQ(form->Nibbox1->maxlength(), 8);
    ASSERT_NE(form->Controller(), nullptr);
    EXPECT_EQ(form->Controller()->USBportconnect(), TQUSBConnect::user);
    EXPECT_EQ(form->Controller()->USBLanguage(), TQUSBLanguage::German);
    EXPECT_EQ(form->Controller()->Owner(), form.get());
    EXPECT_FALSE(form->Controller()->USBportactive());
    // Building and showing the window creates a controller but must not touch the driver.
    EXPECT_THAT(driver.Calls(), IsEmpty());
    EXPECT_EQ(form->RadioGroup2->toolTip(), "Auto öffnet oder schließt autoamtisch alle Karten");
}

TEST_F(Form1Test, ControlsStandWhereTheLayoutPutsThemInTabOrder) {
    QWidget* previous = nullptr;
    for (const TControlEntry& entry : Form1Layout()) {
        auto* control = form->findChild<QWidget*>(entry.Name);
        ASSERT_NE(control, nullptr) << entry.Name;
        EXPECT_EQ(control->geometry(), entry.Geometry) << entry.Name;
        EXPECT_EQ(control->font().pixelSize(), entry.Font == TControlFont::Bold19 ? 19 : 11) << entry.Name;
        EXPECT_EQ(control->font().bold(), entry.Font == TControlFont::Bold19) << entry.Name;
        // Tab order is compared only between neighbours in the layout that both take focus; a
        // control without focus, such as a label, breaks the comparison on either side of it.
        if (previous != nullptr && control->focusPolicy() != Qt::NoFocus && previous->focusPolicy() != Qt::NoFocus) {
            EXPECT_EQ(previous->nextInFocusChain(), control) << entry.Name;
        }
        previous = control;
    }
    // Columns fill top to bottom: Karte 5 heads the right column.
    EXPECT_EQ(form->RadioGroup1->Item(4)->y(), form->RadioGroup1->Item(0)->y());
    // Four items to a column: item 4 shares its height with item 0 and stands right of item 3.
    EXPECT_GT(form->RadioGroup1->Item(4)->x(), form->RadioGroup1->Item(3)->x());
    EXPECT_GT(form->RadioGroup1->Item(3)->y(), form->RadioGroup1->Item(0)->y());
    EXPECT_EQ(form->RadioGroup3->Item(1)->y(), form->RadioGroup3->Item(0)->y());
    EXPECT_EQ(form->RadioGroup2->Item(1)->x(), form->RadioGroup2->Item(0)->x());
}

TEST_F(Form1Test, EveryRowFillsItsFieldWithTheControlItNames) {
    for (const TControlEntry& entry : Form1Layout()) {
        // Field holds one of several member pointer types; the visit reads that member of the form
        // and brings each to a QWidget pointer, which must be the very object found by name.
        const QWidget* in_field = std::visit([&](auto field) -> QWidget* { return form.get()->*field; }, entry.Field);
        EXPECT_NE(in_field, nullptr) << entry.Name;
        EXPECT_EQ(in_field, form->findChild<QWidget*>(entry.Name)) << entry.Name;
    }
}

TEST_F(Form1Test, ControlsDoNothingOnceTheWindowHasClosed) {
    form->close();
    ASSERT_EQ(form->Controller(), nullptr);
    driver.ClearCalls();
    for (QPushButton* button : {form->Button1, form->Button2, form->Button3, form->Button4, form->Button5}) {
        // click() is used because the window is hidden. A working Button5 would turn the text into
        // 000000FF, so the unchanged FF below shows that the handlers stopped early.
        button->click();
    }
    for (TRadioGroup* group : {form->RadioGroup1, form->RadioGroup2, form->RadioGroup3}) {
        // Each group starts on item 0, so choosing its last item is a real change of selection.
        group->Item(group->Count() - 1)->click();
    }
    EXPECT_THAT(driver.Calls(), IsEmpty());
    EXPECT_THAT(app.Boxes(), IsEmpty());
    EXPECT_EQ(form->Nibbox1->text(), "FF");
}

TEST_F(Form1Test, OpeningAnAnsweringCardTurnsThePanelGreen) {
    OpenCard(3, 33);
    EXPECT_TRUE(PanelIs(clGreen, "Karte offen"));
    EXPECT_THAT(driver.Calls(), ElementsAre(OpenCall(2), DirectionCall(33, 0)));
    Click(form->Button2);
    EXPECT_TRUE(PanelIs(clRed, "Karte geschlossen"));
    EXPECT_EQ(driver.Calls().back(), CloseCall(33));
}

TEST_F(Form1Test, AutoOpenSelectsTheCardItOpened) {
    // Only card 5 is scripted to answer, so the selection has to move from index 0 to index 4 by
    // itself.
    driver.ScriptOpen(4, {55});
    Click(form->RadioGroup2->Item(1));
    EXPECT_EQ(form->Controller()->USBportconnect(), TQUSBConnect::auto_);
    Click(form->Button1);
    EXPECT_EQ(form->RadioGroup1->ItemIndex(), 4);
    EXPECT_EQ(form->Controller()->USBportAddr(), 5);
    EXPECT_TRUE(PanelIs(clGreen, "Karte offen"));
    EXPECT_THAT(app.Boxes(), IsEmpty());
}

TEST_F(Form1Test, FailingOpenShowsCodeElevenAndLeavesThePanel) {
    OpenCard(1, 11);
    SelectCard(2);
    // Selecting the unopened card 2 already turns the panel red; checking it here shows that the
    // failed open then changes nothing.
    ASSERT_TRUE(PanelIs(clRed, "Karte geschlossen"));
    Click(form->Button1);
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(Opening(msg::DriverNotFound)));
    EXPECT_EQ(app.Boxes()[0].Caption, "SELF TVantrel Component - Error");
    EXPECT_TRUE(PanelIs(clRed, "Karte geschlossen"));
    EXPECT_EQ(form->RadioGroup1->ItemIndex(), 1);
}

TEST_F(Form1Test, PortWriteNormalizesTheBoxThenWritesItsValue) {
    OpenCard(1, 10);
    form->Nibbox1->setText("ff");
    // Drops the calls made by opening, so that the write is the only one expected.
    driver.ClearCalls();
    Click(form->Button5);
    EXPECT_EQ(form->Nibbox1->text(), "000000FF");
    EXPECT_THAT(driver.Calls(), ElementsAre(WriteCall(10, 255)));
}

// The text is padded before the card's state counts: ff becomes 000000FF though no write follows.
TEST_F(Form1Test, PortWriteOnAClosedCardStillNormalizesButCallsNothing) {
    form->Nibbox1->setText("ff");
    Click(form->Button5);
    EXPECT_EQ(form->Nibbox1->text(), "000000FF");
    EXPECT_THAT(driver.Calls(), IsEmpty());
}

TEST_F(Form1Test, PortReadShowsSixDigitsAtLeast) {
    Click(form->Button4);
    EXPECT_EQ(form->Nibbox1->text(), "000000");
    OpenCard(1, 10);
    driver.SetReadResult(10, 0x12);
    Click(form->Button4);
    EXPECT_EQ(form->Nibbox1->text(), "000012");
    // A read changes only the text shown; Hexvalue keeps its earlier value of 0.
    EXPECT_EQ(form->Nibbox1->Hexvalue(), 0);
    // Six digits are a minimum, not a limit: a value that needs eight is shown in full.
    driver.SetReadResult(10, 0xFEDCBA98u);
    Click(form->Button4);
    EXPECT_EQ(form->Nibbox1->text(), "FEDCBA98");
}

TEST_F(Form1Test, CardSwitchShowsWhetherTheSelectedCardIsOpen) {
    OpenCard(1, 10);
    // Selecting another card does not close card 1, which is why the panel is green again on
    // return.
    SelectCard(2);
    EXPECT_TRUE(PanelIs(clRed, "Karte geschlossen"));
    SelectCard(1);
    EXPECT_TRUE(PanelIs(clGreen, "Karte offen"));
}

TEST_F(Form1Test, DirectionGroupSetsTheOpenCardsDirection) {
    OpenCard(2, 20);
    driver.ClearCalls();
    // Item 1 comes first because item 0 is already selected; the two clicks send 7 and then 0 to
    // handle 20.
    Click(form->RadioGroup3->Item(1));
    Click(form->RadioGroup3->Item(0));
    EXPECT_THAT(driver.Calls(), ElementsAre(DirectionCall(20, 7), DirectionCall(20, 0)));
}

TEST_F(Form1Test, SecondTestClickShowsTheNoticeAndTheTestFinishes) {
    OpenCard(1, 10);
    // Both hooks count from here, so they fall in the 100th and 200th event processing of the
    // self-test that the click below starts; that click returns only when the test is over.
    app.InsideProcessMessages(100, [&] { Click(form->Button3); });
    app.InsideProcessMessages(200, [&] { Click(form->Button3); });
    Click(form->Button3);
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(StartsWith(Opening(msg::SelfTestStarted)), kTestRunning, kTestRunning, Opening(msg::SelfTestClosed)));
    EXPECT_TRUE(app.Boxes()[1].Plain);
    EXPECT_FALSE(form->Controller()->USBportTest());
}

TEST_F(Form1Test, CloseDuringATransactionIsRefusedAndAsksForAnAbort) {
    bool abort_requested = false;
    bool stayed_open = false;
    // No card is scripted, so the open fails and this runs inside its error box, with the open
    // still under way. The results are kept in variables because the state must be read at that
    // moment, not after the click.
    app.InsideBox(1, [&] {
        form->close();
        abort_requested = form->Controller()->AbortRequested();
        stayed_open = form->isVisible();
    });
    Click(form->Button1);
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(Opening(msg::DriverNotFound), Opening(msg::WaitForDriver)));
    EXPECT_TRUE(abort_requested);
    EXPECT_TRUE(stayed_open);
    EXPECT_TRUE(form->isVisible());
    EXPECT_NE(form->Controller(), nullptr);
}

// Inside the code 11 box a nested open is refused and clears USBprocess; the close that
// follows must still wait for the outer open to return.
TEST_F(Form1Test, CloseAfterANestedRefusedOpenWaitsForTheOuterOpen) {
    // Card 4 stays open throughout, so the late close has a real handle to release; card 1 has no
    // scripted answer and brings up the error box.
    OpenCard(4, 40);
    SelectCard(1);
    bool controller_alive_inside = false;
    app.InsideBox(1, [&] {
        Click(form->Button1);  // refused: code 1
        form->close();
        controller_alive_inside = form->Controller() != nullptr && form->isVisible();
    });
    Click(form->Button1);
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(Opening(msg::DriverNotFound), Opening(msg::RequestRefused)));
    EXPECT_TRUE(controller_alive_inside);
    // The outer open has returned by now, but the window goes only once events are processed.
    ASSERT_TRUE(WaitUntilClosed());
    EXPECT_EQ(form->Controller(), nullptr);
    EXPECT_THAT(driver.OpenHandles(), IsEmpty());
    EXPECT_EQ(driver.Misuses(), 0);
}

TEST_F(Form1Test, CloseDuringTheSelfTestIsDoneWhenTheTestReturns) {
    OpenCard(1, 10);
    bool deferred = false;
    app.InsideProcessMessages(300, [&] {
        form->close();
        deferred = form->ClosePending() && form->Controller() != nullptr;
    });
    Click(form->Button3);
    EXPECT_TRUE(deferred);
    EXPECT_THAT(app.BoxOpenings(), ElementsAre(StartsWith(Opening(msg::SelfTestStarted)), Opening(msg::SelfTestClosed)));
    // The full count of sleeps shows that the pending close did not cut the test short.
    EXPECT_EQ(app.Sleeps(), 792);
    ASSERT_TRUE(WaitUntilClosed());
    EXPECT_EQ(form->Controller(), nullptr);
    EXPECT_THAT(driver.CallsNamed("QAPIExtCloseCard"), ElementsAre(CloseCall(10)));
}

TEST_F(Form1Test, ClosingTheWindowClosesEveryOpenCard) {
    OpenCard(1, 10);
    OpenCard(4, 40);
    driver.ClearCalls();
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->Controller(), nullptr);
    // With no operation running, the close takes effect within the call, and the cards are closed
    // in the order of their numbers.
    EXPECT_THAT(driver.Calls(), ElementsAre(CloseCall(10), CloseCall(40)));
}

}  // namespace
}  // namespace zoda::testing
