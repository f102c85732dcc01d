#include "simulator_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QActionGroup>
#include <QMenu>
#include <QToolTip>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionFocusRect>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace zoda {
namespace {

constexpr int kLines = 24;
constexpr int kPitch = TLineRow::kCellSize + 1;
constexpr int kGroupGap = 5;  // between groups of eight lines
constexpr int kPanelGap = 8;  // between the test window's frame and the panel's

// Lit lines: outputs red, inputs amber; both read on light and dark window colours.
const QColor kOutputOn(225, 20, 20);
const QColor kInputOn(255, 190, 0);
// A faulty line's frame: a colour neither state uses, on light and dark window colours.
const QColor kFault(200, 0, 200);

constexpr char kSwitchesHint[] =
    "Eingänge: ein Klick oder die Leertaste schaltet eine Leitung, die Pfeiltasten wählen sie";
constexpr char kSwitchesLockedHint[] =
    "Prüfstecker gesteckt: die Eingänge folgen den Ausgängen. Zum Schalten den Prüfstecker abziehen.";
constexpr char kFaultHint[] = "Rechtsklick auf eine Leitung: Leitungsfehler vortäuschen";
constexpr char kDrivenHint[] = "Ausgänge der Karte";
constexpr char kNotDrivenHint[] =
    "Karte nicht auf Ausgang: sie treibt nichts, der Ausgangsspeicher ist blass gezeigt";

int CellLeft(int line) {
    const int from_left = kLines - 1 - line;
    return from_left * kPitch + (from_left / 8) * kGroupGap;
}

QColor WithAlpha(QColor colour, int alpha) {
    colour.setAlpha(alpha);
    return colour;
}

// How much of `rect` lies on `screen`.
qint64 VisibleArea(const QRect& rect, const QRect& screen) {
    const QRect on_screen = rect & screen;
    return on_screen.isEmpty() ? 0 : qint64(on_screen.width()) * on_screen.height();
}

// Moves `position` along one axis only, so that `size` stays inside `screen` where it can.
int Clamp(int position, int size, int low, int high) {
    return std::max(low, std::min(position, high - size + 1));
}

// `text` broken into lines no wider than `width` in `font`: at spaces where it can, anywhere
// in a long path.
QStringList WrapToWidth(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList wrapped;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        wrapped << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return wrapped;
}

}  // namespace

// ---- one row of lines ----------------------------------------------------------------------

TLineRow::TLineRow(TKind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    setFixedSize(sizeHint());
    if (kind_ == TKind::InputSwitches) {
        setFocusPolicy(Qt::StrongFocus);
        setToolTip(kSwitchesHint);
    } else {
        setFocusPolicy(Qt::NoFocus);
        setToolTip(kDrivenHint);
    }
}

void TLineRow::SetLevels(std::uint32_t levels) {
    if (levels == levels_) return;
    levels_ = levels;
    update();
}

void TLineRow::SetFaults(const std::array<TSimulatedLineFault, TSimulatedCards::kLineCount>& faults) {
    if (faults == faults_) return;
    faults_ = faults;
    update();
}

QString TLineRow::FaultText(const TSimulatedLineFault& fault) {
    switch (fault.Kind) {
        case TSimulatedLineFault::TKind::StuckAt0: return "hängt auf 0";
        case TSimulatedLineFault::TKind::StuckAt1: return "hängt auf 1";
        case TSimulatedLineFault::TKind::TiedTo: return QString("verbunden mit Leitung %1").arg(fault.OtherLine);
        case TSimulatedLineFault::TKind::None: break;
    }
    return {};
}

bool TLineRow::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // The line under the pointer says its fault before what the row is.
        auto* help = static_cast<QHelpEvent*>(event);
        const int line = LineAt(help->pos());
        QString text = toolTip() + "\n" + kFaultHint;
        if (line >= 0 && faults_[static_cast<std::size_t>(line)].Kind != TSimulatedLineFault::TKind::None) {
            text = QString("Leitung %1: %2\n").arg(line).arg(FaultText(faults_[static_cast<std::size_t>(line)])) + text;
        }
        QToolTip::showText(help->globalPos(), text, this, CellRect(std::max(line, 0)));
        return true;
    }
    if (event->type() == QEvent::ContextMenu && !isEnabled()) {
        // Switches locked by the loopback plug still take faults: that is the line test's case.
        contextMenuEvent(static_cast<QContextMenuEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

void TLineRow::contextMenuEvent(QContextMenuEvent* event) {
    const bool from_keyboard = event->reason() == QContextMenuEvent::Keyboard;
    const int line = from_keyboard ? cursor_ : LineAt(event->pos());
    if (line < 0) return;
    emit FaultMenuRequested(line, from_keyboard ? mapToGlobal(CellRect(line).center()) : event->globalPos());
}

void TLineRow::SetDriven(bool driven) {
    if (driven == driven_) return;
    driven_ = driven;
    if (kind_ == TKind::OutputLeds) setToolTip(driven ? kDrivenHint : kNotDrivenHint);
    update();
}

QSize TLineRow::sizeHint() const { return {CellLeft(0) + kCellSize, kCellSize}; }

QRect TLineRow::CellRect(int line) { return {CellLeft(line), 0, kCellSize, kCellSize}; }

int TLineRow::LineAt(const QPoint& point) const {
    for (int line = 0; line < kLines; ++line) {
        if (point.x() >= CellLeft(line) && point.x() < CellLeft(line) + kCellSize) return line;
    }
    return -1;
}

void TLineRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int line = 0; line < kLines; ++line) {
        if (kind_ == TKind::OutputLeds) {
            PaintLed(painter, line);
        } else {
            PaintSwitch(painter, line);
        }
    }
    for (int line = 0; line < kLines; ++line) {
        if (faults_[static_cast<std::size_t>(line)].Kind == TSimulatedLineFault::TKind::None) continue;
        painter.setPen(QPen(kFault, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(CellRect(line)).adjusted(1, 1, -1, -1));
    }
    if (kind_ == TKind::InputSwitches && hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = CellRect(cursor_);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void TLineRow::PaintLed(QPainter& painter, int line) const {
    const bool high = (levels_ >> line) & 1U;
    const QColor rim = palette().color(QPalette::WindowText);
    const QRectF led = QRectF(CellRect(line)).adjusted(2.5, 2.5, -2.5, -2.5);
    if (high && driven_) {
        painter.setPen(QPen(rim, 1));
        painter.setBrush(kOutputOn);
    } else if (high) {
        // Held in the latch but not on the line.
        painter.setPen(QPen(WithAlpha(kOutputOn, 200), 1.5, Qt::DotLine));
        painter.setBrush(WithAlpha(kOutputOn, 50));
    } else {
        painter.setPen(QPen(WithAlpha(rim, 150), 1));
        painter.setBrush(palette().color(QPalette::Base));
    }
    painter.drawEllipse(led);
}

void TLineRow::PaintSwitch(QPainter& painter, int line) const {
    const bool high = (levels_ >> line) & 1U;
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    const QRectF cell = QRectF(CellRect(line)).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setPen(QPen(palette().color(group, QPalette::WindowText), 1));
    if (isEnabled()) {
        painter.setBrush(high ? kInputOn : palette().color(QPalette::Base));
    } else {
        painter.setBrush(high ? WithAlpha(kInputOn, 90) : palette().color(QPalette::Disabled, QPalette::Button));
    }
    painter.drawRect(cell);
    if (!isEnabled()) {
        // Hatched: locked by the loopback plug, whatever the palette.
        painter.setBrush(QBrush(palette().color(QPalette::Disabled, QPalette::WindowText), Qt::BDiagPattern));
        painter.drawRect(cell);
    }
}

void TLineRow::mousePressEvent(QMouseEvent* event) {
    const int line = LineAt(event->position().toPoint());
    if (kind_ != TKind::InputSwitches || line < 0) return;
    cursor_ = line;
    update();
    emit LineToggled(line);
}

void TLineRow::keyPressEvent(QKeyEvent* event) {
    if (kind_ != TKind::InputSwitches) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
        case Qt::Key_Left: cursor_ = std::min(cursor_ + 1, kLines - 1); break;
        case Qt::Key_Right: cursor_ = std::max(cursor_ - 1, 0); break;
        case Qt::Key_Home: cursor_ = kLines - 1; break;
        case Qt::Key_End: cursor_ = 0; break;
        case Qt::Key_Space: emit LineToggled(cursor_); break;
        default: QWidget::keyPressEvent(event); return;
    }
    update();
}

// ---- the panel -----------------------------------------------------------------------------

TSimulatorPanel::TSimulatorPanel(TSimulatedCards& cards, QWidget* parent) : QWidget(parent), cards_(cards) {
    setWindowTitle("Simulierte ZODA-TTL24-Karten");
    setAttribute(Qt::WA_QuitOnClose, false);
    // It stands beside the test window: typing there must not land here.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);

    // Everything but the frame is in a scroll area, which scrolls only on a screen too small.
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(false);
    frame->addWidget(scroll_);
    content_ = new QWidget;
    auto* column = new QVBoxLayout(content_);
    column->setSizeConstraint(QLayout::SetFixedSize);  // the same size in every state

    diagnostics_ = new QLabel(content_);
    diagnostics_->setTextFormat(Qt::PlainText);
    diagnostics_->hide();
    column->addWidget(diagnostics_);
    column->addWidget(new QLabel("Das Programm arbeitet mit simulierten Karten, nicht mit Hardware.", content_));
    body_ = new QWidget(content_);
    auto* grid = new QGridLayout(body_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(1);
    BuildRows(*grid);
    column->addWidget(body_);
    loopback_ = new QCheckBox("Prüfstecker (Ausgänge auf Eingänge)", content_);
    column->addWidget(loopback_);
    connect(loopback_, &QCheckBox::toggled, this, [this](bool on) { cards_.SetLoopback(on); });
    scroll_->setWidget(content_);

    // Fusion draws check boxes from the palette's roles, so they stay legible in a dark
    // palette, where the classic bevels of the test window's style vanish. A style reaches
    // no child by itself.
    QStyle* fusion = QStyleFactory::create("Fusion");
    if (fusion != nullptr) {
        fusion->setParent(this);
        setStyle(fusion);
    }
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) {
        if (fusion != nullptr) child->setStyle(fusion);
        child->installEventFilter(this);
    }

    // A window's margins, as when the panel's rows stood in the window itself.
    const QStyle& frame_style = *style();
    column->setContentsMargins(frame_style.pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, this),
                               frame_style.pixelMetric(QStyle::PM_LayoutTopMargin, nullptr, this),
                               frame_style.pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, this),
                               frame_style.pixelMetric(QStyle::PM_LayoutBottomMargin, nullptr, this));

    // Driver calls come in bursts (a sweep, a self-test): redraw once per burst.
    cards_.SetChangeHandler([this] {
        // The cards may change on another thread; the redraw always runs on the panel's.
        if (refresh_queued_.exchange(true)) return;
        QTimer::singleShot(0, this, [this] {
            refresh_queued_ = false;
            Refresh();
        });
    });
    Refresh();
}

TSimulatorPanel::~TSimulatorPanel() { cards_.SetChangeHandler({}); }

void TSimulatorPanel::BuildRows(QGridLayout& grid) {
    // Each card in three lines (plug and state, outputs, inputs), so the panel stays narrow
    // enough to stand beside the test window.
    grid.addWidget(new QLabel("Je Karte: Ausgänge (rot; blass: nicht getrieben),\nEingänge (gelb), Leitung 23 … 0;\n"
                              "Rechtsklick auf eine Leitung: Leitungsfehler vortäuschen (magenta umrandet)",
                              body_),
                   0, 0, 1, 2);
    // The widest state text decides the column, so nothing moves as states change.
    const int state_width = fontMetrics().horizontalAdvance(StateText({.Present = false, .Open = true})) + 4;
    grid.setColumnStretch(1, 1);
    for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) {
        Row& row = rows_[static_cast<std::size_t>(slot)];
        row.Plugged = new QCheckBox(QString("Karte %1").arg(slot + 1), body_);
        row.Plugged->setToolTip("Karte gesteckt");
        row.State = new QLabel(body_);
        row.State->setFixedWidth(state_width);
        row.Outputs = new TLineRow(TLineRow::TKind::OutputLeds, body_);
        row.Inputs = new TLineRow(TLineRow::TKind::InputSwitches, body_);
        const int first = 1 + 3 * slot;
        grid.addWidget(row.Plugged, first, 0);
        grid.addWidget(row.State, first, 1, Qt::AlignLeft);
        grid.addWidget(row.Outputs, first + 1, 0, 1, 2);
        grid.addWidget(row.Inputs, first + 2, 0, 1, 2);
        grid.setRowMinimumHeight(first + 2, TLineRow::kCellSize + 6);  // room before the next card
        grid.setAlignment(row.Inputs, Qt::AlignTop);
        connect(row.Plugged, &QCheckBox::toggled, this, [this, slot](bool on) { cards_.SetPresent(slot, on); });
        connect(row.Inputs, &TLineRow::LineToggled, this, [this, slot](int line) {
            cards_.SetInputs(slot, cards_.card(slot).Inputs ^ (1U << line));
        });
        for (TLineRow* lines : {row.Outputs, row.Inputs}) {
            connect(lines, &TLineRow::FaultMenuRequested, this, [this, slot](int line, const QPoint& where) {
                QMenu* menu = FaultMenu(slot, line);
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(where);
            });
        }
    }
}

void TSimulatorPanel::SetDiagnostics(const std::vector<std::string>& lines) {
    const int width = body_->sizeHint().width();
    QStringList shown;
    for (std::size_t i = 0; i < lines.size() && i < kMaxDiagnostics; ++i) {
        shown << WrapToWidth(QString::fromStdString(lines[i]), diagnostics_->font(), width);
    }
    diagnostics_->setText(shown.join('\n'));
    diagnostics_->setVisible(!shown.isEmpty());
    content_->adjustSize();
    updateGeometry();
}

QSize TSimulatorPanel::sizeHint() const { return content_->sizeHint(); }

QSize TSimulatorPanel::SizeWithin(const QSize& most) const {
    const QSize full = sizeHint();
    const int bar = scroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
    // A scroll bar for one direction takes room from the other, which may then need its own.
    bool across = full.width() > most.width();
    bool down = full.height() + (across ? bar : 0) > most.height();
    across = full.width() + (down ? bar : 0) > most.width();
    down = full.height() + (across ? bar : 0) > most.height();
    return QSize(full.width() + (down ? bar : 0), full.height() + (across ? bar : 0)).boundedTo(most);
}

QString TSimulatorPanel::StateText(const TSimulatedCards::Card& card) {
    // A handle that outlived a power loss stays dead until the program closes it, even
    // after the card is plugged in again.
    if (card.Dead || (!card.Present && card.Open)) return "fehlt (noch offen)";
    if (!card.Present) return "fehlt";
    if (!card.Open) return "zu";
    return card.Output ? "offen, Ausgang" : "offen, Eingang";
}

void TSimulatorPanel::Refresh() {
    const QSignalBlocker block_loopback(loopback_);
    loopback_->setChecked(cards_.Loopback());
    for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) {
        const Row& row = rows_[static_cast<std::size_t>(slot)];
        const TSimulatedCards::Card& card = cards_.card(slot);
        const QSignalBlocker block_plug(row.Plugged);
        row.Plugged->setChecked(card.Present);
        row.State->setText(StateText(card));
        row.Outputs->SetLevels(card.Latch);
        // A card set to input, or without power, drives nothing.
        row.Outputs->SetDriven(card.Present && card.Output);
        row.Inputs->SetLevels(cards_.InputLevels(slot));
        row.Inputs->setEnabled(!cards_.Loopback());
        // A fault is on the line, so both of its cells show it.
        row.Outputs->SetFaults(card.Faults);
        row.Inputs->SetFaults(card.Faults);
        row.Inputs->setToolTip(cards_.Loopback() ? kSwitchesLockedHint : kSwitchesHint);
    }
}

QMenu* TSimulatorPanel::FaultMenu(int slot, int line) {
    using TKind = TSimulatedLineFault::TKind;
    const TSimulatedLineFault current = cards_.LineFault(slot, line);
    auto* menu = new QMenu(this);
    menu->setStyle(style());
    menu->addSection(QString("Karte %1, Leitung %2").arg(slot + 1).arg(line));
    auto* choices = new QActionGroup(menu);
    auto add = [&](QMenu* where, const QString& text, TSimulatedLineFault fault) {
        QAction* action = where->addAction(text);
        action->setCheckable(true);
        action->setChecked(fault == current);
        choices->addAction(action);
        connect(action, &QAction::triggered, this, [this, slot, line, fault] { cards_.SetLineFault(slot, line, fault); });
    };
    add(menu, "kein Fehler", {});
    add(menu, "hängt auf 0", {TKind::StuckAt0});
    add(menu, "hängt auf 1", {TKind::StuckAt1});
    QMenu* tied = menu->addMenu("verbunden mit Leitung …");
    tied->setStyle(style());
    for (int other = 0; other < TSimulatedCards::kLineCount; ++other) {
        if (other != line) add(tied, QString("Leitung %1").arg(other), {TKind::TiedTo, other});
    }
    if (current.Kind == TKind::TiedTo) tied->menuAction()->setText(QString("verbunden mit Leitung %1").arg(current.OtherLine));
    menu->addSeparator();
    QAction* clear = menu->addAction("alle Fehler dieser Karte löschen");
    const auto& faults = cards_.card(slot).Faults;
    clear->setEnabled(std::any_of(faults.begin(), faults.end(), [](const TSimulatedLineFault& f) { return f.Kind != TKind::None; }));
    connect(clear, &QAction::triggered, this, [this, slot] { cards_.ClearLineFaults(slot); });
    return menu;
}

void TSimulatorPanel::showEvent(QShowEvent* event) {
    if (!accepts_focus_) active_before_show_ = QApplication::activeWindow();
    QWidget::showEvent(event);
}

void TSimulatorPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Platforms that activate every window they show, whatever it asks for, get the
    // activation handed back to the window that had it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !accepts_focus_ &&
        active_before_show_ != nullptr && active_before_show_ != this) {
        active_before_show_->activateWindow();
    }
}

void TSimulatorPanel::closeEvent(QCloseEvent* event) {
    // The simulation serves as long as the program runs; a closed panel could not be found again.
    event->ignore();
    showMinimized();
}

bool TSimulatorPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) AcceptFocus();
    return QWidget::eventFilter(watched, event);
}

void TSimulatorPanel::AcceptFocus() {
    if (accepts_focus_) return;
    accepts_focus_ = true;
    if (QWindow* window = windowHandle()) window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    activateWindow();
}

// ---- placement -----------------------------------------------------------------------------

QPoint PanelPosition(const QRect& window_frame, const QSize& panel_frame, const QRect& screen) {
    const int gap = kPanelGap;
    const int right = window_frame.right() + 1 + gap;
    const int left = window_frame.left() - gap - panel_frame.width();
    const int below = window_frame.bottom() + 1 + gap;
    const int above = window_frame.top() - gap - panel_frame.height();
    int top = window_frame.top();
    int across = window_frame.left();
    if (!screen.isNull()) {
        // Beside the window the panel may slide up or down, below or above it left or right,
        // without ever covering it.
        top = Clamp(top, panel_frame.height(), screen.top(), screen.bottom());
        across = Clamp(across, panel_frame.width(), screen.left(), screen.right());
    }
    const QPoint candidates[] = {{right, top}, {left, top}, {across, below}, {across, above}};
    if (screen.isNull()) return candidates[0];
    QPoint best = candidates[0];
    qint64 best_area = -1;
    for (const QPoint& candidate : candidates) {
        const QRect placed(candidate, panel_frame);
        if (screen.contains(placed)) return candidate;
        const qint64 area = VisibleArea(placed, screen);
        if (area > best_area) {
            best = candidate;
            best_area = area;
        }
    }
    return best;
}

QRect PanelPlacement(const QRect& window_frame, const QSize& panel_frame, const QRect& screen) {
    const QRect whole(PanelPosition(window_frame, panel_frame, screen), panel_frame);
    if (screen.isNull() || screen.contains(whole)) return whole;
    const int gap = kPanelGap;
    enum TSide { Right, Left, Below, Above };
    const QRect rooms[] = {
        QRect(QPoint(window_frame.right() + 1 + gap, screen.top()), screen.bottomRight()),
        QRect(screen.topLeft(), QPoint(window_frame.left() - gap - 1, screen.bottom())),
        QRect(QPoint(screen.left(), window_frame.bottom() + 1 + gap), screen.bottomRight()),
        QRect(screen.topLeft(), QPoint(screen.right(), window_frame.top() - gap - 1)),
    };
    QRect best;
    qint64 best_area = 0;
    for (int side = Right; side <= Above; ++side) {
        const QRect& room = rooms[side];
        if (room.width() <= 0 || room.height() <= 0) continue;
        const QSize size = panel_frame.boundedTo(room.size());
        // Next to the window: level with it beside it, in line with it below or above.
        const int top = Clamp(window_frame.top(), size.height(), room.top(), room.bottom());
        const int across = Clamp(window_frame.left(), size.width(), room.left(), room.right());
        QPoint corner;
        switch (side) {
            case Right: corner = {room.left(), top}; break;
            case Left: corner = {room.right() - size.width() + 1, top}; break;
            case Below: corner = {across, room.top()}; break;
            default: corner = {across, room.bottom() - size.height() + 1}; break;
        }
        const qint64 area = qint64(size.width()) * size.height();
        if (area > best_area) {
            best = QRect(corner, size);
            best_area = area;
        }
    }
    if (best_area > 0) return best;
    return QRect(screen.topLeft(), panel_frame.boundedTo(screen.size()));
}

void ShowBeside(TSimulatorPanel& panel, const QWidget& window) {
    const QRect frame = window.frameGeometry();
    // The panel gets the same frame as the test window from the same window manager.
    const QSize frame_extra = frame.size() - window.geometry().size();
    const QRect screen = window.screen() != nullptr ? window.screen()->availableGeometry() : QRect();
    const QRect placed = PanelPlacement(frame, panel.sizeHint() + frame_extra, screen);
    panel.resize(panel.SizeWithin(placed.size() - frame_extra));
    panel.move(placed.topLeft());
    panel.show();
}

}  // namespace zoda
