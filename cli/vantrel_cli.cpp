#include "cli/vantrel_cli.h"

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/run_command.h"
#include "cli/tool_host.h"
#include "cli/words.h"
#include "drivers/simulated_cards.h"
#include "platform/version.h"

namespace zoda::cli {
namespace {

CLI::Validator SimCardsCheck() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::ostringstream complaints;
            ParseSimulatedCards(text.c_str(), complaints);
            return complaints.str().empty()
                       ? std::string()
                       : "\"" + text + "\" is not a list of simulated cards (card numbers 1 to 8 such as 2,6, or all, or none)";
        },
        "", "");
}

const char kFooter[] = R"(Words: %WORDS%.
The word read is shown as 0x and at least six upper-case hex digits (0x00AA55).

Script lines (run), one action of the test window each; # starts a comment:
  card N, mode user|auto, language english|german, open, close,
  direction input|output, read, write WORD, test, expect WORD [mask MASK], sleep MS

Exit status: 0 done; 1 a card did not answer, no card answered (list) or an expect failed;
2 usage error; 3 the card library was found but refused; 128+N when signal N cut a command
short (130 SIGINT, 143 SIGTERM); watch ends on SIGINT or SIGTERM with 0. Cards are closed on
every way out.

Environment: ZODA_SIM_CARDS=CARDS uses the simulated cards as --sim=CARDS does;
ZODA_TRACE=1 acts as --trace. Without a card library (libqlib32.so) the simulated cards answer.
See vantrel(1).)";

std::string Footer() {
    std::string footer = kFooter;
    footer.replace(footer.find("%WORDS%"), 7, kWordRule);
    return footer;
}

void DescribeOptions(CLI::App& app, TGlobalOptions& options) {
    app.add_option("--sim", options.SimulatedCards,
                   "use the simulated cards even where a card library is installed; CARDS: 2,6 or all "
                   "or none (without it: ZODA_SIM_CARDS, else all)")
        ->expected(0, 1)
        ->type_name("[=CARDS]")
        ->check(SimCardsCheck());
    app.add_flag("--trace", options.Trace, "print every driver call with its arguments, result and time on stderr");
    app.add_flag("--json", options.Json, "print one JSON object a line on stdout");
    app.set_version_flag("--version", std::string("vantrel ") + kVersion);
}

std::vector<std::string> Reversed(std::vector<std::string> arguments) {
    std::reverse(arguments.begin(), arguments.end());
    return arguments;
}

constexpr int kNoCommand = -1;

}  // namespace

int RunVantrel(const std::vector<std::string>& arguments_given, std::istream& in, std::ostream& out,
               std::ostream& errors) {
    TToolHost host(in, out, errors);
    int status = kNoCommand;
    CLI::App app("vantrel: drive ZODA-TTL24 USB digital I/O cards from the shell, one command a job.", "vantrel");
    app.fallthrough();
    app.require_subcommand(0, 1);
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    DescribeOptions(app, host.Options());
    AddCardCommands(app, host, status);
    AddRunCommand(app, host, status);
    // Set last, so that the commands' own help stays short.
    app.footer(Footer());
    host.Console().CatchTerminationSignals();
    try {
        std::vector<std::string> reversed = Reversed(arguments_given);
        app.parse(reversed);
    } catch (const CLI::Success& done) {
        return app.exit(done, out, errors);
    } catch (const CLI::ParseError& error) {
        return host.UsageError(error.what());
    }
    if (status == kNoCommand) {
        return host.UsageError("a command is needed: list, read, write, direction, watch, selftest or run");
    }
    return status;
}

}  // namespace zoda::cli
