#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

#include "cli/reporter.h"
#include "cli/session.h"
#include "controller/types.h"
#include "platform/console/console_application.h"

namespace CLI {
class App;
}

namespace zoda::cli {

// What every command works with. The session's controller is the only user of the driver.
struct TCommandContext {
    TCardSession& Session;
    TConsoleApplication& Application;
    TReporter& Report;
    std::ostream& Errors;
};

// Each command opens its card, does its work and closes the card again, and returns the exit
// status (see exit_status.h). A card opened by a fresh controller is set to input first.
int ListCards(TCommandContext& context);
int ReadCard(TCommandContext& context, int card, std::optional<TQUSBcommand> direction);
int WriteCard(TCommandContext& context, int card, std::uint32_t word);
int SetDirection(TCommandContext& context, int card, TQUSBcommand direction);
int SelfTest(TCommandContext& context, int card);

struct TWatchOptions {
    int Card = 1;
    unsigned IntervalMs = 10;
    std::optional<std::uint32_t> Count;       // changes to report before ending
    std::optional<double> DurationSeconds;    // time to watch before ending
};

// Polls the card's inputs every interval and reports each change, until the count of changes
// or the duration is reached, a termination signal arrives or the output is closed. A signal
// is a normal end (status 0), as for gpiomon; a closed output ends with the status of SIGPIPE.
int Watch(TCommandContext& context, const TWatchOptions& options);

class TToolHost;

// list, read, write, direction, watch and selftest, each running on cards through `host`. The
// callback of the command given leaves its exit status in `status`.
void AddCardCommands(CLI::App& app, TToolHost& host, int& status);

}  // namespace zoda::cli
