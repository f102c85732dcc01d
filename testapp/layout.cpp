#include "layout.h"

#include "testapp/form1.h"

namespace zoda {

const std::vector<TControlEntry>& Form1Layout() {
    using K = TControlKind;
    static const std::vector<TControlEntry> layout{
        {"Panel1", K::Panel, {8, 144, 225, 89}, "Karte geschlossen"},
        {"RadioGroup1", K::RadioGroup, {8, 8, 225, 129}, " ZODA-Karten TTL-24 ", TControlFont::Bold19,
         {"Karte 1", "Karte 2", "Karte 3", "Karte 4", "Karte 5", "Karte 6", "Karte 7", "Karte 8"}, 2, 0, {},
         &TForm1::RadioGroup1Click},
        {"Button1", K::Button, {240, 144, 113, 41}, "Öffnen", TControlFont::Bold19, {}, 1, -1, {}, &TForm1::Button1Click},
        {"RadioGroup2", K::RadioGroup, {240, 8, 113, 129}, " Funktion ", TControlFont::Bold19, {"USER", "AUTO"}, 1, 0,
         "Auto öffnet oder schließt autoamtisch alle Karten", &TForm1::RadioGroup2Click},
        {"Button2", K::Button, {240, 192, 113, 41}, "Schließen", TControlFont::Bold19, {}, 1, -1, {}, &TForm1::Button2Click},
        {"Button3", K::Button, {240, 240, 113, 41}, "TEST", TControlFont::Bold19, {}, 1, -1, {}, &TForm1::Button3Click},
        {"Button4", K::Button, {8, 288, 105, 41}, "Port read", TControlFont::Bold19, {}, 1, -1, {}, &TForm1::Button4Click},
        {"Button5", K::Button, {120, 288, 113, 41}, "Port write", TControlFont::Bold19, {}, 1, -1, {}, &TForm1::Button5Click},
        {"Nibbox1", K::Nibbox, {240, 296, 113, 32}, "FF"},
        {"RadioGroup3", K::RadioGroup, {8, 240, 225, 41}, " Kartenprogrammierung ", TControlFont::Window,
         {"INPUT", "OUTPUT"}, 2, 0, {}, &TForm1::RadioGroup3Click},
    };
    return layout;
}

}  // namespace zoda
