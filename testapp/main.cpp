// The test program: the German test window on the card maker's library, or on the built-in
// simulated cards when none is installed or ZODA_SIM_CARDS asks for them. Reads no arguments
// or files; ZODA_SIM_CARDS and ZODA_TRACE choose and trace the driver.
#include "testapp/startup.h"

// The version record, readable with `readelf -p .zoda_version vantrel-test`.
[[gnu::used, gnu::section(".zoda_version")]] static const char kVersionRecord[] =
    "FileVersion=1.0.0.36\0ProductVersion=1.0.0.0\0Language=German (1252)\0ProductName=ZODA-TTL24 Test";

int main(int argc, char** argv) {
    if (!zoda::TTestProgram::CanStart()) return 1;
    zoda::TTestProgram program(argc, argv);
    return program.Exec();
}
