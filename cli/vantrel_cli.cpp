#include "cli/vantrel_cli.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/reporter.h"
#include "cli/script.h"
#include "cli/session.h"
#include "cli/watch.h"
#include "cli/words.h"
#include "drivers/driver_binding.h"
#include "platform/console/console_application.h"
#include "platform/version.h"

namespace zoda::cli {
namespace {

// What the command line asked for, as the parser leaves it.
struct TArguments {
    std::optional<std::string> SimulatedCards;
    bool Trace = false;
    bool Json = false;
    std::string Card;
    std::string Word;
    std::string Direction;
    std::string Interval = "10";
    std::string Count;
    std::string Duration;
    std::string ScriptFile = "-";
};

CLI::Validator Check(std::function<bool(const std::string&)> valid, std::string what) {
    return CLI::Validator(
        [valid = std::move(valid), what](std::string& text) -> std::string {
            return valid(text) ? std::string() : "\"" + text + "\" is not " + what;
        },
        "", "");
}

const CLI::Validator& CardCheck() {
    static const CLI::Validator check =
        Check([](const std::string& s) { return ParseCardNumber(s).has_value(); }, "a card number (1 to 8)");
    return check;
}

const CLI::Validator& WordCheck() {
    static const CLI::Validator check =
        Check([](const std::string& s) { return ParseWord(s).has_value(); }, std::string("a word: ") + kWordRule);
    return check;
}

const CLI::Validator& PositiveCheck() {
    static const CLI::Validator check =
        Check([](const std::string& s) { return ParsePositive(s).has_value(); }, "a whole number of at least 1");
    return check;
}

const CLI::Validator& SecondsCheck() {
    static const CLI::Validator check =
        Check([](const std::string& s) { return ParseSeconds(s).has_value(); }, "a number of seconds above 0");
    return check;
}

const CLI::Validator& SimCardsCheck() {
    static const CLI::Validator check = Check(
        [](const std::string& s) {
            std::ostringstream complaints;
            ParseSimulatedCards(s.c_str(), complaints);
            return complaints.str().empty();
        },
        "a list of simulated cards (card numbers 1 to 8 such as 2,6, or all, or none)");
    return check;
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

CLI::Option* AddCard(CLI::App& command, TArguments& arguments) {
    return command.add_option("CARD", arguments.Card, "card number 1 to 8")
        ->required()
        ->type_name("")
        ->check(CardCheck());
}

CLI::Option* AddDirection(CLI::App& command, const std::string& name, TArguments& arguments) {
    return command.add_option(name, arguments.Direction, "input or output")
        ->type_name("input|output")
        ->check(CLI::Validator(CLI::IsMember({"input", "output"})).description(""));
}

void DescribeCommands(CLI::App& app, TArguments& arguments) {
    app.add_subcommand("list", "list the cards that answer (the controller's auto sweep), then close them");

    CLI::App* read = app.add_subcommand("read", "print the word the card reads");
    AddCard(*read, arguments);
    AddDirection(*read, "--direction", arguments);

    CLI::App* write = app.add_subcommand("write", "set the card to output and write the word");
    AddCard(*write, arguments);
    write->add_option("WORD", arguments.Word, "the word to write")->required()->type_name("")->check(WordCheck());

    CLI::App* direction = app.add_subcommand("direction", "set the direction of the card's lines");
    AddCard(*direction, arguments);
    AddDirection(*direction, "DIRECTION", arguments)->required();

    CLI::App* watch = app.add_subcommand("watch", "print a line per change of the card's inputs, with the time");
    AddCard(*watch, arguments);
    watch->add_option("--interval", arguments.Interval, "milliseconds between polls (default 10)")
        ->type_name("MS")
        ->check(PositiveCheck());
    watch->add_option("--count", arguments.Count, "end after N changes")->type_name("N")->check(PositiveCheck());
    watch->add_option("--duration", arguments.Duration, "end after S seconds")->type_name("S")->check(SecondsCheck());

    CLI::App* selftest = app.add_subcommand("selftest", "run the controller's self-test, its messages on stderr");
    AddCard(*selftest, arguments);

    CLI::App* run = app.add_subcommand("run", "run a script of the test window's actions on one controller");
    run->add_option("FILE", arguments.ScriptFile, "the script; - or none for standard input")->type_name("");
}

void DescribeOptions(CLI::App& app, TArguments& arguments) {
    app.add_option("--sim", arguments.SimulatedCards,
                   "use the simulated cards even where a card library is installed; CARDS: 2,6 or all "
                   "or none (without it: ZODA_SIM_CARDS, else all)")
        ->expected(0, 1)
        ->type_name("[=CARDS]")
        ->check(SimCardsCheck());
    app.add_flag("--trace", arguments.Trace, "print every driver call with its arguments, result and time on stderr");
    app.add_flag("--json", arguments.Json, "print one JSON object a line on stdout");
    app.set_version_flag("--version", std::string("vantrel ") + kVersion);
}

std::vector<std::string> Reversed(std::vector<std::string> arguments) {
    std::reverse(arguments.begin(), arguments.end());
    return arguments;
}

int UsageError(std::ostream& errors, const std::string& message) {
    errors << "vantrel: " << message << "\nRun 'vantrel --help' for more information.\n";
    return kUsage;
}

// Installs the console facade for the tool's lifetime.
class TInstalledApplication {
public:
    explicit TInstalledApplication(TApplication& application) : previous_(SetApplication(&application)) {}
    ~TInstalledApplication() { SetApplication(previous_); }
    TInstalledApplication(const TInstalledApplication&) = delete;
    TInstalledApplication& operator=(const TInstalledApplication&) = delete;

private:
    TApplication* previous_;
};

TDriverSettings Settings(const TArguments& arguments) {
    TDriverSettings settings = TDriverSettings::FromEnvironment(std::getenv("ZODA_SIM_CARDS"), std::getenv("ZODA_TRACE"));
    settings.Program = "vantrel";
    // --sim alone keeps the cards the environment names, or else asks for all eight.
    if (arguments.SimulatedCards && (!arguments.SimulatedCards->empty() || !settings.SimulatedCards)) {
        settings.SimulatedCards = arguments.SimulatedCards->empty() ? "all" : *arguments.SimulatedCards;
        settings.SimulatedCardsSource = "--sim";
    }
    settings.Trace = settings.Trace || arguments.Trace;
    settings.SimulateWhenRefused = false;
    return settings;
}

// The binding has told what it found; for a refused library the tool says what it does instead
// of letting simulated cards stand in for an installed but unusable library.
void TellRefusal(std::ostream& errors) {
    errors << "vantrel: no card is used; --sim works on the simulated cards instead\n";
}

// Reads the whole script first: from standard input, or from a file.
std::optional<TParsedScript> LoadScript(const std::string& file, std::istream& in, std::ostream& errors) {
    if (file == "-") return ParseScript(in);
    std::ifstream script(file);
    if (!script) {
        UsageError(errors, "cannot read the script " + file);
        return std::nullopt;
    }
    return ParseScript(script);
}

std::string ScriptName(const std::string& file) { return file == "-" ? "stdin" : file; }

TQUSBcommand DirectionOf(const std::string& name) {
    return name == "output" ? TQUSBcommand::output : TQUSBcommand::input;
}

TWatchOptions WatchOptions(const TArguments& arguments) {
    TWatchOptions options;
    options.Card = *ParseCardNumber(arguments.Card);
    options.IntervalMs = *ParsePositive(arguments.Interval);
    if (!arguments.Count.empty()) options.Count = ParsePositive(arguments.Count);
    if (!arguments.Duration.empty()) options.DurationSeconds = ParseSeconds(arguments.Duration);
    return options;
}

int RunCommand(const std::string& command, const TArguments& arguments, TCommandContext& context,
               const TParsedScript* script) {
    if (command == "list") return ListCards(context);
    if (command == "run") return RunScript(context, script->Steps, ScriptName(arguments.ScriptFile));
    if (command == "watch") return Watch(context, WatchOptions(arguments));
    const int card = *ParseCardNumber(arguments.Card);
    if (command == "read") {
        std::optional<TQUSBcommand> direction;
        if (!arguments.Direction.empty()) direction = DirectionOf(arguments.Direction);
        return ReadCard(context, card, direction);
    }
    if (command == "write") return WriteCard(context, card, *ParseWord(arguments.Word));
    if (command == "direction") return SetDirection(context, card, DirectionOf(arguments.Direction));
    return SelfTest(context, card);
}

// Binds the driver and runs `command` on one session; the session is gone, and with it every
// card it opened, before the binding goes.
int RunOnCards(const std::string& command, const TArguments& arguments, TConsoleApplication& console,
               const TParsedScript* script, std::ostream& out, std::ostream& errors) {
    const TDriverSettings settings = Settings(arguments);
    const auto binding = TDriverBinding::Bind(settings, errors);
    if (binding->LibraryStatus() == TLibraryStatus::Refused) {
        TellRefusal(errors);
        return kLibraryRefused;
    }
    TCardSession session(errors, TQUSBLanguage::English);
    console.OnTerminationSignal([&session](int) { session.Abandon(); });
    TReporter report(out, arguments.Json);
    TCommandContext context{session, console, report, errors, out, arguments.Json};
    const int status = RunCommand(command, arguments, context, script);
    console.OnTerminationSignal(nullptr);
    out.flush();
    return status;
}

}  // namespace

int RunVantrel(const std::vector<std::string>& arguments_given, std::istream& in, std::ostream& out,
               std::ostream& errors) {
    TArguments arguments;
    CLI::App app("vantrel: drive ZODA-TTL24 USB digital I/O cards from the shell, one command a job.", "vantrel");
    app.fallthrough();
    app.require_subcommand(0, 1);
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    DescribeOptions(app, arguments);
    DescribeCommands(app, arguments);
    // Set last, so that the commands' own help stays short.
    app.footer(Footer());
    try {
        std::vector<std::string> reversed = Reversed(arguments_given);
        app.parse(reversed);
    } catch (const CLI::Success& done) {
        return app.exit(done, out, errors);
    } catch (const CLI::ParseError& error) {
        return UsageError(errors, error.what());
    }
    if (app.get_subcommands().empty()) {
        return UsageError(errors, "a command is needed: list, read, write, direction, watch, selftest or run");
    }
    const std::string command = app.get_subcommands().front()->get_name();

    TConsoleApplication console(errors);
    console.SetTitle("vantrel");
    const TInstalledApplication installed(console);
    console.CatchTerminationSignals();

    std::optional<TParsedScript> script;
    if (command == "run") {
        script = LoadScript(arguments.ScriptFile, in, errors);
        if (const int signal_number = TConsoleApplication::PendingSignal(); signal_number != 0) {
            return SignalStatus(signal_number);
        }
        if (!script) return kUsage;
        if (script->Error) {
            return UsageError(errors, ScriptName(arguments.ScriptFile) + ":" + std::to_string(script->Error->Line) +
                                          ": " + script->Error->Message);
        }
    }
    try {
        return RunOnCards(command, arguments, console, script ? &*script : nullptr, out, errors);
    } catch (const std::exception& failure) {
        // Caught so that the session's destruction, which closes the cards, has run.
        errors << "vantrel: " << failure.what() << '\n';
        return kFailed;
    }
}

}  // namespace zoda::cli
