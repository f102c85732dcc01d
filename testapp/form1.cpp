/*
 * Builds the test window from the layout table, ties its controls to one card controller, and
 * keeps that controller alive while an operation still runs above it on the stack. Clicks pass
 * through RunHandler, which does nothing once Vantrel is null. A close that comes during an
 * operation is refused and kept in close_pending_, and RunHandler queues it again after a handler
 * has returned. On first show the window is centred, then resized when the frame's size is known.
 */
#include "form1.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <type_traits>
#include <variant>

#include "platform/application.h"
#include "platform/format.h"
#include "testapp/app_icon.h"
#include "testapp/layout.h"

namespace zoda {
namespace {

constexpr char kTestRunningNotice[] = "Test läuft noch !!!!.";

// Returns the first preferred face that is installed, compared without regard to case, or the
// system's general font when none is.
QString ChooseFontFamily() {
    // Metric-compatible or look-alike faces, best first.
    static const QStringList preferred{"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arial",
                                       "Arimo", "DejaVu Sans"};
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : preferred) {
        if (installed.contains(family, Qt::CaseInsensitive)) return family;
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

// Asking the font database is slow; the installed fonts do not change while we run.
const QString& FontFamily() {
    // Local to the function so that the lookup waits for the first call: the font database needs a
    // QGuiApplication, which does not exist yet during static initialization.
    static const QString family = ChooseFontFamily();
    return family;
}

QRect ControlsBounds() {
    QRect bounds;
    for (const TControlEntry& entry : Form1Layout()) bounds |= entry.Geometry;
    return bounds;
}

}  // namespace

QFont Form1Font(int pixel_size, bool bold) {
    QFont font(FontFamily());
    // Pixels, not points, because the layout's rectangles are fixed in pixels and the text must
    // fit them at any screen resolution.
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

TForm1::TForm1(QWidget* parent) : QWidget(parent), TComponent(nullptr) {
    SetName("Form1");
    setObjectName("Form1");
    setWindowTitle("ZODA-TTL24");
    setWindowIcon(Form1Icon());
    setFont(Form1Font(11, false));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    const QRect bounds = ControlsBounds();
    // The left margin is repeated at the right and bottom. The controls span (8, 8) to (352, 328),
    // and QRect's right and bottom are inclusive, so the minimum is 352 + 1 + 8 = 361 by 328 + 1 +
    // 8 = 337.
    setMinimumSize(bounds.right() + 1 + bounds.left(), bounds.bottom() + 1 + bounds.left());
    resize(kForm1ClientWidth, kForm1ClientHeight);
    CreateControls();
    FormCreate(this);
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
    QWidget* previous = nullptr;
    for (const TControlEntry& entry : Form1Layout()) {
        // The type of the member pointer held in the row picks the NewControl instance; the same
        // pointer then stores the new control in its field.
        QWidget* control = std::visit([&](auto field) -> QWidget* { return this->*field = NewControl(entry, field); },
                                      entry.Field);
        control->setObjectName(entry.Name);
        control->setGeometry(entry.Geometry);
        control->setFont(entry.Font == TControlFont::Bold19 ? Form1Font(19, true) : font());
        if (!entry.Hint.isEmpty()) control->setToolTip(entry.Hint);
        if (previous != nullptr) setTabOrder(previous, control);
        previous = control;
    }
    SetPanelOpen(false);
}

// The unnamed parameter only lets the compiler deduce Control.
template <class Control>
Control* TForm1::NewControl(const TControlEntry& entry, Control* TForm1::*) {
    if constexpr (std::is_same_v<Control, TPanel>) {
        return new TPanel(entry.Caption, this);
    } else if constexpr (std::is_same_v<Control, TRadioGroup>) {
        auto* group = new TRadioGroup(entry.Caption, entry.Items, entry.Columns, this);
        // Selected before OnClick is set, so the initial choice runs no handler.
        group->SetItemIndex(entry.ItemIndex);
        if (entry.Click) group->OnClick = [this, click = entry.Click](QObject* s) { RunHandler(click, s); };
        return group;
    } else if constexpr (std::is_same_v<Control, QPushButton>) {
        auto* button = new QPushButton(entry.Caption, this);
        connect(button, &QPushButton::clicked, this, [this, button, click = entry.Click] { RunHandler(click, button); });
        return button;
    } else {
        static_assert(std::is_same_v<Control, TNibbox>);
        auto* box = new TNibbox(this, this);
        box->SetName(entry.Name);
        box->setText(entry.Caption);
        // Eight hex digits are 32 bits, the width Button5Click casts the value to.
        box->Setmaxlength(8);
        return box;
    }
}

void TForm1::SetPanelOpen(bool open) {
    Panel1->SetColor(open ? clGreen : clRed);
    Panel1->SetCaption(open ? "Karte offen" : "Karte geschlossen");
}

void TForm1::RunHandler(TControlHandler handler, QObject* sender) {
    // Once the window has closed, the controller is gone and the controls do nothing.
    if (handler == nullptr || Vantrel == nullptr) return;
    (this->*handler)(sender);
    // Vantrel is tested again because the handler itself may have let a close through. In nested
    // handlers the inner one finds the outer operation still in progress and leaves the close to
    // the outer one.
    if (close_pending_ && Vantrel != nullptr && !Vantrel->OperationInProgress()) {
        // Leave the handler first: the close may destroy what the caller still uses.
        QTimer::singleShot(0, this, [this] { close(); });
    }
}

// ---- lifecycle ---------------------------------------------------------------------------

void TForm1::FormCreate(QObject*) {
    Vantrel = new TVantrel(this);
    // Matches the item RadioGroup2 starts with, whose selection is not reported to the controller.
    Vantrel->SetUSBportconnect(TQUSBConnect::user);
    Vantrel->SetUSBLanguage(TQUSBLanguage::German);
}

// Ends in one of three ways: a running USBprocess is cancelled and the window stays open, a
// self-test or other operation defers the close, or the controller is destroyed. If it is already
// gone, the caller's action stands.
void TForm1::FormClose(QObject*, TCloseAction& action) {
    if (Vantrel == nullptr) return;
    if (Vantrel->USBprocess()) {
        action = TCloseAction::caNone;
        Vantrel->USBportCancel();
        return;
    }
    // A self-test wait or a box of an interrupted request is still below us: close once it
    // has returned, so the controller is never destroyed under it.
    if (Vantrel->USBportTest() || Vantrel->OperationInProgress()) {
        action = TCloseAction::caNone;
        close_pending_ = true;
        return;
    }
    close_pending_ = false;
    delete Vantrel;
    // RunHandler and a repeated FormClose recognize the closed state by this null.
    Vantrel = nullptr;
}

void TForm1::closeEvent(QCloseEvent* event) {
    TCloseAction action = TCloseAction::caHide;
    FormClose(this, action);
    if (action == TCloseAction::caNone) {
        event->ignore();
    } else {
        event->accept();
        emit Closed();
    }
}

// Even when idle by this test, close() still passes through FormClose, which may refuse it.
void TForm1::CloseWhenIdle() {
    if (Vantrel != nullptr && Vantrel->OperationInProgress()) {
        close_pending_ = true;
        return;
    }
    close();
}

void TForm1::DestroyControllerAtExit() {
    delete Vantrel;
    Vantrel = nullptr;
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A later show, such as after hiding, keeps the size and place the user gave the window.
    if (fit_attempts_ > 0) return;
    CenterOnScreen();
    QTimer::singleShot(0, this, &TForm1::FitOuterSize);
}

void TForm1::CenterOnScreen() {
    if (QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        // move() places the frame's corner, not the client area's, so the frame rectangle is what
        // gets centred.
        move(frame.topLeft());
    }
}

// Tries up to 20 times, the first from showEvent's timer and the rest 50 ms apart, so it gives up
// after about 950 ms. Placed is emitted either way, so whoever waits for it is not left hanging.
void TForm1::FitOuterSize() {
    ++fit_attempts_;
    const QSize frame_extra = frameGeometry().size() - geometry().size();
    if (frame_extra.isEmpty()) {
        // The window manager tells the frame's size a little after mapping, if at all; until
        // then, and without one, the classic client size stands.
        if (fit_attempts_ < kFitAttempts) {
            QTimer::singleShot(50, this, &TForm1::FitOuterSize);
        } else {
            emit Placed();
        }
        return;
    }
    // With 4 px borders and a 19 px caption the frame adds 8 by 27, giving 370 - 8 = 362 by 372 -
    // 27 = 345. A thicker frame, say 10 by 40, would give 360 by 332, which is raised to the
    // minimum of 361 by 337.
    resize((QSize(kForm1OuterWidth, kForm1OuterHeight) - frame_extra).expandedTo(minimumSize()));
    CenterOnScreen();
    emit Placed();
}

// ---- handlers ----------------------------------------------------------------------------

void TForm1::Button1Click(QObject*) {
    Vantrel->SetUSBportactive(true);
    // Opening can fail, so the result is read back; on failure the panel stays as it was.
    if (!Vantrel->USBportactive()) return;
    SetPanelOpen(true);
    // Addresses count from 1 and items from 0: address 3 selects item 2, "Karte 3". If that
    // changes the selection, RadioGroup1Click runs inside this handler and sets the same address
    // again.
    RadioGroup1->SetItemIndex(Vantrel->USBportAddr() - 1);
}

void TForm1::Button2Click(QObject*) {
    Vantrel->SetUSBportactive(false);
    SetPanelOpen(false);
}

void TForm1::Button3Click(QObject*) {
    Vantrel->SetUSBportTest(true);
    if (Vantrel->USBportTest()) Application().ShowMessage(kTestRunningNotice);
}

void TForm1::Button4Click(QObject*) {
    const std::int64_t word = Vantrel->USBportRead();
    // Six hex digits at four bits each match a card's 24 lines.
    Nibbox1->setText(QString::fromStdString(IntToHex(word, 6)));
}

void TForm1::Button5Click(QObject*) {
    Nibbox1->SetNumRETURN(true);
    Vantrel->USBportWrite(static_cast<std::uint32_t>(Nibbox1->Hexvalue()));
}

void TForm1::RadioGroup1Click(QObject*) {
    Vantrel->SetUSBportAddr(RadioGroup1->ItemIndex() + 1);
    // The panel shows the current card only, so its state is read again after the address has
    // changed.
    SetPanelOpen(Vantrel->USBportactive());
}

// The cases follow the order of the row's items in the layout; no selection (-1) falls to the
// default and changes nothing.
void TForm1::RadioGroup2Click(QObject*) {
    switch (RadioGroup2->ItemIndex()) {
        case 0: Vantrel->SetUSBportconnect(TQUSBConnect::user); break;
        case 1: Vantrel->SetUSBportconnect(TQUSBConnect::auto_); break;
        default: break;
    }
}

void TForm1::RadioGroup3Click(QObject*) {
    switch (RadioGroup3->ItemIndex()) {
        case 0: Vantrel->SetUSBPortCMD(TQUSBcommand::input); break;
        case 1: Vantrel->SetUSBPortCMD(TQUSBcommand::output); break;
        default: break;
    }
}

}  // namespace zoda
