#pragma once

#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/tool_host.h"

namespace zoda::cli {

class TScriptRunner;

// What `run` was asked for on the command line.
struct TRunArguments {
    std::optional<std::string> File;   // none: standard input, a prompt when it is a terminal
    std::vector<std::string> Reports;  // "tap", "junit=FILE"
    bool KeepGoing = false;
    bool Json = false;                 // the tool's --json: an event a step
    // The input stream given is the process's standard input (read through descriptor 0).
    bool InIsStandardInput = false;
};

// A script checked whole and ready to run. A script is read twice: once to check every line
// (nothing of it runs when a line is bad or the reading fails anywhere), and again to run each
// line as it is read, so memory stays flat however long it is. What runs is what was checked:
// while it is checked the script (a file, a pipe, a terminal's pasted text) is copied to an
// unlinked temporary file in TMPDIR that nothing else can reach by name, and runs from that copy,
// so a file overwritten or cut short during the run changes nothing of it.
class TScriptRun {
public:
    // Checks the script before any card is touched. Nothing and `status` (kUsage, or a signal's
    // status) when it must not run, with the reason on `errors`. `in` is standard input (read
    // through file descriptor 0 when arguments.InIsStandardInput).
    static std::unique_ptr<TScriptRun> Prepare(const TRunArguments& arguments, std::istream& in, std::ostream& out,
                                               std::ostream& errors, int& status);
    ~TScriptRun();
    TScriptRun(const TScriptRun&) = delete;
    TScriptRun& operator=(const TScriptRun&) = delete;

    // Runs it on the session: the exit status.
    int Run(TCommandContext& context);

private:
    TScriptRun() = default;
    int RunInteractive(TCommandContext& context, TScriptRunner& runner);

public:
    struct TState;

private:
    std::unique_ptr<TState> state_;
};

}  // namespace zoda::cli
