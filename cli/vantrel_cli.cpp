#include "cli/vantrel_cli.h"

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/command_table.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/tool_host.h"
#include "cli/words.h"
#include "drivers/simulated_cards.h"
#include "platform/version.h"

namespace zoda::cli {
namespace {

CLI::Validator SimCardsCheck() {
    // CLI11 takes an empty return as acceptance and other text as the error message. The list is
    // parsed here for its complaints alone: the result is dropped and `text` stays as typed.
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
Lines are numbered 0 to 31 as the bits of the word (set 1 5=1 7=0; get 1 5 7).

Script lines (run), one action of the test window or one check each; # starts a comment:
  card N, mode user|auto, language english|german, open, close,
  direction input|output, read, write WORD, test, expect WORD [mask MASK], sleep MS,
  linetest [lines 24|32], set LINE=0|1 ..., get LINE (then expect 0|1),
  wait WORD [mask MASK] within MS

Cards: the card library libqlib32.so serves; the simulated cards only with --sim or
ZODA_SIM_CARDS. A command on a card that is not ready (not open, did not answer, lost)
fails; nothing is read as 0. Closing one card makes the others not ready for data.

Exit status: 0 done; 1 a card not ready, no card answered (list), a check that failed
(expect, linetest) or results that could not be written; 2 usage error (also a bad
ZODA_SIM_CARDS); 3 no usable card library (not found, refused, unsafe LD_LIBRARY_PATH);
128+N when signal N cut a command short (SIGINT, SIGTERM, SIGHUP, SIGQUIT: the cards are
closed first; a second signal ends the tool at once). watch ends on these signals with 0,
and with 141 when its reader goes away (| head); serve with 0, and 131 on SIGQUIT.

Environment: ZODA_SIM_CARDS=CARDS uses the simulated cards as --sim=CARDS does;
ZODA_TRACE=1 acts as --trace. See vantrel(1).)";

std::string Footer() {
    std::string footer = kFooter;
    // The 7 is the length of %WORDS%, so the two must change together. The marker has to stay in
    // kFooter: without it find gives npos and replace throws std::out_of_range.
    footer.replace(footer.find("%WORDS%"), 7, kWordRule);
    return footer;
}

void DescribeOptions(CLI::App& app, TGlobalOptions& options) {
    // The parser keeps references into `options` and writes through them during the parse, so the
    // struct must outlive `app`. expected(0, 1) is what lets --sim stand without a value.
    app.add_option("--sim", options.SimulatedCards,
                   "use the simulated cards even where a card library is installed; CARDS: 2,6 or all "
                   "or none (without it: ZODA_SIM_CARDS, else all)")
        ->expected(0, 1)
        ->type_name("[=CARDS]")
        ->check(SimCardsCheck());
    app.add_flag("--trace", options.Trace, "print every driver call with its arguments, result and time on stderr");
    app.add_flag("--json", options.Json, "print one JSON object a line on stdout");
    app.add_flag("--quiet", options.Quiet, "leave out the line on stderr that says which cards serve");
    app.add_option("--remote", options.Remote,
                   "use the cards another program serves over Modbus TCP (vantrel serve, or a remote I/O module)")
        ->type_name("HOST[:PORT]");
    app.set_version_flag("--version", std::string("vantrel ") + kVersion);
}


// Lies outside the exit statuses the footer lists, so a command that ran is not mistaken for none.
constexpr int kNoCommand = -1;

// The word where the command stands: the first argument that is neither an option nor the
// value of --remote. Empty when there is none. A value of --sim given as a word of its own
// (--sim 2,6 read) is taken for it; it names no command, so all of them are described.
std::string CommandWord(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The separate form takes two arguments, so its value is stepped over: `--remote box read`
        // gives `read`, not `box`. `--remote=box` is one argument starting with a dash and is
        // passed by like other options.
        if (argument == "--remote") {
            ++i;
        } else if (argument.empty() || argument[0] != '-') {
            return argument;
        }
    }
    return {};
}

// The commands of the table, as the host lets them be described (the one given, or all).
void AddCommands(CLI::App& app, TToolHost& host, int& status) {
    for (const TCommand& command : Commands()) {
        if (!host.Describes(command.Name)) continue;
        if (CLI::App* made = host.AddCommand(app, std::string(command.Name), std::string(command.Description))) {
            command.Describe(*made, host, status);
        }
    }
}

// --help and --version: their text that did not reach its reader (a full disk) is a failure
// like any result that did not, never a quiet 0.
int AnswerHelpOrVersion(const CLI::App& app, const CLI::Success& done, std::ostream& out, std::ostream& errors) {
    const int status = app.exit(done, out, errors);
    if (!FlushedWell(out)) {
        SayWriteError(out, errors);
        return kFailed;
    }
    return status;
}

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
    host.DescribeOnly(CommandWord(arguments_given));
    AddCommands(app, host, status);
    if (app.get_subcommands({}).empty()) {
        // The word is no command (or a value, as in --sim 2,6 read): the parser sees them all.
        host.DescribeOnly({});
        AddCommands(app, host, status);
    }
    // Set last, so that the commands' own help stays short.
    app.footer(Footer());
    host.Console().CatchTerminationSignals();
    try {
        // As argc and argv, so that the parser keeps the order of the arguments in its messages.
        std::vector<const char*> argv{"vantrel"};
        for (const std::string& argument : arguments_given) argv.push_back(argument.c_str());
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::Success& done) {
        return AnswerHelpOrVersion(app, done, out, errors);
    } catch (const CLI::ExtrasError&) {
        std::string extras;
        for (const std::string& extra : app.remaining(true)) extras += (extras.empty() ? "" : " ") + extra;
        std::string message = "unexpected argument " + extras + " (the commands and options are in 'vantrel --help')";
        if (!extras.empty() && extras[0] == '-') message = "unknown option " + extras;
        return host.UsageError(message);
    } catch (const CLI::ParseError& error) {
        return host.UsageError(UsageMessage(error));
    }
    if (status == kNoCommand) {
        return host.UsageError("a command is needed: " + CommandNames());
    }
    return status;
}

}  // namespace zoda::cli
