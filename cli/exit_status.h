#pragma once

namespace zoda::cli {

// What the tool's exit status tells a script.
enum TExitStatus : int {
    kDone = 0,
    kFailed = 1,     // a card not ready (not open, did not answer, lost), a check failed, or a write of results failed
    kUsage = 2,      // bad command, option, number or script line, or a bad ZODA_SIM_CARDS
    kNoLibrary = 3,  // no usable card library (not found, refused, unsafe search path) and no simulation asked for
};

// An operation cut short by a signal ends as the shell reports a program killed by it.
constexpr int SignalStatus(int signal_number) { return 128 + signal_number; }

}  // namespace zoda::cli
