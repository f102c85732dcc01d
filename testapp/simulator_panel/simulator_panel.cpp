#include "simulator_panel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace zoda {
namespace {

constexpr int kLines = 24;
constexpr int kCell = 7;
constexpr int kGap = 1;
constexpr int kGroupGap = 4;  // between groups of eight lines

int CellLeft(int line) {
    const int from_left = kLines - 1 - line;
    return from_left * (kCell + kGap) + (from_left / 8) * kGroupGap;
}

}  // namespace

TLineRow::TLineRow(bool switches, QWidget* parent) : QWidget(parent), switches_(switches) {
    setFixedSize(sizeHint());
    setToolTip(switches ? "Eingänge: klicken schaltet eine Leitung (ohne Prüfstecker)" : "Ausgänge der Karte");
}

void TLineRow::SetLevels(std::uint32_t levels) {
    if (levels == levels_) return;
    levels_ = levels;
    update();
}

QSize TLineRow::sizeHint() const { return {CellLeft(0) + kCell + 1, kCell + 2}; }

int TLineRow::LineAt(const QPoint& point) const {
    for (int line = 0; line < kLines; ++line) {
        if (point.x() >= CellLeft(line) && point.x() < CellLeft(line) + kCell) return line;
    }
    return -1;
}

void TLineRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    for (int line = 0; line < kLines; ++line) {
        const bool high = (levels_ >> line) & 1U;
        const QColor on = switches_ ? QColor(255, 255, 0) : QColor(255, 0, 0);
        p.setPen(QColor(64, 64, 64));
        p.setBrush(high ? on : QColor(96, 96, 96));
        const QRect cell(CellLeft(line), 1, kCell - 1, kCell - 1);
        if (switches_) {
            p.drawRect(cell);
        } else {
            p.drawEllipse(cell);
        }
    }
}

void TLineRow::mousePressEvent(QMouseEvent* event) {
    const int line = LineAt(event->position().toPoint());
    if (switches_ && clickable_ && line >= 0) emit LineToggled(line);
}

TSimulatorPanel::TSimulatorPanel(TSimulatedCards& cards, QWidget* parent) : QWidget(parent), cards_(cards) {
    setWindowTitle("Simulierte ZODA-TTL24-Karten");
    setAttribute(Qt::WA_QuitOnClose, false);
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(2);
    auto* note = new QLabel("Keine Karten-Bibliothek gefunden:\ndas Programm arbeitet mit simulierten Karten.", this);
    grid->addWidget(note, 0, 0, 1, 3);
    grid->addWidget(new QLabel("Karte", this), 1, 0);
    grid->addWidget(new QLabel("Zustand", this), 1, 1);
    grid->addWidget(new QLabel("Ausgänge (rot) und\nEingänge (gelb), 23 … 0", this), 1, 2);
    for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) {
        Row& row = rows_[static_cast<std::size_t>(slot)];
        row.Plugged = new QCheckBox(QString("Karte %1").arg(slot + 1), this);
        row.Plugged->setToolTip("Karte gesteckt");
        row.State = new QLabel(this);
        row.Outputs = new TLineRow(false, this);
        row.Inputs = new TLineRow(true, this);
        auto* lines = new QWidget(this);
        auto* stacked = new QVBoxLayout(lines);
        stacked->setContentsMargins(0, 2, 0, 2);
        stacked->setSpacing(2);
        stacked->addWidget(row.Outputs);
        stacked->addWidget(row.Inputs);
        grid->addWidget(row.Plugged, slot + 2, 0);
        grid->addWidget(row.State, slot + 2, 1);
        grid->addWidget(lines, slot + 2, 2);
        connect(row.Plugged, &QCheckBox::toggled, this, [this, slot](bool on) { cards_.SetPresent(slot, on); });
        connect(row.Inputs, &TLineRow::LineToggled, this, [this, slot](int line) {
            cards_.SetInputs(slot, cards_.card(slot).Inputs ^ (1U << line));
        });
    }
    loopback_ = new QCheckBox("Prüfstecker (Ausgänge auf Eingänge)", this);
    grid->addWidget(loopback_, TSimulatedCards::kCardCount + 2, 0, 1, 3);
    connect(loopback_, &QCheckBox::toggled, this, [this](bool on) { cards_.SetLoopback(on); });

    // Driver calls come in bursts (a sweep, a self-test): redraw once per burst.
    cards_.SetChangeHandler([this] {
        if (refresh_queued_) return;
        refresh_queued_ = true;
        QTimer::singleShot(0, this, [this] {
            refresh_queued_ = false;
            Refresh();
        });
    });
    Refresh();
}

TSimulatorPanel::~TSimulatorPanel() { cards_.SetChangeHandler({}); }

void TSimulatorPanel::Refresh() {
    const QSignalBlocker block_loopback(loopback_);
    loopback_->setChecked(cards_.Loopback());
    for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) {
        const Row& row = rows_[static_cast<std::size_t>(slot)];
        const TSimulatedCards::Card& card = cards_.card(slot);
        const QSignalBlocker block_plug(row.Plugged);
        row.Plugged->setChecked(card.Present);
        QString state = !card.Present ? "fehlt" : card.Open ? (card.Output ? "offen, Ausgang" : "offen, Eingang") : "zu";
        row.State->setText(state);
        row.Outputs->SetLevels(card.Latch);
        row.Inputs->SetLevels(cards_.InputLevels(slot));
        row.Inputs->SetClickable(!cards_.Loopback());
    }
}

}  // namespace zoda
