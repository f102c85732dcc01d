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
    // Standard output and whether results go there as JSON, for commands that write more than
    // the reporter's lines.
    std::ostream& Out;
    bool Json = false;
};

// Each command opens its card, does its work and closes the card again, and returns the exit
// status (see exit_status.h). A card opened by a fresh controller is set to input first.
int ListCards(TCommandContext& context);
int ReadCard(TCommandContext& context, int card, std::optional<TQUSBcommand> direction);
int WriteCard(TCommandContext& context, int card, std::uint32_t word);
int SetDirection(TCommandContext& context, int card, TQUSBcommand direction);
int SelfTest(TCommandContext& context, int card);


class TToolHost;

// list, read, write, direction, watch and selftest, each running on cards through `host`. The
// callback of the command given leaves its exit status in `status`.
void AddCardCommands(CLI::App& app, TToolHost& host, int& status);

}  // namespace zoda::cli
