#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "cli/commands.h"
#include "cli/script_input.h"
#include "cli/script_syntax.h"

// Running a script: each step on the session's controller, its result to the reports.
namespace zoda::cli {

class TScriptReport;

struct TScriptOptions {
    bool KeepGoing = false;   // a failed check does not stop the script
    unsigned PollIntervalMs = 1;
};

// Runs steps on the session's one controller, which starts in user mode on card 1. Failures name
// the script and the line on the error stream; every step goes to the report, which is complete
// (every report added) when the runner is made: what it shows is asked once, not at every step.
class TScriptRunner {
public:
    TScriptRunner(TCommandContext& context, TScriptReport& report, std::string name, TScriptOptions options);

    // Runs one step. False when the script must stop here (a failure, or a signal); Status()
    // says how it ends.
    bool Run(const TScriptStep& step);
    // kDone, kFailed once a step failed, the signal's status after a signal.
    int Status() const { return status_; }
    bool AnyFailed() const { return failed_; }
    // The card currently selected, for a prompt.
    int CurrentCard() const;
    // Checks that ran, and the line of the step that stopped the script (0 while none did).
    std::uint64_t ChecksRun() const { return checks_run_; }
    std::uint64_t StoppedAt() const { return stopped_at_; }
    // Ends the script at `line` with a usage error: the error line, status kUsage.
    void Stop(std::uint64_t line, const std::string& message);
    // A result could not be written (said on the error stream).
    bool WriteFailed() const { return write_failed_; }

private:
    TCommandContext& context_;
    TScriptReport& report_;
    std::string name_;
    TScriptOptions options_;
    bool wants_text_;
    bool wants_times_;
    int status_ = 0;
    bool failed_ = false;
    bool write_failed_ = false;
    std::uint64_t checks_run_ = 0;
    std::uint64_t stopped_at_ = 0;
};

// Reads `input` again and runs each line as it is read (after CheckScript passed on the same
// text). A line that no longer reads as it did (the file changed) stops with kUsage.
int RunCheckedScript(TScriptInput& input, TScriptRunner& runner);

}  // namespace zoda::cli
