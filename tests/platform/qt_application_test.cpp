/*
 * Checks the Qt side of the application facade with real widgets. The message box tests open a
 * modal box, let a timer read and close it from inside the box's own event loop, and compare its
 * title, text or width. The width rule is also tested by itself, including its independence from
 * the program's font. The last part sends Enter and Space to focused widgets and counts the
 * reactions, so that a missing press and a double one both show.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

#include "platform/qt/qt_application.h"

namespace zoda {
namespace {

// What a box showed while it was open.
struct ShownBox {
    // Stays false when no visible box turned up, so callers assert it before they look at the
    // other fields.
    bool Found = false;
    QString Title;
    QString Text;
    int Width = 0;
};

// Runs `open_box`, which is to show a modal box, and reads and closes that box once it is up.
ShownBox ReadBoxOpenedBy(const std::function<void()>& open_box) {
    ShownBox shown;
    // Keeps firing while open_box blocks, because a modal box runs an event loop of its own.
    QTimer poll;
    const QDeadlineTimer deadline(10000);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The box may not exist yet or not be visible yet; the next tick tries again, until ten
        // seconds have passed.
        if (box == nullptr || !box->isVisible()) {
            if (deadline.hasExpired()) poll.stop();
            return;
        }
        // Stopped before the click, so that no later tick finds the box while it is closing.
        poll.stop();
        // Read before the click, since the box may be gone once it has been closed.
        shown = {true, box->windowTitle(), box->text(), box->width()};
        // Ends the box's event loop, which lets open_box return to the caller.
        box->button(QMessageBox::Ok)->click();
    });
    poll.start(10);
    open_box();
    return shown;
}

struct BoxTextCase {
    const char* Reason;
    std::string Text;
    QString Shown;
};
void PrintTo(const BoxTextCase& row, std::ostream* out) { *out << row.Reason; }

class QtBoxTextTest : public ::testing::TestWithParam<BoxTextCase> {
protected:
    TQtApplication application;
};

TEST_P(QtBoxTextTest, MessageBoxShowsOneBreakPerLineEnd) {
    const ShownBox box =
        ReadBoxOpenedBy([&] { application.MessageBox(GetParam().Text, "SELF TVantrel Component - Error", MB_ICONERROR); });
    ASSERT_TRUE(box.Found);
    EXPECT_EQ(box.Text, GetParam().Shown);
}

TEST_P(QtBoxTextTest, ShowMessageShowsOneBreakPerLineEnd) {
    // ShowMessage takes no caption, so the title set here is what the box is expected to show.
    application.SetTitle("Vantrel_Test");
    const ShownBox box = ReadBoxOpenedBy([&] { application.ShowMessage(GetParam().Text); });
    ASSERT_TRUE(box.Found);
    EXPECT_EQ(box.Title, "Vantrel_Test");
    EXPECT_EQ(box.Text, GetParam().Shown);
}

// A line end is a pair of LF and CR in either order and gives one break, not two. Two pairs in a
// row therefore leave one blank line. At the end of the text the pair is dropped together with the
// space before it: "Selbsttest: \n\r" shows as "Selbsttest:".
INSTANTIATE_TEST_SUITE_P(
    LineEnds, QtBoxTextTest,
    ::testing::Values(BoxTextCase{"OneLine", "Test läuft noch !!!!.", "Test läuft noch !!!!."},
                      BoxTextCase{"LfCr", "Karte 1\n\rist offen\n\rOK", "Karte 1\nist offen\nOK"},
                      BoxTextCase{"CrLf", "Karte 1\r\nist offen", "Karte 1\nist offen"},
                      BoxTextCase{"TwoLfCrLeaveABlankLine", "Fehler\n\r\n\rWeiter", "Fehler\n\nWeiter"},
                      BoxTextCase{"TrailingLfCrDropped", "Selbsttest: \n\r", "Selbsttest:"}),
    [](const auto& info) { return std::string(info.param.Reason); });

// A caption together with the text below it. The texts are short, so the caption is what calls for
// the width.
struct BoxWidthCase {
    const char* Reason;
    std::string Caption;
    std::string Text;
};
void PrintTo(const BoxWidthCase& row, std::ostream* out) { *out << row.Reason; }

class QtBoxWidthTest : public ::testing::TestWithParam<BoxWidthCase> {
protected:
    TQtApplication application;
};

// The rule itself: the caption in a bold title font, and room for icon and three buttons.
TEST_P(QtBoxWidthTest, RuleLeavesRoomForTheBoldCaptionAndTheFrameButtons) {
    const QString caption = QString::fromStdString(GetParam().Caption);
    QFont bold = QApplication::font();
    // Bold letters run wider, so measuring in the normal weight would ask for too little.
    bold.setBold(true);
    // Four places of 16 pixels, 64 in all, are required on top of the caption's own width.
    EXPECT_GE(BoxMinimumWidth(caption), QFontMetrics(bold).horizontalAdvance(caption) + 4 * 16);
}

TEST_P(QtBoxWidthTest, BoxIsAtLeastAsWideAsItsCaptionNeeds) {
    const ShownBox box = ReadBoxOpenedBy(
        [&] { application.MessageBox(GetParam().Text, GetParam().Caption, MB_ICONINFORMATION); });
    ASSERT_TRUE(box.Found);
    // Measures the box as shown, where the test above checks the rule alone. A box sized by the
    // text "x" would come out far narrower than its caption.
    EXPECT_GE(box.Width, BoxMinimumWidth(QString::fromStdString(GetParam().Caption)));
}

INSTANTIATE_TEST_SUITE_P(
    Captions, QtBoxWidthTest,
    ::testing::Values(BoxWidthCase{"ErrorCaptionOverShortText", "SELF TVantrel Component - Error", "x"},
                      BoxWidthCase{"ShortTitleOverShortText", "Vantrel_Test", "Test läuft noch !!!!."},
                      BoxWidthCase{"TestMessageCaption", "SELF TVantrel - Component test message.", "ok"}),
    [](const auto& info) { return std::string(info.param.Reason); });

TEST(BoxMinimumWidthTest, GrowsWithTheCaption) {
    EXPECT_GT(BoxMinimumWidth("SELF TVantrel Component - Error"), BoxMinimumWidth("Vantrel_Test"));
}

// The window manager draws the caption in the desktop's title font, whatever font the program
// chose for its own text.
TEST(BoxMinimumWidthTest, IgnoresTheProgramsOwnFont) {
    const QFont program_font = QApplication::font();
    const int width = BoxMinimumWidth("SELF TVantrel Component - Error");
    QFont small = program_font;
    // Small enough that a width measured in the program's font would clearly shrink.
    small.setPixelSize(8);
    QApplication::setFont(small);
    const int with_small_font = BoxMinimumWidth("SELF TVantrel Component - Error");
    // The font belongs to the whole application, so it is put back for the tests that follow.
    QApplication::setFont(program_font);
    EXPECT_EQ(with_small_font, width);
}

// Enter on a focused widget of a shown window, with the application's Enter filter.
enum class Target { PushButton, CheckBox, LineEdit };

// One key sent to one kind of widget, and whether that widget should react.
struct EnterCase {
    const char* Reason;
    Target Focused;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    bool Presses;  // the button clicked, the check box toggled, or the line edit's returnPressed
};
void PrintTo(const EnterCase& row, std::ostream* out) { *out << row.Reason; }

class EnterKeyTest : public ::testing::TestWithParam<EnterCase> {
protected:
    EnterKeyTest() {
        // The application outlives the fixture, so later rows call this on an instance that has
        // already had the call.
        PressButtonsOnEnter(*QCoreApplication::instance());
        PressButtonsOnEnter(*QCoreApplication::instance());  // a second time must not press twice
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(button);
        layout->addWidget(check);
        layout->addWidget(edit);
        // The three widgets share one counter, so a reaction from a widget other than the focused
        // one is noticed too.
        QObject::connect(button, &QPushButton::clicked, [this] { ++presses; });
        QObject::connect(check, &QCheckBox::toggled, [this] { ++presses; });
        QObject::connect(edit, &QLineEdit::returnPressed, [this] { ++presses; });
        window.show();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
    }

    QWidget* Focused() const {
        switch (GetParam().Focused) {
            case Target::PushButton: return button;
            case Target::CheckBox: return check;
            case Target::LineEdit: return edit;
        }
        // Not reached for the three targets; it gives the function a return value after the
        // switch.
        return nullptr;
    }

    // Comes first because the initializers below pass it as the parent, and it deletes the three
    // widgets.
    QWidget window;
    QPushButton* button = new QPushButton("Öffnen", &window);
    QCheckBox* check = new QCheckBox("Karte 1", &window);
    QLineEdit* edit = new QLineEdit(&window);
    int presses = 0;
};

TEST_P(EnterKeyTest, PressesOnlyAFocusedPushButton) {
    QWidget* target = Focused();
    target->setFocus();
    QApplication::processEvents();
    // A key sent without the focus would test something else, so the row stops here if the focus
    // did not arrive.
    ASSERT_TRUE(target->hasFocus());
    QTest::keyClick(target, GetParam().Key, GetParam().Modifiers);
    // Compares the count and not just whether something happened: a button pressed by the filter
    // and by its own key handling would give 2.
    EXPECT_EQ(presses, GetParam().Presses ? 1 : 0);
}

// Space is the key a Qt button handles itself, so its row shows that the filter leaves that alone.
// The line edit rows expect returnPressed, which is emitted only if the filter lets Enter through
// to the field.
INSTANTIATE_TEST_SUITE_P(
    Keys, EnterKeyTest,
    ::testing::Values(EnterCase{"ReturnPressesButton", Target::PushButton, Qt::Key_Return, Qt::NoModifier, true},
                      EnterCase{"KeypadEnterPressesButton", Target::PushButton, Qt::Key_Enter, Qt::KeypadModifier, true},
                      EnterCase{"SpaceStillPressesButton", Target::PushButton, Qt::Key_Space, Qt::NoModifier, true},
                      EnterCase{"ReturnLeavesCheckBox", Target::CheckBox, Qt::Key_Return, Qt::NoModifier, false},
                      EnterCase{"LineEditKeepsItsReturn", Target::LineEdit, Qt::Key_Return, Qt::NoModifier, true},
                      EnterCase{"LineEditKeepsKeypadEnter", Target::LineEdit, Qt::Key_Enter, Qt::KeypadModifier,
                                true}),
    [](const auto& info) { return std::string(info.param.Reason); });

}  // namespace
}  // namespace zoda
