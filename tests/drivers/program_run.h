#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zoda::testing {

// A program started as a user would start it, and what it did.
struct TProgramRun {
    std::vector<std::string> Arguments;
    // Changes to this process's environment: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> Environment;
    std::string Folder;  // the working directory; empty: this process's
    std::chrono::milliseconds Timeout{30'000};
};

struct TProgramResult {
    int Status = -1;  // the exit status, or 128 + the signal that ended it
    bool TimedOut = false;
    std::string Out;
    std::string Errors;
};

// Runs `program` to its end (killed at the timeout), with an empty standard input.
TProgramResult RunProgram(const std::string& program, const TProgramRun& run);

// The lines of `text`, without their line breaks.
std::vector<std::string> TextLines(const std::string& text);

}  // namespace zoda::testing
