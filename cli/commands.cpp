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
    // Zero means no signal is pending. With SIGTERM (15) caught during the work, the result is
    // still printed but the status is 128 + 15 = 143.
    const int signal_number = TConsoleApplication::PendingSignal();
    return signal_number != 0 ? SignalStatus(signal_number) : kDone;
}

// The status of a command whose card stopped being ready, or whose session a signal ended.
int NotReady(TCommandContext& context, int card) {
    if (context.Session.Abandoned()) return SignalStatus(TConsoleApplication::PendingSignal());
    context.Session.CloseCard(card);
    return kFailed;
}

// The status of a command that did its work on `card`, which it closes.
int Done(TCommandContext& context, int card) {
    context.Session.CloseCard(card);
    return DoneUnlessSignalled();
}

// The word read, but only if the card was still there to read it (and the session was not
// abandoned by a signal meanwhile).
std::optional<std::uint32_t> ReadReady(TCommandContext& context, int card, const char* action) {
    TVantrel* controller = context.Session.Controller();
    std::uint32_t word = 0;
    if (controller == nullptr || !context.Session.Succeeded(controller->ReadCard(card, word), card, action)) {
        return std::nullopt;
    }
    return word;
}

// A write that did not happen, or may not have, is the command's failure: "cannot write card 1:
// refused: ...", "card 1 may have been written: ...".
bool WriteReady(TCommandContext& context, int card, std::uint32_t word) {
    TVantrel* controller = context.Session.Controller();
    return controller != nullptr && context.Session.Succeeded(controller->WriteCard(card, word), card, "write");
}

}  // namespace

int ListCards(TCommandContext& context) {
    const std::vector<int> cards = context.Session.SweepCards();
    // The sweep has finished before the first card is reported.
    for (int card : cards) context.Report.Card(card);
    if (cards.empty()) {
        context.Errors << "vantrel: no card answered\n";
        return kFailed;
    }
    return DoneUnlessSignalled();
}

int ReadCard(TCommandContext& context, int card, std::optional<TQUSBcommand> direction) {
    if (!context.Session.OpenCard(card, direction, "read")) return NotReady(context, card);
    const auto word = ReadReady(context, card, "read");
    if (!word) return NotReady(context, card);
    context.Report.Word(card, *word);
    return Done(context, card);
}

int WriteCard(TCommandContext& context, int card, std::uint32_t word, std::optional<std::uint32_t> mask) {
    if (!context.Session.OpenCard(card, TQUSBcommand::output, "write")) return NotReady(context, card);
    if (mask) {
        const auto latch = ReadReady(context, card, "write");
        if (!latch) return NotReady(context, card);
        word = (*latch & ~*mask) | (word & *mask);
    }
    if (!WriteReady(context, card, word)) return NotReady(context, card);
    context.Report.Written(card, word);
    return Done(context, card);
}

int SetDirection(TCommandContext& context, int card, TQUSBcommand direction) {
    if (!context.Session.OpenCard(card, direction, "set the direction of")) return NotReady(context, card);
    context.Report.Direction(card, direction);
    return Done(context, card);
}

int SelfTest(TCommandContext& context, int card) {
    if (!context.Session.OpenCard(card, std::nullopt, "self-test")) return NotReady(context, card);
    // The window's sequence runs on the current card. Its wait processes events; a termination
    // signal there abandons the session, which closes the card and lets the test return at once.
    context.Session.Controller()->SetUSBportAddr(card);
    context.Session.Controller()->SetUSBportTest(true);
    if (context.Session.Abandoned()) return SignalStatus(TConsoleApplication::PendingSignal());
    if (!context.Session.RequireReady(card, "self-test")) return NotReady(context, card);
    context.Report.SelfTest(card);
    return Done(context, card);
}

int SetLines(TCommandContext& context, int card, const std::vector<TLineLevel>& levels) {
    // A fresh controller knows no latch of the card: the card set to output reads back the one
    // it drives, and only the named lines change from there.
    if (!context.Session.OpenCard(card, TQUSBcommand::output, "set lines of")) return NotReady(context, card);
    const auto latch = ReadReady(context, card, "set lines of");
    if (!latch) return NotReady(context, card);
    const std::uint32_t word = ApplyLineLevels(*latch, levels);
    if (!WriteReady(context, card, word)) return NotReady(context, card);
    context.Report.Written(card, word);
    return Done(context, card);
}

int GetLines(TCommandContext& context, int card, const std::vector<int>& lines,
             std::optional<TQUSBcommand> direction) {
    if (!context.Session.OpenCard(card, direction, "get lines of")) return NotReady(context, card);
    const auto word = ReadReady(context, card, "get lines of");
    if (!word) return NotReady(context, card);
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
    return Done(context, card);
}

int LineTest(TCommandContext& context, int card, int lines) {
    if (!context.Session.OpenCard(card, std::nullopt, "line-test")) return NotReady(context, card);
    TLineTestResult result;
    try {
        result = RunCardLineTest(*context.Session.Controller(), card, lines);
    } catch (const TCardCallFailed& failure) {
        context.Session.Succeeded(failure.Result(), card, "line-test");
        return NotReady(context, card);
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
    context.Session.CloseCard(card);
    if (!result.Passed()) {
        context.Errors << "vantrel: card " << card << " failed the line test: " << result.Failures.size() << " of "
                       << result.Lines << " lines\n";
        return kFailed;
    }
    return DoneUnlessSignalled();
}

}  // namespace zoda::cli
