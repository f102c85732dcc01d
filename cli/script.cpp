#include "cli/script.h"

#include <map>
#include <sstream>

#include "cli/exit_status.h"
#include "cli/words.h"

namespace zoda::cli {
namespace {

using TAction = TScriptStep::TAction;

struct TActionSyntax {
    TAction Action;
    // The words after the action: "" none, "N", "WORD", "MS", or the choices "a|b".
    const char* Argument;
};

const std::map<std::string, TActionSyntax, std::less<>>& Actions() {
    static const std::map<std::string, TActionSyntax, std::less<>> actions{
        {"card", {TAction::Card, "N"}},
        {"mode", {TAction::Mode, "user|auto"}},
        {"language", {TAction::Language, "english|german"}},
        {"open", {TAction::Open, ""}},
        {"close", {TAction::Close, ""}},
        {"direction", {TAction::Direction, "input|output"}},
        {"read", {TAction::Read, ""}},
        {"write", {TAction::Write, "WORD"}},
        {"test", {TAction::Test, ""}},
        {"expect", {TAction::Expect, "WORD"}},
        {"sleep", {TAction::Sleep, "MS"}},
    };
    return actions;
}

class TLineError {
public:
    explicit TLineError(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const { return message_; }

private:
    std::string message_;
};

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::uint32_t WordArgument(const std::string& action, const std::string& text) {
    const auto word = ParseWord(text);
    if (!word) throw TLineError(action + " " + Quoted(text) + ": not a word (" + kWordRule + ")");
    return *word;
}

std::uint32_t Choice(const std::string& action, const std::string& choices, const std::string& text) {
    std::istringstream in(choices);
    std::uint32_t ordinal = 0;
    for (std::string choice; std::getline(in, choice, '|'); ++ordinal) {
        if (choice == text) return ordinal;
    }
    throw TLineError(action + " " + Quoted(text) + ": expected " + choices);
}

std::uint32_t Argument(const std::string& action, const std::string& syntax, const std::string& text) {
    if (syntax == "N") {
        const auto card = ParseCardNumber(text);
        if (!card) throw TLineError("card " + Quoted(text) + ": card numbers are 1 to 8");
        return static_cast<std::uint32_t>(*card);
    }
    if (syntax == "WORD") return WordArgument(action, text);
    if (syntax == "MS") {
        const auto ms = ParseDecimal(text);
        if (!ms) throw TLineError("sleep " + Quoted(text) + ": milliseconds are decimal digits, at most 32 bits");
        return *ms;
    }
    return Choice(action, syntax, text);
}

TScriptStep ParseStep(const std::vector<std::string>& words) {
    const auto found = Actions().find(words[0]);
    if (found == Actions().end()) {
        throw TLineError("unknown action " + Quoted(words[0]) +
                         " (expected card, mode, language, open, close, direction, read, write, test, expect "
                         "or sleep)");
    }
    const std::string& action = found->first;
    const std::string syntax = found->second.Argument;
    TScriptStep step;
    step.Action = found->second.Action;
    std::size_t used = 1;
    if (!syntax.empty()) {
        if (words.size() < 2) throw TLineError(action + " needs " + syntax);
        step.Value = Argument(action, syntax, words[1]);
        used = 2;
    }
    if (step.Action == TAction::Expect && words.size() > used) {
        if (words[used] != "mask") throw TLineError("expect: " + Quoted(words[used]) + " where mask MASK may follow");
        if (words.size() < used + 2) throw TLineError("expect: mask needs a word");
        step.Mask = WordArgument("mask", words[used + 1]);
        used += 2;
    }
    if (words.size() > used) throw TLineError(action + ": unexpected " + Quoted(words[used]));
    return step;
}

// A failure of a running script, named by its line.
class TStepFailure {
public:
    TStepFailure(int status, std::string message) : status_(status), message_(std::move(message)) {}
    int Status() const { return status_; }
    const std::string& Message() const { return message_; }

private:
    int status_;
    std::string message_;
};

void Open(TVantrel& controller) {
    const bool sweeping = controller.USBportconnect() == TQUSBConnect::auto_;
    const int before = OpenCardCount(controller);
    controller.SetUSBportactive(true);
    if (sweeping && OpenCardCount(controller) == before) throw TStepFailure(kFailed, "no further card answered");
    if (!sweeping && !controller.USBportactive()) {
        throw TStepFailure(kFailed, "card " + std::to_string(controller.USBportAddr()) + " did not answer");
    }
}

void Expect(TVantrel& controller, const TScriptStep& step) {
    const std::uint32_t read = controller.USBportRead();
    if (((read ^ step.Value) & step.Mask) == 0) return;
    std::string expected = "expect " + FormatWord(step.Value);
    if (step.Mask != 0xFFFFFFFFu) expected += " mask " + FormatWord(step.Mask);
    throw TStepFailure(kFailed, expected + " failed: read " + FormatWord(read));
}

void RunStep(TCommandContext& context, const TScriptStep& step) {
    TVantrel& controller = *context.Session.Controller();
    switch (step.Action) {
        case TAction::Card:
            controller.SetUSBportAddr(static_cast<std::int32_t>(step.Value));
            break;
        case TAction::Mode:
            controller.SetUSBportconnect(step.Value == 0 ? TQUSBConnect::user : TQUSBConnect::auto_);
            break;
        case TAction::Language:
            controller.SetUSBLanguage(step.Value == 0 ? TQUSBLanguage::English : TQUSBLanguage::German);
            break;
        case TAction::Open:
            Open(controller);
            break;
        case TAction::Close:
            controller.SetUSBportactive(false);
            break;
        case TAction::Direction:
            controller.SetUSBPortCMD(step.Value == 0 ? TQUSBcommand::input : TQUSBcommand::output);
            break;
        case TAction::Read:
            context.Report.Word(controller.USBportAddr(), controller.USBportRead());
            break;
        case TAction::Write:
            controller.USBportWrite(step.Value);
            break;
        case TAction::Test:
            controller.SetUSBportTest(true);
            break;
        case TAction::Expect:
            Expect(controller, step);
            break;
        case TAction::Sleep:
            context.Application.WaitUnlessSignalled(step.Value);
            break;
    }
}

}  // namespace

TParsedScript ParseScript(std::istream& in) {
    TParsedScript script;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::vector<std::string> words = Words(line);
        if (words.empty()) continue;
        try {
            TScriptStep step = ParseStep(words);
            step.Line = number;
            script.Steps.push_back(step);
        } catch (const TLineError& error) {
            script.Error = TScriptError{number, error.Message()};
            return script;
        }
    }
    return script;
}

int RunScript(TCommandContext& context, const std::vector<TScriptStep>& steps, const std::string& name) {
    for (const TScriptStep& step : steps) {
        try {
            RunStep(context, step);
        } catch (const TStepFailure& failure) {
            context.Errors << "vantrel: " << name << ":" << step.Line << ": " << failure.Message() << '\n';
            return failure.Status();
        }
        // A signal during the self-test's wait has abandoned the session (closing its cards);
        // one at any other moment stops the script before its next line.
        if (const int signal_number = TConsoleApplication::PendingSignal(); signal_number != 0) {
            return SignalStatus(signal_number);
        }
    }
    return kDone;
}

}  // namespace zoda::cli
