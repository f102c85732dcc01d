/*
 * Holds the table from which the window makes its controls, one row each with its place, texts and
 * click handler. The rows name members of TForm1 by pointer, so the full class must be included
 * here. Row order is behaviour, not just style: it sets both the creation and the tab order.
 */
#include "layout.h"

#include "testapp/form1.h"

namespace zoda {

// The table is built on the first call and lives until the program ends, so callers may keep
// references to its rows. Fields within a row must follow their order in TControlEntry, as
// designated initializers require. The order of a radio group's items matters too: the handlers
// work from the index, so swapping "USER" and "AUTO" here would swap the modes that
// RadioGroup2Click sets.
const std::vector<TControlEntry>& Form1Layout() {
    static const std::vector<TControlEntry> layout{
        {.Name = "Panel1", .Field = &TForm1::Panel1, .Geometry = {8, 144, 225, 89}, .Caption = "Karte geschlossen"},
        {.Name = "RadioGroup1",
         .Field = &TForm1::RadioGroup1,
         .Geometry = {8, 8, 225, 129},
         .Caption = " ZODA-Karten TTL-24 ",
         .Items = {"Karte 1", "Karte 2", "Karte 3", "Karte 4", "Karte 5", "Karte 6", "Karte 7", "Karte 8"},
         .Columns = 2,
         .ItemIndex = 0,
         .Click = &TForm1::RadioGroup1Click},
        {.Name = "Button1",
         .Field = &TForm1::Button1,
         .Geometry = {240, 144, 113, 41},
         .Caption = "Öffnen",
         .Click = &TForm1::Button1Click},
        {.Name = "RadioGroup2",
         .Field = &TForm1::RadioGroup2,
         .Geometry = {240, 8, 113, 129},
         .Caption = " Funktion ",
         .Items = {"USER", "AUTO"},
         .ItemIndex = 0,
         .Hint = "Auto öffnet oder schließt autoamtisch alle Karten",
         .Click = &TForm1::RadioGroup2Click},
        {.Name = "Button2",
         .Field = &TForm1::Button2,
         .Geometry = {240, 192, 113, 41},
         .Caption = "Schließen",
         .Click = &TForm1::Button2Click},
        {.Name = "Button3",
         .Field = &TForm1::Button3,
         .Geometry = {240, 240, 113, 41},
         .Caption = "TEST",
         .Click = &TForm1::Button3Click},
        {.Name = "Button4",
         .Field = &TForm1::Button4,
         .Geometry = {8, 288, 105, 41},
         .Caption = "Port read",
         .Click = &TForm1::Button4Click},
        {.Name = "Button5",
         .Field = &TForm1::Button5,
         .Geometry = {120, 288, 113, 41},
         .Caption = "Port write",
         .Click = &TForm1::Button5Click},
        {.Name = "Nibbox1", .Field = &TForm1::Nibbox1, .Geometry = {240, 296, 113, 32}, .Caption = "FF"},
        {.Name = "RadioGroup3",
         .Field = &TForm1::RadioGroup3,
         .Geometry = {8, 240, 225, 41},
         .Caption = " Kartenprogrammierung ",
         .Font = TControlFont::Window,
         .Items = {"INPUT", "OUTPUT"},
         .Columns = 2,
         .ItemIndex = 0,
         .Click = &TForm1::RadioGroup3Click},
    };
    return layout;
}

}  // namespace zoda
