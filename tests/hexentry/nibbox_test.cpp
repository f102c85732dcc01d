/*
 * Drives a hex entry box in a real Qt window and checks how its typed text and its stored value
 * relate. Typing changes the text alone; Enter, a lost focus or writing true to NumRETURN
 * normalizes, which pads and upper-cases the text and reads the value from it. Other tests cover
 * the key path, from the translation of a Qt event through the box's filters to the host's
 * handlers, and the form file written from a box and read back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

#include "hexentry/key_codes.h"
#include "hexentry/nibbox.h"
#include "platform/streaming.h"
#include "tests/support/row_name.h"

namespace zoda {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::NamedByReason;

// A shown window with the box and a second field to move the focus to.
class NibboxTest : public ::testing::Test {
protected:
    // A widget can take the focus only in an active window, so the window is shown and activated
    // before setFocus. Processing the events then lets the show and focus changes arrive before a
    // test body starts.
    NibboxTest() : box(new TNibbox(nullptr, &window)), other(new QLineEdit(&window)) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(box);
        layout->addWidget(other);
        window.show();
        QApplication::setActiveWindow(&window);
        box->setFocus();
        QApplication::processEvents();
    }

    void Type(const QString& keys) { QTest::keyClicks(box, keys); }

    // Declared ahead of the two pointers because members are built in this order and both widgets
    // take its address. As their Qt parent it also deletes them.
    QWidget window;
    TNibbox* box;
    QLineEdit* other;
};

TEST_F(NibboxTest, NewBoxHasLengthEightAndValueZero) {
    EXPECT_EQ(box->maxlength(), 8);
    EXPECT_EQ(box->Hexvalue(), 0);
    EXPECT_FALSE(box->NumRETURN());
}

// The table row for one normalization. GoogleTest finds the friend PrintTo by argument-dependent
// lookup and prints the reason instead of the fields.
struct NormalizeCase {
    int MaxLength;
    std::string Text;
    std::string Normalized;
    std::int32_t Value;
    std::string Why;
    friend void PrintTo(const NormalizeCase& row, std::ostream* os) { *os << row.Why; }
};

// Takes its parameter through WithParamInterface, because NibboxTest already derives from Test and
// TestWithParam would bring in a second Test base.
class NibboxNormalizeTest : public NibboxTest, public ::testing::WithParamInterface<NormalizeCase> {};

// Writing true acts as a command, not as a stored flag: the box normalizes at once and the
// property reads false again. The maximum length is set beforehand because the padding depends on
// it.
TEST_P(NibboxNormalizeTest, NumRETURNNormalizesAndReadsFalse) {
    box->Setmaxlength(GetParam().MaxLength);
    box->SetText(GetParam().Text);
    box->SetNumRETURN(true);
    EXPECT_EQ(box->Text(), GetParam().Normalized);
    EXPECT_EQ(box->Hexvalue(), GetParam().Value);
    EXPECT_FALSE(box->NumRETURN());
}

// The maximum length sets the padding but does not cut: "123" with length 2 stays whole and gives
// 1 * 256 + 2 * 16 + 3 = 291. A character that counts 0 is also rewritten as 0, so "1G" becomes
// 00000010. Eight digits fill the 32 bits, so a ninth on the left is lost from text and value
// alike.
INSTANTIATE_TEST_SUITE_P(
    Cases, NibboxNormalizeTest,
    ::testing::Values(NormalizeCase{8, "ff", "000000FF", 255, "padded with zeros to the maximum length"},
                      NormalizeCase{8, "", "00000000", 0, "empty text gives zeros"},
                      NormalizeCase{4, "abcd", "ABCD", 0xABCD, "letters upper-cased"},
                      NormalizeCase{8, "1G", "00000010", 16, "a letter above F counts 0"},
                      NormalizeCase{2, "123", "123", 291, "longer than the maximum length stays whole"},
                      NormalizeCase{0, "ff", "FF", 255, "no maximum length pads nothing"},
                      NormalizeCase{8, "ffffffff", "FFFFFFFF", -1, "all 32 bits read as minus one"},
                      NormalizeCase{8, "123456789", "23456789", 0x23456789, "nine digits keep the last eight"}),
    NamedByReason<&NormalizeCase::Why>());

TEST_F(NibboxTest, WritingFalseToNumRETURNDoesNothing) {
    box->SetText("ff");
    box->SetNumRETURN(false);
    EXPECT_EQ(box->Text(), "ff");
    // Still 0 although the text is "ff": setting the text does not convert it either.
    EXPECT_EQ(box->Hexvalue(), 0);
}

// Text and value are stored apart. Writing 16 leaves the text "2" alone, and the next
// normalization reads the text again, so 2 replaces the 16.
TEST_F(NibboxTest, HexvalueWriteKeepsTheTextUntilTheNextNormalization) {
    box->SetText("2");
    box->SetHexvalue(16);
    EXPECT_EQ(box->Text(), "2");
    EXPECT_EQ(box->Hexvalue(), 16);
    box->SetNumRETURN(true);
    EXPECT_EQ(box->Hexvalue(), 2);
}

TEST_F(NibboxTest, FocusLeavingTheBoxNormalizes) {
    // Without the focus at the start, moving it to the other field would send the box no focus-out
    // event and the test would prove nothing.
    ASSERT_TRUE(box->hasFocus());
    Type("ff");
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(box->Text(), "000000FF");
    EXPECT_EQ(box->Hexvalue(), 255);
}

TEST_F(NibboxTest, FocusLeavingAnEmptyBoxGivesEightZeros) {
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(box->Text(), "00000000");
}

TEST_F(NibboxTest, OnlyHexDigitsAndBackspaceAreTyped) {
    // Of these nine characters 1, 2 and b get through. The b keeps its lower case, since
    // upper-casing belongs to normalization and not to typing.
    Type("1g 2-b.,x");
    EXPECT_EQ(box->Text(), "12b");
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(box->Text(), "12");
    // The keypad's period has a key code of its own, VK_DECIMAL, so it is tried apart from the
    // period typed above.
    QTest::keyClick(box, Qt::Key_Period, Qt::KeypadModifier);
    EXPECT_EQ(box->Text(), "12");
    EXPECT_EQ(box->Hexvalue(), 0);  // typing alone never converts
}

TEST_F(NibboxTest, EnterTypesNothingButNormalizes) {
    Type("ab");
    // Return normalizes while the focus stays in the box, so the user need not leave it to get the
    // value.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(box->Text(), "000000AB");
    EXPECT_EQ(box->Hexvalue(), 0xAB);
}

TEST_F(NibboxTest, CtrlVPastesNothing) {
    // The clipboard holds valid digits on purpose: an empty box afterwards shows that the paste
    // itself was stopped, not that its characters were refused.
    QApplication::clipboard()->setText("12");
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box->Text(), "");
}

TEST_F(NibboxTest, TypingStopsAtTheMaximumLength) {
    // The ninth key is dropped because the box already holds eight characters.
    Type("123456789");
    EXPECT_EQ(box->Text(), "12345678");
    box->Setmaxlength(2);
    box->SetText("123");  // from code: kept whole
    // A text already over the limit takes no further digit, yet Backspace can still shorten it.
    QTest::keyClick(box, Qt::Key_4);
    EXPECT_EQ(box->Text(), "123");
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(box->Text(), "12");
}

TEST_F(NibboxTest, EditingKeysStillWork) {
    // Left puts the cursor between b and c, Delete removes the c, and Home moves to the front,
    // where the 1 goes in: "abc", "ab", "1ab".
    Type("abc");
    QTest::keyClick(box, Qt::Key_Left);
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClick(box, Qt::Key_Home);
    QTest::keyClick(box, Qt::Key_1);
    EXPECT_EQ(box->Text(), "1ab");
}

// The host's handlers see the codes after the box's filters, and may replace them in turn.
TEST_F(NibboxTest, HostKeyHandlersReceiveTheReplacedCodes) {
    std::vector<int> downs;
    std::vector<int> presses;
    // Both handlers get the code by reference, so what they leave in it is what the box goes on
    // with. This one just records.
    box->OnKeyDown = [&](TNibbox&, int& key, Qt::KeyboardModifiers) { downs.push_back(key); };
    box->OnKeyPress = [&](TNibbox&, char& key) {
        presses.push_back(key);
        // Runs after the box's own filter, so the 'c' put here is the character that ends up in
        // the text.
        if (key == 'a') key = 'c';
    };
    QTest::keyClick(box, Qt::Key_Comma);
    QTest::keyClick(box, Qt::Key_Period);
    QTest::keyClick(box, Qt::Key_G);
    QTest::keyClick(box, Qt::Key_A);
    // Comma and period are already zeroed at key down. G passes that stage as 'G' and is zeroed at
    // key press, so the two lists differ in their third entry.
    EXPECT_THAT(downs, ElementsAre(0, 0, 'G', 'A'));
    EXPECT_THAT(presses, ElementsAre(0, 0, 0, 'a'));
    EXPECT_EQ(box->Text(), "c");
}

// One Qt key event and the two codes expected from it: the key that was pressed and the character
// it types. A Char of 0 means that the key types nothing.
struct KeyCase {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    QString Text;
    int VirtualKey;
    int Char;
    std::string Why;
    friend void PrintTo(const KeyCase& row, std::ostream* os) { *os << row.Why; }
};

class TranslateKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TranslateKeyTest, GivesTheCodesTheFiltersName) {
    const KeyCase& k = GetParam();
    // The event is built by hand, so the translation is tested without a widget, a focus or a
    // keyboard layout.
    const QKeyEvent event(QEvent::KeyPress, k.Key, k.Modifiers, k.Text);
    const TKeyCodes codes = TranslateKey(event);
    EXPECT_EQ(codes.VirtualKey, k.VirtualKey);
    EXPECT_EQ(codes.Char, k.Char);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TranslateKeyTest,
    ::testing::Values(
        KeyCase{Qt::Key_Period, Qt::KeypadModifier, ".", VK_DECIMAL, '.', "keypad period is the decimal key"},
        KeyCase{Qt::Key_Comma, Qt::KeypadModifier, ",", VK_DECIMAL, ',', "keypad comma is the decimal key"},
        KeyCase{Qt::Key_Comma, Qt::NoModifier, ",", VK_OEM_COMMA, ',', "comma key"},
        KeyCase{Qt::Key_Period, Qt::NoModifier, ".", VK_OEM_PERIOD, '.', "period key"},
        KeyCase{Qt::Key_V, Qt::ControlModifier, "\x16", 'V', 22, "ctrl V types control character 22"},
        KeyCase{Qt::Key_B, Qt::NoModifier, "b", 'B', 'b', "letter key is its capital and types itself"},
        KeyCase{Qt::Key_7, Qt::KeypadModifier, "7", '7', '7', "keypad digit is its ASCII digit"},
        KeyCase{Qt::Key_Backspace, Qt::NoModifier, "\b", VK_BACK, VK_BACK, "backspace types backspace"},
        KeyCase{Qt::Key_Return, Qt::NoModifier, "\r", VK_RETURN, VK_RETURN, "return types return"},
        KeyCase{Qt::Key_Delete, Qt::NoModifier, "\x7f", VK_DELETE, 0, "delete types nothing whatever its text"},
        KeyCase{Qt::Key_Left, Qt::NoModifier, "", VK_LEFT, 0, "cursor key types nothing"},
        KeyCase{Qt::Key_Space, Qt::NoModifier, " ", VK_SPACE, ' ', "space types a space"},
        KeyCase{Qt::Key_Udiaeresis, Qt::NoModifier, "\u00fc", 0xDC, 0xFC, "umlaut types its Latin 1 code"},
        KeyCase{Qt::Key_unknown, Qt::NoModifier, "\u20ac", 0xFF, 0xFF, "character beyond Latin 1 types 255"}),
    NamedByReason<&KeyCase::Why>());

TEST_F(NibboxTest, FormFileLeavesOutAboutAndAZeroMaximumLength) {
    box->SetName("Nibbox1");
    box->Setmaxlength(0);
    box->SetText("FF");
    const std::string text = WriteComponent(*box);
    EXPECT_THAT(text, Not(HasSubstr("maxlength")));
    EXPECT_THAT(text, Not(HasSubstr("About")));
    EXPECT_THAT(text, HasSubstr("  NumRETURN = False\n  Hexvalue = 0\n"));
    EXPECT_THAT(text, HasSubstr("  Text = 'FF'\n"));

    // A minimal owner for the components that are read back. ClassName is overridden so that it
    // has a class name of its own.
    struct Host : TComponent {
        Host() : TComponent(nullptr) {}
        std::string ClassName() const override { return "THost"; }
    } host;
    TClassRegistry classes;
    classes.Register("TNibbox", [](TComponent* owner) { return new TNibbox(owner); }, TNibbox::Properties());
    const auto read = ReadComponents(text, &host, classes);
    // The downcast holds because TNibbox is the one class registered here.
    auto& copy = static_cast<TNibbox&>(*read.at(0));
    // The 0 was left out of the file, so the copy keeps the 8 its constructor sets. A maximum
    // length of 0 therefore does not survive writing and reading.
    EXPECT_EQ(copy.maxlength(), 8);
    EXPECT_EQ(copy.Text(), "FF");
    EXPECT_EQ(copy.Hexvalue(), 0);
}

TEST_F(NibboxTest, FormFileKeepsANonZeroMaximumLengthAndValue) {
    box->Setmaxlength(4);
    box->SetHexvalue(-2);
    const std::string text = WriteComponent(*box);
    EXPECT_THAT(text, HasSubstr("  maxlength = 4\n"));
    // The value is written as a signed decimal number, not as hex digits.
    EXPECT_THAT(text, HasSubstr("  Hexvalue = -2\n"));
}

// Where the focus goes decides whether the box has been left: a popup (the box's context
// menu) takes it only for a moment, so the text stays as typed until the user really leaves.
struct FocusLossCase {
    // Serves as the printed row and as the suffix of the test's name, so it must be unique and
    // made of letters, digits or underscores.
    const char* Reason;
    Qt::FocusReason Why;
    std::string After;
};
void PrintTo(const FocusLossCase& row, std::ostream* out) { *out << row.Reason; }

class NibboxFocusLossTest : public NibboxTest, public ::testing::WithParamInterface<FocusLossCase> {};

TEST_P(NibboxFocusLossTest, NormalizesOnlyWhenTheBoxIsLeft) {
    ASSERT_TRUE(box->hasFocus());
    Type("ff");
    // The focus goes to the same field in each row; the reason passed along is all that differs.
    other->setFocus(GetParam().Why);
    QApplication::processEvents();
    // Shows that the focus really went, so the popup row keeps its text because of the reason and
    // not because nothing moved.
    ASSERT_FALSE(box->hasFocus());
    EXPECT_EQ(box->Text(), GetParam().After);
}

INSTANTIATE_TEST_SUITE_P(Reasons, NibboxFocusLossTest,
                         ::testing::Values(FocusLossCase{"TabLeaves", Qt::TabFocusReason, "000000FF"},
                                           FocusLossCase{"ClickElsewhereLeaves", Qt::MouseFocusReason, "000000FF"},
                                           FocusLossCase{"OtherWindowLeaves", Qt::ActiveWindowFocusReason, "000000FF"},
                                           FocusLossCase{"PopupDoesNotLeave", Qt::PopupFocusReason, "ff"}),
                         [](const auto& info) { return std::string(info.param.Reason); });

// The same through a real popup menu opened over the box, and the focus coming back.
TEST_F(NibboxTest, PopupMenuOverTheBoxKeepsTheTextAsTyped) {
    Type("ff");
    QMenu menu;
    menu.addAction("Kopieren");
    // popup returns at once, unlike exec, which would block here until the menu closed.
    menu.popup(box->mapToGlobal(QPoint(4, 4)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 5000));
    EXPECT_EQ(box->Text(), "ff");
    menu.close();
    // The focus comes back through the event loop, hence the wait. The text is checked again
    // because neither the loss nor the return may normalize it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->hasFocus(); }, 5000));
    EXPECT_EQ(box->Text(), "ff");
}

}  // namespace
}  // namespace zoda
