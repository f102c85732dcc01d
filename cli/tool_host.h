#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "cli/commands.h"
#include "drivers/driver_binding.h"
#include "platform/console/console_application.h"

namespace CLI {
class App;
}

namespace zoda::cli {

// The options that every command shares, as the command line leaves them.
struct TGlobalOptions {
    // --sim[=CARDS]: "" for --sim alone.
    std::optional<std::string> SimulatedCards;
    bool Trace = false;
    bool Json = false;
    bool Quiet = false;
    // --remote HOST[:PORT]
    std::optional<std::string> Remote;
};

// Writes "vantrel: <message>" and the hint to --help on `errors`; returns kUsage. Every usage error
// of the tool, the host's and a script's before it runs, is said this way.
int UsageError(std::ostream& errors, const std::string& message);

// What every command's callback works through: the tool's streams, its console facade (installed
// as the components' application, catching the termination signals, for the host's lifetime),
// the shared options, and the one way of running a command on cards.
class TToolHost {
public:
    // The streams must outlive the host.
    TToolHost(std::istream& in, std::ostream& out, std::ostream& errors);
    ~TToolHost();
    TToolHost(const TToolHost&) = delete;
    TToolHost& operator=(const TToolHost&) = delete;

    TGlobalOptions& Options() { return options_; }
    std::istream& In() { return in_; }
    std::ostream& Out() { return out_; }
    std::ostream& Errors() { return errors_; }
    TConsoleApplication& Console() { return console_; }

    // The driver settings that the options and the environment ask for.
    TDriverSettings Settings() const;

    // Binds the driver the settings ask for, makes a session on it, runs `work`, and closes every
    // card the session opened before the binding goes. Returns the exit status: work's, 3 when the
    // card library is refused, 1 when `work` throws (the cards closed first).
    int Run(const std::function<int(TCommandContext&)>& work);

    // Adds the command to `app`; nothing (nullptr) when the arguments name another command.
    // Describing only the command given keeps a short command's start-up short: describing all
    // of them to the parser costs more than reading a card does.
    CLI::App* AddCommand(CLI::App& app, const std::string& name, const std::string& description);
    // The command that AddCommand adds alone; empty for all of them (the top-level help, and
    // arguments that name no command, whose message may need them all).
    void DescribeOnly(std::string command) { described_ = std::move(command); }
    // Whether the command named `name` is one to describe, before anything of it runs.
    bool Describes(std::string_view name) const { return described_.empty() || described_ == name; }

    // UsageError on the host's error stream.
    int UsageError(const std::string& message) { return cli::UsageError(errors_, message); }

private:
    std::istream& in_;
    std::ostream& out_;
    std::ostream& errors_;
    TGlobalOptions options_;
    std::string described_;
    TConsoleApplication console_;
    TApplication* previous_application_;
};

}  // namespace zoda::cli
