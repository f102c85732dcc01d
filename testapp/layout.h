#pragma once

#include <QColor>
#include <QObject>
#include <QRect>
#include <QStringList>
#include <variant>
#include <vector>

class QPushButton;

namespace zoda {

class TForm1;
class TNibbox;
class TPanel;
class TRadioGroup;

// The window's field a row's control goes into; its type says which kind of control the row makes.
using TControlField =
    std::variant<TPanel* TForm1::*, TRadioGroup* TForm1::*, QPushButton* TForm1::*, TNibbox* TForm1::*>;
using TControlHandler = void (TForm1::*)(QObject* sender);

// The controls' own bold font, or the window's regular one.
enum class TControlFont { Bold19, Window };

// One control of the test window. Rows are written with designated initializers; what a row
// leaves out keeps the default below.
struct TControlEntry {
    const char* Name;
    TControlField Field;
    QRect Geometry;  // inside the window's client area
    QString Caption;
    TControlFont Font = TControlFont::Bold19;
    QStringList Items = {};  // radio groups: the items, filled column by column
    int Columns = 1;
    int ItemIndex = -1;
    QString Hint = {};
    TControlHandler Click = nullptr;  // buttons and radio groups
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
