#pragma once

#include <QPushButton>
#include <QWidget>

#include "controller/vantrel.h"
#include "hexentry/nibbox.h"
#include "platform/component.h"
#include "testapp/layout.h"
#include "testapp/panel.h"
#include "testapp/radio_group.h"

namespace zoda {

enum class TCloseAction { caNone, caHide, caFree };

// The test window: card selection, connect mode, open, close, direction, self-test, read and
// write, with the hex box for the data word and a panel that shows whether the current card is
// open. It owns the one controller and never destroys it under a running operation.
//
// A control that is also a component (the hex box) has two owners: its Qt parent, which
// places, shows and would delete it, and its component owner, which names it, streams it and
// deletes what it owns. Both are this window. The component owner deletes it first, because
// TComponent is the later base, so ~TComponent runs before ~QWidget; a deleted widget leaves
// its Qt parent, which then no longer holds it. The plain Qt controls have their Qt parent only.
class TForm1 : public QWidget, public TComponent {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    std::string ClassName() const override { return "TForm1"; }

    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    TPanel* Panel1 = nullptr;
    TRadioGroup* RadioGroup1 = nullptr;
    TRadioGroup* RadioGroup2 = nullptr;
    TNibbox* Nibbox1 = nullptr;
    TRadioGroup* RadioGroup3 = nullptr;

    // The controls' handlers run through RunHandler: only while the controller exists.
    void FormCreate(QObject* sender);
    void FormClose(QObject* sender, TCloseAction& action);
    void Button1Click(QObject* sender);
    void Button2Click(QObject* sender);
    void Button3Click(QObject* sender);
    void Button5Click(QObject* sender);
    void RadioGroup1Click(QObject* sender);
    void RadioGroup2Click(QObject* sender);
    void Button4Click(QObject* sender);
    void RadioGroup3Click(QObject* sender);

    // The controller, or nullptr once the window has closed.
    TVantrel* Controller() const { return Vantrel; }
    // A close that waits for a running operation to return.
    bool ClosePending() const { return close_pending_; }
    // Closes the window now when no controller operation is under way, otherwise as soon as
    // the operation has returned, as a close from the window's frame is deferred.
    void CloseWhenIdle();
    // Destroys the controller at once, closing every card it holds, whatever operation is under
    // way: only for a process that ends without returning into any of them (exit()).
    void DestroyControllerAtExit();
    void SetPanelOpen(bool open);

    // Sets the outer size once the window manager has told the frame's size.
    void FitOuterSize();
    void CenterOnScreen();

signals:
    // The window has its outer size and place on the screen (or stopped waiting for the
    // window manager's frame), after it was first shown.
    void Placed();
    // The window has accepted a close: the controller is gone.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Makes each row of the layout into its control and points the row's field at it.
    void CreateControls();
    template <class Control>
    Control* NewControl(const TControlEntry& entry, Control* TForm1::*field);
    // Runs a control's handler while the controller exists and, once no controller operation
    // is in progress any more, the close that was asked for meanwhile.
    void RunHandler(TControlHandler handler, QObject* sender);

    TVantrel* Vantrel = nullptr;
    bool close_pending_ = false;
    static constexpr int kFitAttempts = 20;
    int fit_attempts_ = 0;
};

// The font the window's controls use: "MS Sans Serif" where installed, otherwise the closest
// sans-serif, at `pixel_size` pixels.
QFont Form1Font(int pixel_size, bool bold);

}  // namespace zoda
