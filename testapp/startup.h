#pragma once

#include <QApplication>
#include <memory>

#include "platform/qt/qt_application.h"

namespace zoda {

class TDriverBinding;
class TForm1;
class TSimulatorPanel;

// The test program from its first line to its event loop: the QApplication with the classic
// style and the program version, the application facade, the driver binding (the maker's
// library, or the simulated cards as ZODA_SIM_CARDS and ZODA_TRACE ask), the simulator panel
// when the cards are simulated, and the test window. main() makes one and calls Exec; the
// start-up benchmark makes one too, so both measure and run the same code.
class TTestProgram {
public:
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
    // closed and returns the loop's exit code.
    int Exec();

private:
    QApplication qt_;
    TQtApplication application_;
    std::unique_ptr<TDriverBinding> binding_;
    std::unique_ptr<TSimulatorPanel> panel_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace zoda
