#pragma once

#include <QColor>
#include <QObject>
#include <QRect>
#include <QStringList>
#include <vector>

namespace zoda {

class TForm1;

enum class TControlKind { Panel, RadioGroup, Button, Nibbox };
// The controls' own bold font, or the window's regular one.
enum class TControlFont { Bold19, Window };

// One control of the test window, in creation and tab order.
struct TControlEntry {
    const char* Name;
    TControlKind Kind;
    QRect Geometry;  // inside the window's client area
    QString Caption;
    TControlFont Font = TControlFont::Bold19;
    QStringList Items = {};
    int Columns = 1;
    int ItemIndex = -1;
    QString Hint = {};
    void (TForm1::*Click)(QObject* sender) = nullptr;
};

// The window's controls, in creation and tab order.
const std::vector<TControlEntry>& Form1Layout();

// Window settings.
inline constexpr int kForm1OuterWidth = 370;
inline constexpr int kForm1OuterHeight = 372;
// Client size of that window under the classic frame (4 px borders, 19 px caption), used while
// the window manager does not tell the frame's size.
inline constexpr int kForm1ClientWidth = 362;
inline constexpr int kForm1ClientHeight = 345;
inline const QColor clGreen{0, 128, 0};
inline const QColor clRed{255, 0, 0};

}  // namespace zoda
