#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zoda::testing {

// How to start a program and what to do while it runs.
struct ProcessRun {
    std::vector<std::string> Arguments;
    std::string Input;  // written to its standard input, which is then closed
    std::string Folder;  // its working directory; empty: this process's
    // Environment changes: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> Environment;
    std::chrono::milliseconds Timeout{30'000};
    // Asked about every 5 ms with the error output so far: once it says yes, `Signal` is sent.
    std::function<bool(const std::string& errors)> SignalWhen;
    int Signal = 0;
    // How many times `Signal` is sent, each on a later poll than the one before and only once the
    // program has taken the one before (it is no longer pending there): two that met pending
    // would be one.
    int SignalCount = 1;
    // Standard output goes to this file (such as /dev/full) instead of being read.
    std::string OutputFile;
    // Standard output is a pipe whose reader is gone before the program starts.
    bool OutputReaderGone = false;
    // Close our end of its standard output once the first line came, as `head -1` does.
    bool CloseOutputAfterFirstLine = false;
};

struct ProcessResult {
    int Status = -1;         // the exit status, or 128 + the signal that killed it
    bool TimedOut = false;   // killed after the timeout
    bool Signalled = false;  // the run's Signal was sent (all SignalCount times)
    std::string Out;
    std::string Errors;
};

// Starts `program` and waits for it, reading both outputs; kills it at the timeout.
ProcessResult RunProcess(const std::string& program, const ProcessRun& run);

// The lines of `text`, without their newlines.
std::vector<std::string> Lines(const std::string& text);

}  // namespace zoda::testing
