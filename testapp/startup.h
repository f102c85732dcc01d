#pragma once

#include <QApplication>
#include <memory>
#include <optional>
#include <ostream>

#include "platform/qt/qt_application.h"
#include "controller/driver_call_text.h"
#include "controller/driver_decorator.h"
#include "testapp/end_signals.h"

namespace zoda {

class TDriverBinding;
struct TBindingReport;
struct TDriverSettings;
class TForm1;
class TSimulatorPanel;

// The driver settings the program's environment asks for, given the values of ZODA_SIM_CARDS,
// ZODA_TRACE, LD_LIBRARY_PATH and ZODA_REMOTE (nullptr when unset; an empty ZODA_REMOTE asks
// for no remote cards).
TDriverSettings TestProgramSettings(const char* sim_cards, const char* trace, const char* library_path,
                                    const char* remote);
// Whether the simulator panel stands beside the window: only while the simulated cards serve.
bool ShowsSimulatorPanel(const TBindingReport& report);

// The test program from its first line to its event loop: the QApplication (on the plain event
// dispatcher, see PreferPlainEventDispatcher) with the classic style and the program version,
// the application facade, the driver binding (the maker's library, or the simulated cards as
// ZODA_SIM_CARDS and ZODA_TRACE ask), the test window, and when the cards are simulated the
// simulator panel, made and shown beside the window once that is placed and painted. main()
// makes one and calls Exec; the start-up benchmark makes one too, so both measure and run the
// same code.
//
// The program ends when the test window has closed, whatever the panel does. SIGINT, SIGTERM,
// SIGHUP and SIGQUIT close the window as a close from its frame does, without asking anything: boxes are
// dismissed, a running open or close is asked to stop, and the window closes (destroying the
// controller, which closes the cards) once no operation is under way; the exit status is then
// 128 + the signal. A process that ends by exit() while the window is open (Qt's X11 platform
// does on a lost connection) closes the cards on its way out.
class TTestProgram {
public:
    // The program takes `--help` and `--version` (either alone) and no other argument: answers
    // them on `out` with status 0, or says on `errors` what it does not take, with status 2.
    // nullopt without arguments: the window is to open.
    static std::optional<int> AnswerArguments(int argc, const char* const* argv, std::ostream& out,
                                              std::ostream& errors);
    // Whether a display can be opened; says clearly on stderr when not. Call it before
    // constructing the program, which would otherwise let Qt abort.
    static bool CanStart();
    // `argc` and `argv` must outlive the program (QApplication keeps them).
    TTestProgram(int& argc, char** argv);
    ~TTestProgram();
    TTestProgram(const TTestProgram&) = delete;
    TTestProgram& operator=(const TTestProgram&) = delete;

    // The test window, created but not yet shown; owned by the program.
    TForm1& Form() { return *form_; }
    // Shows the window (and the panel beside it), runs the event loop until the window has
    // closed and returns the exit status: 0, or 128 + the signal that ended it.
    int Exec();

private:
    void ShowSimulatorPanel();
    void EndOnSignal(int signal);
    static void CloseCardsAtExit();

    QApplication qt_;
    TQtApplication application_;
    std::unique_ptr<TDriverBinding> binding_;
    // The binding's driver as the window uses it: each call noted for what the signals say.
    TDriverCallNote call_note_{TEndSignals::CallUnderWay()};
    std::unique_ptr<TDriverDecorator<TDriverCallNote>> noted_driver_;
    std::unique_ptr<TSimulatorPanel> panel_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<TEndSignalsOnQt> end_signals_;
    int exit_status_ = 0;
};

}  // namespace zoda
