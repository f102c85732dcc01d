#pragma once

#include <atomic>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <array>
#include <string>
#include <vector>

#include "drivers/simulated_cards.h"

class QCheckBox;
class QGridLayout;
class QPainter;
class QLabel;
class QMenu;
class QScrollArea;

namespace zoda {

// 24 lines as a row of cells, bit 0 on the right. As output LEDs it only shows; as input
// switches it is one keyboard stop: Left and Right move the cursor, Space toggles the line
// under it, a click toggles the line clicked. While disabled it shows its levels greyed. A line
// with a fault is framed in the fault colour and says its fault in its tool tip; the context
// menu (right click, the menu key on the cursor's line) asks for the line's fault menu.
class TLineRow : public QWidget {
    Q_OBJECT

public:
    enum class TKind { OutputLeds, InputSwitches };
    static constexpr int kCellSize = 16;

    TLineRow(TKind kind, QWidget* parent);
    void SetLevels(std::uint32_t levels);
    std::uint32_t Levels() const { return levels_; }
    // Output LEDs of a card that drives nothing show the latch dimmed.
    void SetDriven(bool driven);
    bool Driven() const { return driven_; }
    // The faults shown on the lines, by line.
    void SetFaults(const std::array<TSimulatedLineFault, TSimulatedCards::kLineCount>& faults);
    const std::array<TSimulatedLineFault, TSimulatedCards::kLineCount>& Faults() const { return faults_; }
    // The line the keyboard cursor is on (input switches).
    int CursorLine() const { return cursor_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The line under a point (its x decides), or -1.
    int LineAt(const QPoint& point) const;
    // The cell of `line` in this row's coordinates.
    static QRect CellRect(int line);

    // "hängt auf 0", "hängt auf 1", "verbunden mit Leitung N", or "" for no fault.
    static QString FaultText(const TSimulatedLineFault& fault);

signals:
    void LineToggled(int line);
    void FaultMenuRequested(int line, const QPoint& global_position);

protected:
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void PaintLed(QPainter& painter, int line) const;
    void PaintSwitch(QPainter& painter, int line) const;

    TKind kind_;
    bool driven_ = true;
    int cursor_ = 0;
    std::uint32_t levels_ = 0;
    std::array<TSimulatedLineFault, TSimulatedCards::kLineCount> faults_{};
};

// Shows and drives the simulated cards beside the test window, so nobody takes them for
// hardware: per card whether it is plugged in, open, its direction, the 24 output lines and
// the 24 input switches, updated as the program works. A good neighbour: it shows without
// taking the focus (a click into it makes it an ordinary window), keeps its size whatever the
// cards do, and minimizes instead of closing, so it stays at hand while the simulation serves.
// On a screen too small for it, it shows what fits and scrolls the rest.
class TSimulatorPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxDiagnostics = 4;

    explicit TSimulatorPanel(TSimulatedCards& cards, QWidget* parent = nullptr);
    ~TSimulatorPanel() override;

    // Shows the first kMaxDiagnostics lines of what the driver binding found at the top,
    // wrapped to the panel's width. Call before showing: the panel's height follows them.
    void SetDiagnostics(const std::vector<std::string>& lines);

    // Redraws from the cards' state.
    void Refresh();

    // Its size with everything shown (as sizeHint), and the size it takes within `most`: the
    // whole when that fits, otherwise what fits, with the scroll bars that reach the rest.
    QSize sizeHint() const override;
    QSize SizeWithin(const QSize& most) const;
    QScrollArea* ScrollArea() const { return scroll_; }

    // The menu that fakes a fault on `line` of card `slot` for the line test: "kein Fehler",
    // "hängt auf 0", "hängt auf 1", "verbunden mit Leitung …" (a submenu of the other lines),
    // the current choice checked, and "alle Fehler dieser Karte löschen". The caller owns it.
    QMenu* FaultMenu(int slot, int line);

    // The state text of a card: "fehlt", "fehlt (noch offen)" (unplugged while the program
    // still holds it open), "zu", "offen, Eingang", "offen, Ausgang".
    static QString StateText(const TSimulatedCards::Card& card);

    QCheckBox* PlugBox(int slot) const { return rows_.at(static_cast<std::size_t>(slot)).Plugged; }
    QCheckBox* LoopbackBox() const { return loopback_; }
    TLineRow* Outputs(int slot) const { return rows_.at(static_cast<std::size_t>(slot)).Outputs; }
    TLineRow* Inputs(int slot) const { return rows_.at(static_cast<std::size_t>(slot)).Inputs; }
    QLabel* StateLabel(int slot) const { return rows_.at(static_cast<std::size_t>(slot)).State; }
    QLabel* DiagnosticsLabel() const { return diagnostics_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        QCheckBox* Plugged = nullptr;
        QLabel* State = nullptr;
        TLineRow* Outputs = nullptr;
        TLineRow* Inputs = nullptr;
    };
    void BuildRows(QGridLayout& grid);
    // From the first click on, the panel takes the focus like any window.
    void AcceptFocus();

    TSimulatedCards& cards_;
    std::array<Row, TSimulatedCards::kCardCount> rows_{};
    QLabel* diagnostics_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* body_ = nullptr;
    QCheckBox* loopback_ = nullptr;
    std::atomic<bool> refresh_queued_ = false;
    bool accepts_focus_ = false;
    QPointer<QWidget> active_before_show_;
};

// Where a panel's frame of `panel_frame` goes beside a window whose frame is `window_frame` on
// `screen`: right of the window, else left, else below, else above, the first where it fits
// on the screen; where none fits, whichever of them leaves most of the panel on the screen.
// Never over the window.
QPoint PanelPosition(const QRect& window_frame, const QSize& panel_frame, const QRect& screen);

// The frame of a panel of `panel_frame` beside the window: at PanelPosition where it fits on
// `screen` whole; otherwise cut to the largest room beside the window (right, left, below,
// above; the first of equals), the panel scrolling the rest; only where no room is left
// beside the window at all, over it at the screen's top left corner, cut to the screen.
QRect PanelPlacement(const QRect& window_frame, const QSize& panel_frame, const QRect& screen);

// Sizes and moves `panel` to PanelPlacement beside `window`, on the window's screen, and shows it.
void ShowBeside(TSimulatorPanel& panel, const QWidget& window);

}  // namespace zoda
