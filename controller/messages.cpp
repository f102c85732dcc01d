/*
 * Builds the body of a controller message: the code picks a catalogue entry, the language picks
 * one of its two texts, and the one-byte placeholders in it are replaced by the card number and
 * the detail. The table is constant and its order matters, since the entry at index n belongs to
 * code n + 1; moving or inserting an entry would give later codes the wrong text.
 */
#include "messages.h"

#include <array>
#include <string_view>

#include "platform/format.h"

namespace zoda {
namespace {

// '\x01' stands for the card number, '\x02' for the detail text.
struct TCatalogueEntry {
    // Both views point at string literals, which last for the whole program, so entries own
    // nothing.
    std::string_view English;
    std::string_view German;
};

// With fewer entries than the stated size the table still compiles and its last texts are empty,
// so keep the two in step. A hex escape swallows every hex digit after it, so a placeholder must
// be followed by some other character, such as the space used here, or by a new literal.
constexpr std::array<TCatalogueEntry, 11> kCatalogue{{
    {"Could not start your USB card. Something was wrong !\n\rPlease, check your \n\rUSB wire or ZODA-TLL-24 card.",
     "System konnte die USB - Karte nicht starten.\n\rBitte überprüfen Sie deshalb ihr\n\r"
     "USB-Kabel oder die ZODA-TLL-24 Karte."},
    {"Sorry, these DRIVER are not allowed for\n\rWindows NT 3.51 or NT 4.0.\n\rCheck your windows version, please.",
     "Der Treiber ist nicht erlaubt für dieses Windows-System:\n\rWindows NT 3.51 or NT 4.0.\n\r"
     "Bittte überprüfen Sie ihr Winodws-System."},
    {"Could not start your USB card. Something was wrong !\n\rPlease, check your \n\rIOActive variable",
     "System konnte die USB - Karte nicht starten.\n\rBitte überpüfenn Sie in der Komponente, ob die\n\r"
     "IOActive Variable gesetzt wurde!"},
    {"Sorry, ZODA.DLL are not in your\n\rcurrent path. Check your system, please.\n\r",
     "Leider fehlt die ZODA.DLL Sie befindet sich nicht\n\rim aktuellen System32 - Verzeichnis.\n\r"
     "Bitte überpüfenn Sie ihr System."},
    {"Selftest of your USB card: \x01 are started\n\rIf there an error, please check your card.\n\r",
     "Selbsttest vo der USB-Kart: \x01 wurde gestartet\n\r"
     "Wenn hier ein Fehler auftritt, so überprüfen Sie bitte die USB-Karte."},
    {"Attation, these selftest are check your input channel.\n\rPush an Bit\x02 to 0 voltage on your USB card, please\n\r",
     "ACHTUNG:, der Selbsttest pürft jetzt die INPUT-Ports.\n\rLegen Sie bitte die Leitung Bit\x02 auf 0 Volt, an ihrer USB-Karte"},
    {"Self test was closed at these moment.\n\rIf there an error, please check your card.",
     "Der Selbsttest wird gerade geschlossen, etwas geduldt bitte.\n\r"
     "Wenn hier ein Fehler auftritt, so überprüfen Sie bitte die USB-Karte."},
    {"Sorry, these USB port are not open.\n\rCheck your parameter, please.",
     "Der USB Port ist leider nicht offen.\n\rBitte überprüfen Sie ihre Parameter."},
    {"Wait please, your USB driver init a card these moment.\n\r"
     "For deactive message, check internal variable USBProcess\n\rfor activate, please.",
     "WBitte warten, da gearde der USB-Treiber die Karte initialisiert.\n\r"
     "Zum deaktivieren dieser Funktion, siehe Systemvariable USBProcess"},
    {"Sorry, none function.", "Keine Function."},
    {"Sorry, Vantrel has not found qlibxdrv.sys.\n\rPlease, check your Windows 98, W2K or XP system\n\r"
     "of these DLL and executation program.",
     "Die Vantrel Komponente hat den USB- Treiber oder die USB-\n\r"
     "Karte nicht gefunden.  Bittte überprüfen Sie ihr Winodws-System."},
}};

// Makes one pass over the body and does not scan inserted text again, so a placeholder byte inside
// the detail stays as it is. "Bit\x02 to" with detail "5" becomes "Bit5 to"; a body without
// placeholders ignores both arguments.
std::string Expand(std::string_view body, int card_number, const std::string& detail) {
    std::string text;
    for (char c : body) {
        if (c == '\x01') {
            text += IntToStr(card_number);
        } else if (c == '\x02') {
            text += detail;
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace

std::string CatalogueBody(TQUSBLanguage language, int code, int card_number, const std::string& detail) {
    // Checked before the subtraction and cast below, where code 0 would turn into a huge index.
    // Code 11 is the last one accepted and reads index 10.
    if (code < 1 || code > static_cast<int>(kCatalogue.size())) return {};
    const TCatalogueEntry& entry = kCatalogue[static_cast<std::size_t>(code - 1)];
    switch (language) {
        case TQUSBLanguage::English:
            return Expand(entry.English, card_number, detail);
        case TQUSBLanguage::German:
            return Expand(entry.German, card_number, detail);
    }
    return {};
}

// Relies on the self-test codes being consecutive: a code numbered between them would count as a
// test message too.
bool IsTestMessage(int code) { return code >= msg::SelfTestStarted && code <= msg::SelfTestClosed; }

}  // namespace zoda
