#include "cli/commands.h"

#include <string>

#include <nlohmann/json.hpp>

#include "cli/exit_status.h"
#include "controller/line_test.h"

namespace zoda::cli {
namespace {

// The exit status of a command that did its work: a signal caught meanwhile still ends the
// program as that signal would have.
int DoneUnlessSignalled() {
    const int signal_number = TConsoleApplication::PendingSignal();
    return signal_number != 0 ? SignalStatus(signal_number) : kDone;
}

// The status of a command whose card stopped being ready, or whose session a signal ended.
int NotReady(TCommandContext& context) {
    if (context.Session.Abandoned()) return SignalStatus(TConsoleApplication::PendingSignal());
    context.Session.CloseCard();
    return kFailed;
}

// Opens `card` and checks it is ready for `action`.
bool OpenReady(TCommandContext& context, int card, const char* action,
               std::optional<TQUSBcommand> direction = std::nullopt) {
    return context.Session.OpenCard(card, direction) && context.Session.RequireReady(action);
}

// The word read, but only if the card was still there to read it.
std::optional<std::uint32_t> ReadReady(TCommandContext& context, const char* action) {
    const std::uint32_t word = context.Session.Controller()->USBportRead();
    if (!context.Session.RequireReady(action)) return std::nullopt;
    return word;
}

bool WriteReady(TCommandContext& context, std::uint32_t word, const char* action) {
    context.Session.Controller()->USBportWrite(word);
    return context.Session.RequireReady(action);
}

}  // namespace

int ListCards(TCommandContext& context) {
    const std::vector<int> cards = context.Session.SweepCards();
    for (int card : cards) context.Report.Card(card);
    if (cards.empty()) {
        context.Errors << "vantrel: no card answered\n";
        return kFailed;
    }
    return DoneUnlessSignalled();
}

int ReadCard(TCommandContext& context, int card, std::optional<TQUSBcommand> direction) {
    if (!OpenReady(context, card, "read", direction.value_or(TQUSBcommand::input))) return NotReady(context);
    const auto word = ReadReady(context, "read");
    if (!word) return NotReady(context);
    context.Report.Word(card, *word);
    context.Session.CloseCard();
    return DoneUnlessSignalled();
}

int WriteCard(TCommandContext& context, int card, std::uint32_t word, std::optional<std::uint32_t> mask) {
    if (!OpenReady(context, card, "write", TQUSBcommand::output)) return NotReady(context);
    if (mask) {
        const auto latch = ReadReady(context, "write");
        if (!latch) return NotReady(context);
        word = (*latch & ~*mask) | (word & *mask);
    }
    if (!WriteReady(context, word, "write")) return NotReady(context);
    context.Report.Written(card, word);
    context.Session.CloseCard();
    return DoneUnlessSignalled();
}

int SetDirection(TCommandContext& context, int card, TQUSBcommand direction) {
    if (!OpenReady(context, card, "set the direction of", direction)) return NotReady(context);
    context.Report.Direction(card, direction);
    context.Session.CloseCard();
    return DoneUnlessSignalled();
}

int SelfTest(TCommandContext& context, int card) {
    if (!OpenReady(context, card, "self-test")) return NotReady(context);
    // The test's wait processes events; a termination signal there abandons the session,
    // which closes the card and lets the test return at once.
    context.Session.Controller()->SetUSBportTest(true);
    if (context.Session.Abandoned()) return SignalStatus(TConsoleApplication::PendingSignal());
    if (!context.Session.RequireReady("self-test")) return NotReady(context);
    context.Report.SelfTest(card);
    context.Session.CloseCard();
    return DoneUnlessSignalled();
}

int SetLines(TCommandContext& context, int card, const std::vector<TLineLevel>& levels) {
    // A fresh controller knows no latch of the card: the card set to output reads back the one
    // it drives, and only the named lines change from there.
    if (!OpenReady(context, card, "set lines of", TQUSBcommand::output)) return NotReady(context);
    const auto latch = ReadReady(context, "set lines of");
    if (!latch) return NotReady(context);
    const std::uint32_t word = ApplyLineLevels(*latch, levels);
    if (!WriteReady(context, word, "set lines of")) return NotReady(context);
    context.Report.Written(card, word);
    context.Session.CloseCard();
    return DoneUnlessSignalled();
}

int GetLines(TCommandContext& context, int card, const std::vector<int>& lines,
             std::optional<TQUSBcommand> direction) {
    if (!OpenReady(context, card, "get lines of", direction.value_or(TQUSBcommand::input))) return NotReady(context);
    const auto word = ReadReady(context, "get lines of");
    if (!word) return NotReady(context);
    if (context.Json) {
        nlohmann::ordered_json levels = nlohmann::ordered_json::object();
        for (int line : lines) levels[std::to_string(line)] = (*word >> line) & 1u;
        context.Out << nlohmann::ordered_json{{"card", card}, {"lines", levels}}.dump() << '\n';
    } else {
        // "5=1 7=0": what `set` takes back.
        const char* separator = "";
        for (int line : lines) {
            context.Out << separator << line << '=' << ((*word >> line) & 1u);
            separator = " ";
        }
        context.Out << '\n';
    }
    context.Session.CloseCard();
    return DoneUnlessSignalled();
}

int LineTest(TCommandContext& context, int card, int lines) {
    if (!OpenReady(context, card, "line-test")) return NotReady(context);
    TLineTestResult result;
    try {
        result = RunCardLineTest(*context.Session.Controller(), context.Session.Controller()->USBportAddr(), lines);
    } catch (const TCardCallFailed&) {
        context.Session.RequireReady("line-test");
        return NotReady(context);
    }
    if (context.Json) {
        nlohmann::ordered_json failures = nlohmann::ordered_json::array();
        for (const TLineFailure& failure : result.Failures) {
            nlohmann::ordered_json entry{{"line", failure.Line}, {"fault", LineFaultName(failure.Fault)}};
            if (failure.Fault == TLineFault::TiedTo) {
                entry["other"] = failure.OtherLine >= 0 ? nlohmann::ordered_json(failure.OtherLine) : nullptr;
            }
            entry["text"] = DescribeLineFailure(failure);
            failures.push_back(entry);
        }
        context.Out << nlohmann::ordered_json{{"card", card},
                                              {"lines", result.Lines},
                                              {"patterns", result.Patterns},
                                              {"passed", result.Passed()},
                                              {"failures", failures}}
                           .dump()
                    << '\n';
    } else {
        for (const TLineFailure& failure : result.Failures) context.Out << DescribeLineFailure(failure) << '\n';
        context.Out << "card " << card << ": " << result.Lines << " lines, " << result.Patterns << " patterns, "
                    << (result.Passed() ? "passed" : std::to_string(result.Failures.size()) + " failed") << '\n';
    }
    context.Session.CloseCard();
    if (!result.Passed()) {
        context.Errors << "vantrel: card " << card << " failed the line test: " << result.Failures.size() << " of "
                       << result.Lines << " lines\n";
        return kFailed;
    }
    return DoneUnlessSignalled();
}

}  // namespace zoda::cli
