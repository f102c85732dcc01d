/*
 * Pins down the message side of the controller: the exact texts of codes 1 to 11 in English and
 * German, the box a message opens, and the values that stay readable after it. USBMessageText only
 * builds a text, while USBMessage shows it in a box that the scripted application records, or
 * throws for code 4. The text depends on the language and the current card, so tests that vary
 * these set them first. Caption and text of the last message are then read back through MsgCaption
 * and MsgText and compared with the recorded box.
 */
#include "controller_fixture.h"

namespace zoda::testing {
namespace {

using ::testing::ElementsAre;

// One row of the text catalogue. Language and code together also form the test name, so no pair
// may occur twice.
struct CatalogueCase {
    TQUSBLanguage Language;
    int Code;
    std::string Expected;  // the whole text, final LF CR included
};

class CatalogueTest : public ControllerTest, public ::testing::WithParamInterface<CatalogueCase> {};

// Card 3 is current and the detail is "5" in every row, so the placeholders show.
TEST_P(CatalogueTest, TextIsByteExact) {
    // Card and language are set before the text is built, because both go into it: card 3 gives
    // "card: 3 are started" in the English code 5 row.
    c->SetUSBportAddr(3);
    c->SetUSBLanguage(GetParam().Language);
    // Only the code 6 rows pass a detail, which turns up as "Bit5" in their text; the other rows
    // pass an empty one.
    EXPECT_EQ(c->USBMessageText(GetParam().Code, GetParam().Code == 6 ? "5" : ""), GetParam().Expected);
}

constexpr auto EN = TQUSBLanguage::English;
constexpr auto DE = TQUSBLanguage::German;

// The German u umlaut is written as its two UTF-8 bytes, C3 BC. Where a letter from a to f
// follows, the literal is cut in two, since a hex escape swallows every hex digit after it: the
// "be" of "berpr" would become part of the escape. Before an "r" no cut is needed. The rows for 0,
// 12 and -1 show that a code outside 1 to 11 gives just the bare line end.
INSTANTIATE_TEST_SUITE_P(
    AllCodes, CatalogueTest,
    ::testing::Values(
        CatalogueCase{EN, 1, "Could not start your USB card. Something was wrong !\n\rPlease, check your \n\rUSB wire or ZODA-TLL-24 card.\n\r"},
        CatalogueCase{DE, 1, "System konnte die USB - Karte nicht starten.\n\rBitte \xC3\xBC" "berpr\xC3\xBC" "fen Sie deshalb ihr\n\rUSB-Kabel oder die ZODA-TLL-24 Karte.\n\r"},
        CatalogueCase{EN, 2, "Sorry, these DRIVER are not allowed for\n\rWindows NT 3.51 or NT 4.0.\n\rCheck your windows version, please.\n\r"},
        CatalogueCase{DE, 2, "Der Treiber ist nicht erlaubt f\xC3\xBCr dieses Windows-System:\n\rWindows NT 3.51 or NT 4.0.\n\rBittte \xC3\xBC" "berpr\xC3\xBC" "fen Sie ihr Winodws-System.\n\r"},
        CatalogueCase{EN, 3, "Could not start your USB card. Something was wrong !\n\rPlease, check your \n\rIOActive variable\n\r"},
        CatalogueCase{DE, 3, "System konnte die USB - Karte nicht starten.\n\rBitte \xC3\xBC" "berp\xC3\xBC" "fenn Sie in der Komponente, ob die\n\rIOActive Variable gesetzt wurde!\n\r"},
        CatalogueCase{EN, 4, "Sorry, ZODA.DLL are not in your\n\rcurrent path. Check your system, please.\n\r\n\r"},
        CatalogueCase{DE, 4, "Leider fehlt die ZODA.DLL Sie befindet sich nicht\n\rim aktuellen System32 - Verzeichnis.\n\rBitte \xC3\xBC" "berp\xC3\xBC" "fenn Sie ihr System.\n\r"},
        CatalogueCase{EN, 5, "Selftest of your USB card: 3 are started\n\rIf there an error, please check your card.\n\r\n\r"},
        CatalogueCase{DE, 5, "Selbsttest vo der USB-Kart: 3 wurde gestartet\n\rWenn hier ein Fehler auftritt, so \xC3\xBC" "berpr\xC3\xBC" "fen Sie bitte die USB-Karte.\n\r"},
        CatalogueCase{EN, 6, "Attation, these selftest are check your input channel.\n\rPush an Bit5 to 0 voltage on your USB card, please\n\r\n\r"},
        CatalogueCase{DE, 6, "ACHTUNG:, der Selbsttest p\xC3\xBCrft jetzt die INPUT-Ports.\n\rLegen Sie bitte die Leitung Bit5 auf 0 Volt, an ihrer USB-Karte\n\r"},
        CatalogueCase{EN, 7, "Self test was closed at these moment.\n\rIf there an error, please check your card.\n\r"},
        CatalogueCase{DE, 7, "Der Selbsttest wird gerade geschlossen, etwas geduldt bitte.\n\rWenn hier ein Fehler auftritt, so \xC3\xBC" "berpr\xC3\xBC" "fen Sie bitte die USB-Karte.\n\r"},
        CatalogueCase{EN, 8, "Sorry, these USB port are not open.\n\rCheck your parameter, please.\n\r"},
        CatalogueCase{DE, 8, "Der USB Port ist leider nicht offen.\n\rBitte \xC3\xBC" "berpr\xC3\xBC" "fen Sie ihre Parameter.\n\r"},
        CatalogueCase{EN, 9, "Wait please, your USB driver init a card these moment.\n\rFor deactive message, check internal variable USBProcess\n\rfor activate, please.\n\r"},
        CatalogueCase{DE, 9, "WBitte warten, da gearde der USB-Treiber die Karte initialisiert.\n\rZum deaktivieren dieser Funktion, siehe Systemvariable USBProcess\n\r"},
        CatalogueCase{EN, 10, "Sorry, none function.\n\r"},
        CatalogueCase{DE, 10, "Keine Function.\n\r"},
        CatalogueCase{EN, 11, "Sorry, Vantrel has not found qlibxdrv.sys.\n\rPlease, check your Windows 98, W2K or XP system\n\rof these DLL and executation program.\n\r"},
        CatalogueCase{DE, 11, "Die Vantrel Komponente hat den USB- Treiber oder die USB-\n\rKarte nicht gefunden.  Bittte \xC3\xBC" "berpr\xC3\xBC" "fen Sie ihr Winodws-System.\n\r"},
        CatalogueCase{EN, 0, "\n\r"}, CatalogueCase{DE, 12, "\n\r"}, CatalogueCase{EN, -1, "\n\r"}),
    [](const auto& info) {
        // GoogleTest allows no minus sign in a test name, so it is spelled out: English with code
        // -1 becomes EnglishCodeMinus1.
        return std::string(info.param.Language == EN ? "English" : "German") + "Code" +
               (info.param.Code < 0 ? "Minus" + std::to_string(-info.param.Code) : std::to_string(info.param.Code));
    });

TEST_F(ControllerTest, CardNumberInTextIsTheCurrentOneWithoutLeadingZeros) {
    c->SetUSBportAddr(8);
    // The first 32 characters end right after "are", so the number is compared together with the
    // words around it; a padded "08" would shift the text and fail.
    EXPECT_EQ(c->USBMessageText(5).substr(0, 32), "Selftest of your USB card: 8 are");
}

struct CaptionCase {
    int Code;
    std::string Caption;
};

class CaptionTest : public ControllerTest, public ::testing::WithParamInterface<CaptionCase> {};

// The message is shown without a detail, so the box text must equal what USBMessageText builds
// from the code alone. The count is asserted first because the lines after it index box 0.
// MsgCaption and MsgText are read once the box has returned, so both have to outlive it.
TEST_P(CaptionTest, RunTimeControllerShowsItsCodeInAStopBox) {
    c->USBMessage(GetParam().Code);
    ASSERT_EQ(app.Boxes().size(), 1u);
    EXPECT_EQ(app.Boxes()[0].Caption, GetParam().Caption);
    EXPECT_EQ(app.Boxes()[0].Flags, MB_ICONERROR | MB_OK);
    EXPECT_EQ(app.Boxes()[0].Text, c->USBMessageText(GetParam().Code));
    EXPECT_EQ(c->MsgCaption(), GetParam().Caption);
    EXPECT_EQ(c->MsgText(), app.Boxes()[0].Text);
}

// Each caption starts with the message source, "SELF TVantrel" for a run-time controller, and its
// ending depends on the code: 5 to 7 get the test ending, the other rows the error ending,
// including 0 and 12, which have no text of their own.
INSTANTIATE_TEST_SUITE_P(Codes, CaptionTest,
                         ::testing::Values(CaptionCase{1, "SELF TVantrel Component - Error"},
                                           CaptionCase{5, "SELF TVantrel - Component test message."},
                                           CaptionCase{6, "SELF TVantrel - Component test message."},
                                           CaptionCase{7, "SELF TVantrel - Component test message."},
                                           CaptionCase{8, "SELF TVantrel Component - Error"},
                                           CaptionCase{0, "SELF TVantrel Component - Error"},
                                           CaptionCase{12, "SELF TVantrel Component - Error"}),
                         [](const auto& info) { return "Code" + std::to_string(info.param.Code); });

// The text is stored even though no box appears, and the exception carries the same text. The
// throw must also leave no operation marked as running.
TEST_F(ControllerTest, CodeFourRaisesInsteadOfShowingABox) {
    try {
        c->USBMessage(4);
        // FAIL returns from the test body, so the checks after the try block are skipped when
        // nothing was thrown.
        FAIL() << "no exception";
    } catch (const EVantrelComponentExists& e) {
        EXPECT_EQ(e.Message(), c->USBMessageText(4));
    }
    EXPECT_TRUE(app.Boxes().empty());
    EXPECT_EQ(c->MsgText(), c->USBMessageText(4));
    EXPECT_FALSE(c->OperationInProgress());
}

// MsgText keeps the finished text, not the code: switching to German afterwards does not turn it
// into "Keine Function."
TEST_F(ControllerTest, LastMessageStaysAfterItsBoxClosed) {
    c->USBMessage(10);
    c->SetUSBLanguage(TQUSBLanguage::German);
    EXPECT_EQ(c->MsgText(), "Sorry, none function.\n\r");
}

// A controller made while its owner is being designed takes its (still empty) name as the
// message source, so captions follow the name it is given later.
TEST(ControllerCaption, DesignedControllerUsesItsCurrentName) {
    ScriptedApplication app;
    struct Host : TComponent {
        // The design state must be set before the controller is constructed, since that is when
        // the message source is chosen; the host's constructor guarantees this order.
        Host() : TComponent(nullptr) { IncludeState(TComponentStateFlag::csDesigning); }
        std::string ClassName() const override { return "THost"; }
    } host;
    FakeDriver driver;
    auto* vantrel = new TVantrel(&host, driver.Driver());
    EXPECT_EQ(vantrel->MsgSource(), "");
    vantrel->SetName("Vantrel1");
    vantrel->USBMessage(1);
    EXPECT_EQ(app.Boxes().at(0).Caption, "Vantrel1 Component - Error");
}

}  // namespace
}  // namespace zoda::testing
