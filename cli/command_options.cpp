// How each command of the table takes its arguments and options, and the callback that runs it.
#include <cstdint>
#include <functional>
#include <iostream>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/command_table.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/run_command.h"
#include "cli/tool_host.h"
#include "cli/watch.h"
#include "cli/words.h"

namespace zoda::cli {

// How the parser reads a line level ("5=1") into its type, after LineLevel() has checked it.
std::istream& operator>>(std::istream& in, TLineLevel& level) {
    // Extraction stops at white space, so one call reads one level and leaves the rest of the
    // stream.
    std::string text;
    in >> text;
    // The reason is dropped here, since a stream can report only that it failed.
    std::string why;
    if (const auto parsed = ParseLineLevel(text, why)) {
        level = *parsed;
    } else {
        // The failbit makes the parser treat the conversion as failed; `level` keeps its former
        // value.
        in.setstate(std::ios::failbit);
    }
    return in;
}

namespace {

// Bounds of the options, said in the message of a value beyond them.
constexpr std::uint32_t kLongestIntervalMs = 3'600'000;  // an hour
// 365 days of 86,400 s each.
constexpr double kLongestDurationSeconds = 31'536'000;   // a year

// The option is stored as a TQUSBcommand, so these numbers have to follow that enum's values.
const std::vector<std::pair<std::string, int>> kDirections{{"input", 0}, {"output", 1}};

CLI::Option* AddCard(CLI::App& command, int& card) {
    return command.add_option("CARD", card, "card number 1 to 8")->required()->type_name("")->check(CardNumber());
}

// A transform may replace the text before it is converted, where a check can only accept or refuse
// it; that is how a word ends up as an enum value.
CLI::Option* AddDirection(CLI::App& command, const std::string& name, TQUSBcommand& direction,
                          const std::string& what) {
    return command.add_option(name, direction, what)->type_name("input|output")->transform(Choice(kDirections));
}

// The value of an option that may be left out.
template <class T>
std::optional<T> Given(const CLI::Option* option, const T& value) {
    // count() is how often the option was given, so this is meaningful only after the parse,
    // inside a callback. For `read 1`, Direction still holds its default, input, yet the result is
    // empty; with `--direction input` it holds input.
    return option->count() > 0 ? std::optional<T>(value) : std::nullopt;
}

// Makes `command` run `work` on cards when it is the one given.
void OnCards(CLI::App* command, TToolHost& host, int& status, std::function<int(TCommandContext&)> work) {
    // The callback outlives this call, so `work` is moved into it, while `host` and `status` are
    // references that have to stay valid until the parse has ended.
    command->callback([&host, &status, work = std::move(work)] { status = host.Run(work); });
}

// Storage for one command's arguments. Each command that uses it makes its own instance and binds
// just the fields it needs; the others keep their defaults and mean nothing there.
struct TCardArguments {
    int Card = 1;
    TQUSBcommand Direction = TQUSBcommand::input;
    // Stays null in commands without the option, so pass it to Given() only where it has been set.
    // The parser owns the option it points to.
    const CLI::Option* DirectionOption = nullptr;
    std::uint32_t Word = 0;
    std::uint32_t Mask = 0;
    const CLI::Option* MaskOption = nullptr;
    int Lines = 24;
    std::vector<TLineLevel> Levels;
    std::vector<int> LineNumbers;
};

}  // namespace

void DescribeList(CLI::App& command, TToolHost& host, int& status) {
    OnCards(&command, host, status, [](TCommandContext& context) { return ListCards(context); });
}

void DescribeRead(CLI::App& command, TToolHost& host, int& status) {
    // The parser writes through references into this object after the function has returned; the
    // callback's copy of the pointer keeps it alive.
    auto arguments = std::make_shared<TCardArguments>();
    AddCard(command, arguments->Card);
    arguments->DirectionOption =
        AddDirection(command, "--direction", arguments->Direction,
                     "set the card to this first (default: keep the direction it has where the driver can tell)");
    OnCards(&command, host, status, [arguments](TCommandContext& context) {
        return ReadCard(context, arguments->Card, Given(arguments->DirectionOption, arguments->Direction));
    });
}

void DescribeWrite(CLI::App& command, TToolHost& host, int& status) {
    auto arguments = std::make_shared<TCardArguments>();
    AddCard(command, arguments->Card);
    command.add_option("WORD", arguments->Word, "the word to write")->required()->type_name("")->transform(Word());
    // Whether the mask was given is kept apart from its value: a left-out mask reaches WriteCard()
    // as empty, while a mask of 0 would name no bit at all.
    arguments->MaskOption = command.add_option("--mask", arguments->Mask, "change only the bits of this word")
                                ->type_name("MASK")
                                ->transform(Word());
    OnCards(&command, host, status, [arguments](TCommandContext& context) {
        return WriteCard(context, arguments->Card, arguments->Word, Given(arguments->MaskOption, arguments->Mask));
    });
}

void DescribeDirection(CLI::App& command, TToolHost& host, int& status) {
    auto arguments = std::make_shared<TCardArguments>();
    AddCard(command, arguments->Card);
    // Being required, the argument always replaces the default direction before the callback runs.
    AddDirection(command, "DIRECTION", arguments->Direction, "input or output")->required();
    OnCards(&command, host, status, [arguments](TCommandContext& context) {
        return SetDirection(context, arguments->Card, arguments->Direction);
    });
}

void DescribeWatch(CLI::App& command, TToolHost& host, int& status) {
    auto options = std::make_shared<TWatchOptions>();
    // Count, duration and direction are parsed into plain values beside the options, and the
    // callback makes them optional by asking whether each was given.
    auto count = std::make_shared<std::uint32_t>(0);
    auto duration = std::make_shared<double>(0);
    AddCard(command, options->Card);
    command.add_option("--interval", options->IntervalMs, "milliseconds between polls (default 10)")
        ->type_name("MS")
        ->transform(Bounded(1, kLongestIntervalMs));
    // The upper bound is the largest value the 32-bit count can hold; the lower one refuses a
    // count of 0.
    const CLI::Option* count_option =
        command.add_option("--count", *count, "end after N changes")->type_name("N")->transform(Bounded(1, 0xFFFFFFFFu));
    const CLI::Option* duration_option = command.add_option("--duration", *duration, "end after S seconds")
                                             ->type_name("S")
                                             ->transform(Seconds(kLongestDurationSeconds));
    command.add_option("--time", options->Time, "relative (seconds since the start, default) or absolute (ISO 8601, UTC)")
        ->type_name("relative|absolute")
        ->transform(Choice({{"relative", 0}, {"absolute", 1}}));
    command.add_option("--lines", options->Lines, "watch only these lines: 0,3,8-15 (default all)")
        ->type_name("LIST")
        ->transform(LineList());
    // The numbers follow the type of options->Edge, not the order of the words: both is 0 although
    // it is listed last.
    command.add_option("--edge", options->Edge, "report rising, falling or both edges (default both)")
        ->type_name("rising|falling|both")
        ->transform(Choice({{"rising", 1}, {"falling", 2}, {"both", 0}}));
    auto direction = std::make_shared<TQUSBcommand>(TQUSBcommand::input);
    const CLI::Option* direction_option =
        AddDirection(command, "--direction", *direction,
                     "set the card to this first (default: keep the direction it has where the driver can tell)");
    const CLI::Option* output_option =
        command.add_option("--output", options->OutputFile, "record the lines to FILE too")->type_name("FILE");
    const CLI::Option* format_option =
        command.add_option("--format", options->Format, "csv or vcd (default: vcd for a FILE ending in .vcd, else csv)")
            ->type_name("csv|vcd")
            ->transform(Choice({{"csv", 0}, {"vcd", 1}}));
    // Copies the shared pointers and the option pointers, since the locals are gone when the
    // parser calls back.
    OnCards(&command, host, status, [=](TCommandContext& context) {
        // A copy, so the object the parser writes to is left as parsed.
        TWatchOptions given = *options;
        given.Count = Given(count_option, *count);
        given.DurationSeconds = Given(duration_option, *duration);
        given.Direction = Given(direction_option, *direction);
        // The file name decides only when --format was left out; a given format wins. With no file
        // there is nothing to decide. The dereference below relies on the option having been
        // given.
        if (output_option->count() > 0 && format_option->count() == 0) {
            const std::string& file = *given.OutputFile;
            // The length test has to come first: for a name of three characters size() - 4 would
            // wrap round and compare() would throw. The comparison is case-sensitive, so run.vcd
            // gives VCD and run.VCD gives CSV.
            const bool vcd = file.size() >= 4 && file.compare(file.size() - 4, 4, ".vcd") == 0;
            given.Format = vcd ? TRecordFormat::Vcd : TRecordFormat::Csv;
        }
        return Watch(context, given);
    });
}

void DescribeSelfTest(CLI::App& command, TToolHost& host, int& status) {
    auto arguments = std::make_shared<TCardArguments>();
    AddCard(command, arguments->Card);
    OnCards(&command, host, status, [arguments](TCommandContext& context) {
        return SelfTest(context, arguments->Card);
    });
}

void DescribeLineTest(CLI::App& command, TToolHost& host, int& status) {
    auto arguments = std::make_shared<TCardArguments>();
    AddCard(command, arguments->Card);
    // Here the number behind each word is the line count itself, so it goes into the int as it is.
    command.add_option("--lines", arguments->Lines, "lines to test: 24 (default) or 32")
        ->type_name("24|32")
        ->transform(Choice({{"24", 24}, {"32", 32}}));
    OnCards(&command, host, status, [arguments](TCommandContext& context) {
        return LineTest(context, arguments->Card, arguments->Lines);
    });
}

void DescribeSet(CLI::App& command, TToolHost& host, int& status) {
    auto arguments = std::make_shared<TCardArguments>();
    AddCard(command, arguments->Card);
    // A vector takes as many words as follow. CARD is added before it and so takes the first: in
    // `set 2 5=1 7=0` the card is 2 and the levels are the other two.
    command.add_option("LEVELS", arguments->Levels, "LINE=0 or LINE=1, lines 0 to 31 (5=1 7=0)")
        ->required()
        ->type_name("")
        ->check(LineLevel());
    // Does not use OnCards(), because the levels have to be checked against each other before
    // host.Run() is called. A validator sees one level at a time and cannot find a repeated line.
    command.callback([&host, &status, arguments] {
        TLineLevels named;
        for (const TLineLevel& level : arguments->Levels) {
            if (!named.Add(level)) {
                status = host.UsageError("LEVELS: line " + std::to_string(level.Line) + " is named twice");
                return;
            }
        }
        status = host.Run([arguments](TCommandContext& context) {
            return SetLines(context, arguments->Card, arguments->Levels);
        });
    });
}

void DescribeGet(CLI::App& command, TToolHost& host, int& status) {
    auto arguments = std::make_shared<TCardArguments>();
    AddCard(command, arguments->Card);
    // Nothing here refuses a repeated line, unlike in the set command: asking twice for a level is
    // no contradiction, and GetLines() gets the list with its repeats.
    command.add_option("LINES", arguments->LineNumbers, "lines 0 to 31")->required()->type_name("")->transform(Line());
    arguments->DirectionOption =
        AddDirection(command, "--direction", arguments->Direction,
                     "set the card to this first (default: keep the direction it has where the driver can tell)");
    OnCards(&command, host, status, [arguments](TCommandContext& context) {
        return GetLines(context, arguments->Card, arguments->LineNumbers,
                        Given(arguments->DirectionOption, arguments->Direction));
    });
}

void DescribeRun(CLI::App& command, TToolHost& host, int& status) {
    auto arguments = std::make_shared<TRunArguments>();
    CLI::App* run = &command;
    run->add_option("FILE", arguments->File, "the script; - or none for standard input (a prompt on a terminal)")
        ->type_name("");
    // Without allow_extra_args(false) an option that collects several values would also take the
    // words after the first. In `run --report tap FILE` it would swallow FILE; now each further
    // report needs its own --report.
    run->add_option("--report", arguments->Reports, "tap: TAP on standard output; junit=FILE: a JUnit XML file")
        ->type_name("tap|junit=FILE")
        ->allow_extra_args(false);
    run->add_flag("--keep-going", arguments->KeepGoing, "report every failed check instead of stopping at the first");
    // Preparing the script comes before host.Run(), so a script that cannot be prepared ends the
    // command before any work on cards.
    run->callback([&host, &status, arguments] {
        // Read in the callback, not while the command is being described, because the host's
        // options are settled only by the parse.
        arguments->Json = host.Options().Json;
        // Compares addresses: the host may have been given another stream as its input, and only
        // std::cin itself counts.
        arguments->InIsStandardInput = &host.In() == &std::cin;
        std::unique_ptr<TScriptRun> script = TScriptRun::Prepare(*arguments, host.In(), host.Out(), host.Errors(), status);
        // A null script means Prepare() has ended the command; `status` was passed to it by
        // reference and is left as it is.
        if (!script) return;
        // Capturing by reference works here because the result of Run() is awaited, so `script` is
        // still alive while the work runs.
        status = host.Run([&](TCommandContext& context) { return script->Run(context); });
    });
}

}  // namespace zoda::cli
