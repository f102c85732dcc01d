// The test program: the German test window on the card maker's library, or on the built-in
// simulated cards when none is installed or ZODA_SIM_CARDS asks for them. Reads no files and
// no arguments but --help and --version; ZODA_SIM_CARDS, ZODA_REMOTE and ZODA_TRACE choose and
// trace the driver.
#include <iostream>

#include "testapp/startup.h"
#include "testapp/version.h"

// The version record, readable with `readelf -p .zoda_version vantrel-test`.
[[gnu::used, gnu::section(".zoda_version")]] static const char kVersionRecord[] =
    ZODA_VERSION_RECORD;

int main(int argc, char** argv) {
    if (const auto status = zoda::TTestProgram::AnswerArguments(argc, argv, std::cout, std::cerr)) return *status;
    if (!zoda::TTestProgram::CanStart()) return 1;
    zoda::TTestProgram program(argc, argv);
    return program.Exec();
}
