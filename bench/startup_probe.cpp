// The test program's start-up, for timing as a whole process: the same start-up code as
// vantrel-test, but the program quits as soon as its window has been painted once.
#include "bench/quit_at_first_paint.h"
#include "testapp/form1.h"
#include "testapp/startup.h"

int main(int argc, char** argv) {
    if (!zoda::TTestProgram::CanStart()) return 1;
    zoda::TTestProgram program(argc, argv);
    zoda::QuitAtFirstPaint(program.Form());
    return program.Exec();
}
