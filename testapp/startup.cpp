#include "testapp/startup.h"

#include <QEvent>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <iostream>

#include "controller/driver.h"
#include "drivers/driver_binding.h"
#include "testapp/form1.h"
#include "testapp/simulator_panel/simulator_panel.h"
#include "testapp/version.h"

namespace zoda {
namespace {

constexpr char kProgram[] = "vantrel-test";

// The cards the environment asks for; says on stderr which driver serves, and why.
std::unique_ptr<TDriverBinding> BindFromEnvironment() {
    auto settings = TDriverSettings::FromEnvironment(std::getenv("ZODA_SIM_CARDS"), std::getenv("ZODA_TRACE"));
    settings.Program = kProgram;
    if (const char* library_path = std::getenv("LD_LIBRARY_PATH"); library_path != nullptr) {
        settings.LibrarySearchPath = library_path;
    }
    auto binding = TDriverBinding::Bind(settings, std::cerr);
    for (const std::string& line : binding->Diagnostics()) std::cerr << line << '\n';
    std::cerr.flush();
    return binding;
}

// Settings Qt reads while the QApplication is made; returns `argc` for the QApplication.
int& BeforeQApplication(int& argc) {
    PreferPlainEventDispatcher();
    return argc;
}

// Calls `show_panel` once the test window has its place and its first frame is out: the
// simulator panel is a second window with two dozen rows of lines to make and paint, and the
// test window should not wait for it. A timer, not a posted event, so that the rest of the
// paint's event loop pass (window system events, other posted events) runs first. A window that
// is placed but not exposed (started minimized) gets its panel all the same, a moment later.
class TPanelBesideWindow final : public QObject {
public:
    static constexpr int kUnpaintedGraceMs = 50;

    // Lives as long as `window`, as its child.
    TPanelBesideWindow(TForm1& window, std::function<void()> show_panel) : QObject(&window), window_(window) {
        show_.setSingleShot(true);
        connect(&show_, &QTimer::timeout, this, std::move(show_panel));
        window.installEventFilter(this);
        connect(&window, &TForm1::Placed, this, &TPanelBesideWindow::WindowPlaced, Qt::SingleShotConnection);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            window_.removeEventFilter(this);
            if (placed_) show_.start(0);
        }
        return false;
    }

private:
    void WindowPlaced() {
        placed_ = true;
        show_.start(painted_ ? 0 : kUnpaintedGraceMs);
    }

    TForm1& window_;
    QTimer show_;
    bool placed_ = false;
    bool painted_ = false;
};

}  // namespace

bool TTestProgram::CanStart() { return CheckDisplay(kProgram, std::cerr); }

TTestProgram::TTestProgram(int& argc, char** argv) : qt_(BeforeQApplication(argc), argv) {
    PressButtonsOnEnter(qt_);
    // The classic look: group captions sit in the frame line, buttons have their bevels.
    QApplication::setStyle("Windows");
    QApplication::setApplicationVersion(kFileVersion);
    SetApplication(&application_);
    application_.SetTitle("Vantrel_Test");

    binding_ = BindFromEnvironment();
    // The window's controller is made by the form, on the current driver.
    SetCurrentDriver(&binding_->Driver());
    // The program's own font for everything it shows, its boxes included, as on the desktop
    // the window comes from; it also spares loading a face that nothing shows.
    QApplication::setFont(Form1Font(11, false));
    form_ = std::make_unique<TForm1>();
    if (binding_->Simulation() != nullptr) new TPanelBesideWindow(*form_, [this] { ShowSimulatorPanel(); });
}

void TTestProgram::ShowSimulatorPanel() {
    if (panel_) return;
    panel_ = std::make_unique<TSimulatorPanel>(*binding_->Simulation());
    // What the binding found of the maker's library, so the panel says why it serves.
    panel_->SetDiagnostics(binding_->Diagnostics());
    ShowBeside(*panel_, *form_);
}

TTestProgram::~TTestProgram() {
    // The window's controller reports to the facade and calls the bound driver: both go last.
    form_.reset();
    panel_.reset();
    SetCurrentDriver(nullptr);
    SetApplication(nullptr);
}

int TTestProgram::Exec() {
    form_->show();
    return QApplication::exec();
}

}  // namespace zoda
