#include "testapp/startup.h"

#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <utility>

#include "controller/driver.h"
#include "drivers/driver_binding.h"
#include "testapp/classic_style.h"
#include "testapp/end_signals.h"
#include "testapp/form1.h"
#include "testapp/simulator_panel/simulator_panel.h"
#include "testapp/version.h"

namespace zoda {
namespace {

constexpr char kProgram[] = "vantrel-test";

// The cards the environment asks for; says on stderr which driver serves, and why.
std::unique_ptr<TDriverBinding> BindFromEnvironment() {
    const TDriverSettings settings = TestProgramSettings(std::getenv("ZODA_SIM_CARDS"), std::getenv("ZODA_TRACE"),
                                                         std::getenv("LD_LIBRARY_PATH"), std::getenv("ZODA_REMOTE"));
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

TDriverSettings TestProgramSettings(const char* sim_cards, const char* trace, const char* library_path,
                                    const char* remote) {
    auto settings = TDriverSettings::FromEnvironment(sim_cards, trace);
    settings.Program = kProgram;
    if (library_path != nullptr) settings.LibrarySearchPath = library_path;
    if (remote != nullptr && *remote != '\0') settings.Remote = remote;
    return settings;
}

bool ShowsSimulatorPanel(const TBindingReport& report) {
    // Remote cards are the serving program's to show; the maker's cards are real.
    return report.Serving == TBindingReport::TServing::Simulation;
}

namespace {

// A program that ends on a signal asks nobody: every modal box, shown now or later, is
// dismissed as soon as it shows, so the operation that shows it returns.
class TDismissBoxes final : public QObject {
public:
    explicit TDismissBoxes(QApplication& application) : QObject(&application) {
        application.installEventFilter(this);
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible()) Dismiss(window);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) Dismiss(static_cast<QWidget*>(watched));
        return false;
    }

private:
    static void Dismiss(QWidget* widget) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog == nullptr || !dialog->isModal()) return;
        // Queued: the box's own loop is running by then, and returns from its exec.
        QTimer::singleShot(0, dialog, [box = QPointer<QDialog>(dialog)] {
            if (box != nullptr) box->done(QDialog::Rejected);
        });
    }
};

// The program whose cards an exit() closes; set while its window may hold cards.
TTestProgram* g_running = nullptr;

constexpr char kUsage[] =
    "Usage: vantrel-test [--help | --version]\n"
    "Opens the test window (in German) for ZODA-TTL24 USB digital I/O cards: on the card maker's\n"
    "library libqlib32.so, or on simulated cards, shown in a panel beside the window, when no\n"
    "library is installed or ZODA_SIM_CARDS is set.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the program's version and exit\n"
    "\n"
    "Environment: ZODA_SIM_CARDS (which simulated cards answer: \"2,6\", \"all\", \"none\"),\n"
    "ZODA_TRACE=1 (log every driver call on stderr), ZODA_REMOTE=host[:port] (cards served over\n"
    "Modbus TCP by \"vantrel serve\"), LD_LIBRARY_PATH (where the card library is looked for).\n"
    "See vantrel-test(1).\n";

}  // namespace

std::optional<int> TTestProgram::AnswerArguments(int argc, const char* const* argv, std::ostream& out,
                                                 std::ostream& errors) {
    if (argc <= 1) return std::nullopt;
    const std::string first = argv[1];
    if (argc == 2 && (first == "--help" || first == "--version")) {
        errno = 0;
        if (first == "--help") {
            out << kUsage << std::flush;
        } else {
            out << kProgram << ' ' << kFileVersion << '\n' << std::flush;
        }
        if (out) return 0;
        // A text that did not reach its reader (a full disk) fails, never a quiet 0.
        errors << kProgram << ": write error: " << (errno != 0 ? std::strerror(errno) : "the output failed") << '\n'
               << std::flush;
        return 1;
    }
    const bool known = first == "--help" || first == "--version";
    errors << kProgram << ": "
           << (known ? "\"" + first + "\" takes no further argument" : "unknown argument \"" + first + "\"")
           << "; it takes only --help or --version (see vantrel-test --help)\n"
           << std::flush;
    return 2;
}

bool TTestProgram::CanStart() { return CheckDisplay(kProgram, std::cerr); }

TTestProgram::TTestProgram(int& argc, char** argv) : qt_(BeforeQApplication(argc), argv) {
    PressButtonsOnEnter(qt_);
    // The classic look: group captions sit in the frame line, buttons have their bevels.
    QApplication::setStyle(new TClassicStyle);
    QApplication::setApplicationVersion(kFileVersion);
    SetApplication(&application_);
    application_.SetTitle("Vantrel_Test");

    binding_ = BindFromEnvironment();
    // The window's controller is made by the form, on the current driver.
    noted_driver_ = std::make_unique<TDriverDecorator<TDriverCallNote>>(binding_->Driver(), call_note_);
    SetCurrentDriver(&noted_driver_->Driver());
    // The program's own font for everything it shows, its boxes included, as on the desktop
    // the window comes from; it also spares loading a face that nothing shows.
    QApplication::setFont(Form1Font(11, false));
    form_ = std::make_unique<TForm1>();
    if (binding_->Simulation() != nullptr && ShowsSimulatorPanel(binding_->Report())) {
        new TPanelBesideWindow(*form_, [this] { ShowSimulatorPanel(); });
    }

    // The test window's close ends the program, not the last window's: the panel may still
    // stand (minimized, say), and a last-window quit would end with status 0 after a signal.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(form_.get(), &TForm1::Closed, &qt_, [this] { QCoreApplication::exit(exit_status_); });
    end_signals_ = std::make_unique<TEndSignalsOnQt>(kProgram, [this](int signal) { EndOnSignal(signal); });
    static const bool closes_at_exit = std::atexit(&TTestProgram::CloseCardsAtExit) == 0;
    if (closes_at_exit) g_running = this;
}

void TTestProgram::EndOnSignal(int signal) {
    if (exit_status_ == 0) exit_status_ = 128 + signal;
    new TDismissBoxes(qt_);
    // A transaction stops at its next check; its notice of the stop is dismissed like any box.
    TVantrel* controller = form_->Controller();
    if (controller != nullptr && controller->USBprocess()) controller->USBportCancel();
    form_->CloseWhenIdle();
}

void TTestProgram::CloseCardsAtExit() {
    TTestProgram* program = std::exchange(g_running, nullptr);
    if (program == nullptr) return;
    // Nothing of Qt runs any more: the panel hears no more of the cards.
    if (TSimulatedCards* cards = program->binding_->Simulation()) cards->SetChangeHandler({});
    // exit() returns into no operation, so none is destroyed under it.
    program->form_->DestroyControllerAtExit();
}

void TTestProgram::ShowSimulatorPanel() {
    if (panel_) return;
    panel_ = std::make_unique<TSimulatorPanel>(*binding_->Simulation());
    // What the binding found of the maker's library, so the panel says why it serves.
    panel_->SetDiagnostics(binding_->Diagnostics());
    ShowBeside(*panel_, *form_);
}

TTestProgram::~TTestProgram() {
    g_running = nullptr;
    end_signals_.reset();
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
