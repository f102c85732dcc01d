/*
 * Declares the card subcommands to the CLI11 parser and ties each one to the function that does
 * its work. Arguments stay text in one TArguments that the subcommands share. Validators built on
 * the Parse functions refuse bad text during the parse, and the callbacks, which run after it,
 * parse the same text again and dereference the result without a test. So an argument's check and
 * its later conversion have to use the same Parse function. The work goes through TToolHost::Run,
 * whose result lands in the caller's status.
 */
#include "cli/commands.h"

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/tool_host.h"
#include "cli/watch.h"
#include "cli/words.h"
#include "drivers/simulated_cards.h"

namespace zoda::cli {
namespace {

// What the card commands' arguments are, as the parser leaves them.
struct TArguments {
    std::string Card;
    std::string Word;
    std::string Direction;
    // The validator sees only text given on the command line, not this default, so the default has
    // to parse by itself: WatchOptions() dereferences the result.
    std::string Interval = "10";
    // Empty means not given, here and in Duration and Direction.
    std::string Count;
    std::string Duration;
};

// Turns a yes-or-no test into a CLI11 validator; `what` completes the message shown for refused
// text.
CLI::Validator Check(std::function<bool(const std::string&)> valid, std::string what) {
    return CLI::Validator(
        [valid = std::move(valid), what](std::string& text) -> std::string {
            // CLI11 takes an empty result as acceptance and other text as the error message. A
            // refused x given as CARD reads: "x" is not a card number (1 to 8).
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

// The parser keeps a reference to arguments.Card, so `arguments` has to live until the parse is
// over.
CLI::Option* AddCard(CLI::App& command, TArguments& arguments) {
    return command.add_option("CARD", arguments.Card, "card number 1 to 8")
        ->required()
        ->type_name("")
        ->check(CardCheck());
}

// Serves both as an option and as a positional, depending on whether `name` starts with dashes. It
// is optional unless the caller adds required().
CLI::Option* AddDirection(CLI::App& command, const std::string& name, TArguments& arguments) {
    return command.add_option(name, arguments.Direction, "input or output")
        ->type_name("input|output")
        ->check(CLI::Validator(CLI::IsMember({"input", "output"})).description(""));
}

// Any text but "output" becomes input, which holds only because IsMember lets just the two words
// through.
TQUSBcommand DirectionOf(const std::string& name) {
    return name == "output" ? TQUSBcommand::output : TQUSBcommand::input;
}

// Call this only after the parse has accepted the text: the card and the interval are dereferenced
// unchecked. Count and duration stay unset when left out, so Watch() can tell no limit from a
// given one.
TWatchOptions WatchOptions(const TArguments& arguments) {
    TWatchOptions options;
    options.Card = *ParseCardNumber(arguments.Card);
    options.IntervalMs = *ParsePositive(arguments.Interval);
    if (!arguments.Count.empty()) options.Count = ParsePositive(arguments.Count);
    if (!arguments.Duration.empty()) options.DurationSeconds = ParseSeconds(arguments.Duration);
    return options;
}

int Card(const TArguments& arguments) { return *ParseCardNumber(arguments.Card); }

// Makes `command` run `work` on cards when it is the one given.
void OnCards(CLI::App* command, TToolHost& host, int& status, std::function<int(TCommandContext&)> work) {
    // `host` and `status` are captured by reference and used when the parser calls back, after
    // this function has returned, so both have to outlive the parse.
    command->callback([&host, &status, work = std::move(work)] { status = host.Run(work); });
}

}  // namespace

void AddCardCommands(CLI::App& app, TToolHost& host, int& status) {
    // The options hold plain references into this object, and parsing starts after this function
    // has returned. The callbacks' copies of the pointer keep it alive until then.
    auto arguments_held = std::make_shared<TArguments>();
    TArguments& arguments = *arguments_held;
    CLI::App* list = app.add_subcommand("list", "list the cards that answer (the controller's auto sweep), then close them");
    OnCards(list, host, status, [arguments_held](TCommandContext& context) { return ListCards(context); });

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

    OnCards(read, host, status, [arguments_held](TCommandContext& context) {
        std::optional<TQUSBcommand> direction;
        // Left unset when --direction is absent, so that ReadCard() can tell no request from a
        // request for input.
        if (!arguments_held->Direction.empty()) direction = DirectionOf(arguments_held->Direction);
        return ReadCard(context, Card(*arguments_held), direction);
    });
    OnCards(write, host, status, [arguments_held](TCommandContext& context) {
        return WriteCard(context, Card(*arguments_held), *ParseWord(arguments_held->Word));
    });
    OnCards(direction, host, status, [arguments_held](TCommandContext& context) {
        return SetDirection(context, Card(*arguments_held), DirectionOf(arguments_held->Direction));
    });
    OnCards(watch, host, status, [arguments_held](TCommandContext& context) {
        return Watch(context, WatchOptions(*arguments_held));
    });
    OnCards(selftest, host, status, [arguments_held](TCommandContext& context) {
        return SelfTest(context, Card(*arguments_held));
    });
}


}  // namespace zoda::cli
