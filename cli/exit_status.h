#pragma once

namespace zoda::cli {

// What the tool's exit status tells a script.
enum TExitStatus : int {
    kDone = 0,
    kFailed = 1,           // a card did not answer, or an expect did not hold
    kUsage = 2,            // bad command, option, number or script line
    kLibraryRefused = 3,   // the card library was found but refused
};

// An operation cut short by a signal ends as the shell reports a program killed by it.
constexpr int SignalStatus(int signal_number) { return 128 + signal_number; }

}  // namespace zoda::cli
