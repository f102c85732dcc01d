#pragma once

#include <QWidget>
#include <array>

#include "drivers/simulated_cards.h"

class QCheckBox;
class QLabel;

namespace zoda {

// 24 lines as a row of small cells, bit 0 on the right; clickable when it stands for switches.
class TLineRow : public QWidget {
    Q_OBJECT

public:
    TLineRow(bool switches, QWidget* parent);
    void SetLevels(std::uint32_t levels);
    std::uint32_t Levels() const { return levels_; }
    void SetClickable(bool clickable) { clickable_ = clickable; }
    QSize sizeHint() const override;
    // The line under a point, or -1.
    int LineAt(const QPoint& point) const;

signals:
    void LineToggled(int line);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool switches_;
    bool clickable_ = true;
    std::uint32_t levels_ = 0;
};

// Shows and drives the simulated cards beside the test window, so nobody takes them for
// hardware: per card whether it is plugged in, open, its direction, the 24 output lines and
// the 24 input switches, updated as the program works.
class TSimulatorPanel : public QWidget {
    Q_OBJECT

public:
    explicit TSimulatorPanel(TSimulatedCards& cards, QWidget* parent = nullptr);
    ~TSimulatorPanel() override;

    // Redraws from the cards' state.
    void Refresh();

    QCheckBox* PlugBox(int slot) const { return rows_.at(static_cast<std::size_t>(slot)).Plugged; }
    QCheckBox* LoopbackBox() const { return loopback_; }
    TLineRow* Outputs(int slot) const { return rows_.at(static_cast<std::size_t>(slot)).Outputs; }
    TLineRow* Inputs(int slot) const { return rows_.at(static_cast<std::size_t>(slot)).Inputs; }
    QLabel* StateLabel(int slot) const { return rows_.at(static_cast<std::size_t>(slot)).State; }

private:
    struct Row {
        QCheckBox* Plugged = nullptr;
        QLabel* State = nullptr;
        TLineRow* Outputs = nullptr;
        TLineRow* Inputs = nullptr;
    };
    TSimulatedCards& cards_;
    std::array<Row, TSimulatedCards::kCardCount> rows_{};
    QCheckBox* loopback_ = nullptr;
    bool refresh_queued_ = false;
};

}  // namespace zoda
