// Fuzz target: the script reader of `vantrel run` against a small reference reader written here
// from the script rules (lines, byte order mark, CR LF, comments, blanks, each action's words),
// the canonical text of what it understood read back as the same steps, and the script run on
// the simulated cards with every card closed at the end.
//
// The reference shares only the tool's word rule (ParseWord, which has its own tests) with the
// reader; everything else it does its own way, with plain loops over the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/script_reports.h"
#include "cli/script_runner.h"
#include "cli/session.h"
#include "cli/words.h"
#include "drivers/simulated_cards.h"
#include "platform/application.h"
#include "platform/console/console_application.h"

// The keywords can run together because the stand-alone driver draws single characters from here;
// a letter that occurs more often is drawn more often. Without extern a const at namespace scope
// would be private to its file, and the driver could not link to it.
extern const std::string kFuzzAlphabet =
    "cardmodeuserautolanguageenglishgermanopenclosedirectioninputoutputreadwritetestexpectmasksleep"
    "linetestlinessetgetwaitwithin0123456789xXaAfF=# \t\r\n\xEF\xBB\xBF";

namespace {

using namespace zoda;
using namespace zoda::cli;

// Aborting is what makes a mismatch count: libFuzzer records it as a crash, and the plain test run
// ends with a failure.
[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "script_fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
}

// ----- The reference reader -----------------------------------------------------------------

struct Reference {
    // BadLine counts from 1 and stays 0 while Ok holds. After a refusal, Canonical and Checks
    // cover just the lines before it, so the target does not compare them then.
    bool Ok = true;
    std::uint64_t BadLine = 0;
    bool TooLong = false;
    std::vector<std::string> Canonical;
    std::uint64_t Checks = 0;
};

// Empty text is refused, as are signs and blanks, so the callers need no check of their own for ""
// or "-1".
bool Digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Decimal digits of at most 32 bits.
bool Decimal32(const std::string& text, std::uint32_t& value) {
    if (!Digits(text)) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        // The limit is tested after each digit, so v is at most 4294967295 before the next one and
        // cannot overflow 64 bits, however long the text. "4294967295" passes, "4294967296" does
        // not.
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFu) return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

// Decimal digits (leading zeros too, as the commands take them) of a line 0..31.
bool LineNumber(const std::string& text, int& line) {
    std::uint32_t v = 0;
    if (!Decimal32(text, v) || v > 31) return false;
    line = static_cast<int>(v);
    return true;
}

std::string Hex(std::uint32_t word) {
    char text[16];
    // Six digits are the minimum, not the limit: 1 gives 0x000001 and 0x80A5A5A5 keeps all eight.
    std::snprintf(text, sizeof text, "0x%06X", word);
    return text;
}

bool Word(const std::string& text, std::uint32_t& word) {
    const auto parsed = ParseWord(text);
    if (!parsed) return false;
    word = *parsed;
    return true;
}

// The canonical line of `words`, or false when the line is refused. `last_get` is the line of a
// get on the step just before, -1 else; it is updated.
bool ReferenceLine(const std::vector<std::string>& w, int& last_get, std::string& canonical, bool& check) {
    // Cleared before anything else, so that a get affects just the step right after it. Blank and
    // comment lines never come here, so they may stand between a get and its expect.
    const int get_before = last_get;
    last_get = -1;
    // The caller skips lines without words, so there is always a first one.
    const std::string& a = w[0];
    const std::size_t n = w.size();
    check = false;
    std::uint32_t v = 0, m = 0;
    if (a == "open" || a == "close" || a == "read" || a == "test") {
        canonical = a;
        return n == 1;
    }
    if (a == "card") {
        // Exactly one character is allowed: "card 01" is refused, although "get 01" is a valid
        // line number.
        if (n != 2 || w[1].size() != 1 || w[1][0] < '1' || w[1][0] > '8') return false;
        canonical = "card " + w[1];
        return true;
    }
    if (a == "mode" || a == "language" || a == "direction") {
        const char* first = a == "mode" ? "user" : a == "language" ? "english" : "input";
        const char* second = a == "mode" ? "auto" : a == "language" ? "german" : "output";
        if (n != 2 || (w[1] != first && w[1] != second)) return false;
        canonical = a + " " + w[1];
        return true;
    }
    if (a == "write") {
        if (n != 2 || !Word(w[1], v)) return false;
        canonical = "write " + Hex(v);
        return true;
    }
    if (a == "sleep") {
        if (n != 2 || !Decimal32(w[1], v)) return false;
        canonical = "sleep " + std::to_string(v);
        return true;
    }
    if (a == "get") {
        int line = 0;
        if (n != 2 || !LineNumber(w[1], line)) return false;
        canonical = "get " + std::to_string(line);
        last_get = line;
        return true;
    }
    if (a == "expect") {
        check = true;
        if (n < 2 || !Word(w[1], v)) return false;
        // Right after a get, the expected value is a single line's level: 0 or 1, without a mask,
        // and written in decimal. A value of 1 gives "expect 1" here but "expect 0x000001" after
        // any other step.
        if (get_before >= 0) {
            if (n != 2 || v > 1) return false;
            canonical = "expect " + std::to_string(v);
            return true;
        }
        if (n == 2) {
            canonical = "expect " + Hex(v);
            return true;
        }
        if (n != 4 || w[2] != "mask" || !Word(w[3], m)) return false;
        canonical = "expect " + Hex(v) + " mask " + Hex(m);
        return true;
    }
    if (a == "wait") {
        check = true;
        if (n < 2 || !Word(w[1], v)) return false;
        // Moves past the optional mask, so one test serves both forms: "within" and its number
        // must be the last two words, making four words without a mask and six with one.
        std::size_t at = 2;
        std::string mask;
        if (n > at && w[at] == "mask") {
            if (n < at + 2 || !Word(w[at + 1], m)) return false;
            mask = " mask " + Hex(m);
            at += 2;
        }
        std::uint32_t ms = 0;
        if (n != at + 2 || w[at] != "within" || !Decimal32(w[at + 1], ms)) return false;
        canonical = "wait " + Hex(v) + mask + " within " + std::to_string(ms);
        return true;
    }
    if (a == "linetest") {
        check = true;
        if (n == 1 || (n == 3 && w[1] == "lines" && w[2] == "24")) {
            canonical = "linetest";
            return true;
        }
        if (n == 3 && w[1] == "lines" && w[2] == "32") {
            canonical = "linetest lines 32";
            return true;
        }
        return false;
    }
    if (a == "set") {
        if (n < 2) return false;
        int values[32];
        // -1 marks a line not named yet. It catches duplicates by number rather than by spelling,
        // so "set 3=1 03=0" is refused, and it leaves unnamed lines out of the canonical text.
        for (int& value : values) value = -1;
        for (std::size_t i = 1; i < n; ++i) {
            // Splitting at the first equals sign leaves any other in the value: "3=1=0" has the
            // value "1=0" and is refused. "=1" fails because its line number is empty.
            const std::size_t equals = w[i].find('=');
            int line = 0;
            if (equals == std::string::npos || !LineNumber(w[i].substr(0, equals), line)) return false;
            const std::string value = w[i].substr(equals + 1);
            if ((value != "0" && value != "1") || values[line] != -1) return false;
            values[line] = value == "1" ? 1 : 0;
        }
        canonical = "set";
        // Lines come out in rising order whatever order the script used: "set 5=1 2=0" becomes
        // "set 2=0 5=1".
        for (int line = 0; line < 32; ++line) {
            if (values[line] >= 0) canonical += " " + std::to_string(line) + "=" + std::to_string(values[line]);
        }
        return true;
    }
    return false;
}

Reference ReadReference(const std::string& text) {
    Reference result;
    int last_get = -1;
    std::uint64_t number = 0;
    std::size_t at = 0;
    // A newline at the very end starts no further line, while a last line without one is still
    // read.
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        // Measured on the raw line, so a byte order mark, a carriage return and a comment all
        // count towards the limit. Cutting them off first would accept lines that this rule
        // refuses.
        if (line.size() > TLineReader::kMaxLineBytes) {
            result.Ok = false;
            result.TooLong = true;
            result.BadLine = number;
            return result;
        }
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        // Just one carriage return goes, and only from the very end, before the comment is cut. In
        // "open\r# x" it is not last, so it stays in the word and the line is refused.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::vector<std::string> words;
        std::string word;
        // The added space closes the last word, so nothing is left over after the loop.
        for (char c : line + " ") {
            if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
                if (!word.empty()) words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        // The line has already been counted, so BadLine stays the number in the script's text even
        // after blank or comment lines.
        if (words.empty()) continue;
        std::string canonical;
        bool check = false;
        if (!ReferenceLine(words, last_get, canonical, check)) {
            result.Ok = false;
            result.BadLine = number;
            return result;
        }
        result.Canonical.push_back(canonical);
        if (check) ++result.Checks;
    }
    return result;
}

// ----- The reader under test ------------------------------------------------------------------

std::vector<TScriptStep> ReadSteps(const std::string& text) {
    // Each call starts with a fresh input and parse state, while the one state is carried from
    // line to line within a script. A line that gives no step adds nothing, so a canonical line
    // the reader refused would show up as a difference in the steps.
    TTextInput input(text);
    TLineReader reader(input);
    TParseState state;
    std::vector<TScriptStep> steps;
    std::string_view line;
    while (reader.Next(line) == TLineReader::TResult::Line) {
        if (auto step = ParseLine(line, state)) steps.push_back(*step);
    }
    return steps;
}

// The console facade's boxes go nowhere and the self-test's sleeps return at once.
class QuickApplication final : public TApplication {
public:
    void ProcessMessages() override {}
    int MessageBox(const std::string&, const std::string&, int, int) override { return IDOK; }
    void ShowMessage(const std::string&) override {}
    void Sleep(unsigned) override {}
};

// Stands beside the real reports to check one thing they do not: that each reported step carries
// some text.
class NullReport final : public TScriptReport {
public:
    void Step(const TStepResult& result) override {
        if (result.Text.empty()) Fail("a step without text", result.Action);
    }
};

void RunOnSimulatedCards(std::vector<TScriptStep> steps) {
    TSimulatedCards cards;
    QuickApplication quick;
    // The application is global and quick lives on this stack, so the previous one must be put
    // back before the function returns.
    TApplication* previous = SetApplication(&quick);
    std::ostringstream errors;
    std::ostringstream out;
    {
        // This block destroys the runner, session and console before the cards are examined. The
        // cards are declared outside it because they must outlive the session that drives them and
        // still be there for the check.
        TConsoleApplication console(errors);
        TReporter reporter(out, false);
        TCardSession session(errors, TQUSBLanguage::English, cards.Driver());
        TCommandContext context{session, console, reporter, errors, out};
        TScriptReports reports;
        reports.Add(std::make_unique<NullReport>());
        reports.Add(std::make_unique<TTapReport>(out));
        reports.Add(std::make_unique<TJsonScriptReport>(out));
        TScriptOptions options;
        options.KeepGoing = true;
        TScriptRunner runner(context, reports, "fuzz", options);
        reports.Begin("fuzz", 0);
        std::uint64_t line = 0;
        for (TScriptStep& step : steps) {
            // Stops before the 201st step, to bound the time one input can take.
            if (++line > 200) break;
            // Time is not what is fuzzed here.
            if (step.Action == TScriptStep::TAction::Sleep) step.Value = std::min<std::uint32_t>(step.Value, 1);
            if (step.Action == TScriptStep::TAction::Wait) step.WithinMs = std::min<std::uint32_t>(step.WithinMs, 1);
            // Numbers the steps by position from 1, not by their line in the script, as blank and
            // comment lines are no longer there.
            step.Line = line;
            runner.Run(step);
        }
        reports.End(runner.Status(), runner.StoppedAt(), 0);
    }
    SetApplication(previous);
    for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) {
        // Slots count from 0 but scripts number cards from 1, hence the added one in the message.
        if (cards.card(slot).Open) Fail("a card left open", std::to_string(slot + 1));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TTextInput input(text);
    const TScriptCheck check = CheckScript(input);
    const Reference reference = ReadReference(text);

    // This comes first because the later comparisons rely on both readers agreeing: the refused
    // line is compared when both refuse, the checks and steps when both accept.
    if (check.Ok() != reference.Ok) Fail("the readers disagree on whether the script reads", text);
    if (!check.Ok()) {
        if (check.Line != reference.BadLine) Fail("the readers refuse different lines", text);
        if ((check.Problem == TScriptCheck::TProblem::TooLong) != reference.TooLong) Fail("too long or not", text);
        return 0;
    }
    if (check.Checks != reference.Checks) Fail("the readers count different checks", text);

    const std::vector<TScriptStep> steps = ReadSteps(text);
    std::string canonical;
    // The counts must match before the loop, which uses one index for both lists.
    if (steps.size() != reference.Canonical.size()) Fail("the readers find different steps", text);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string line = FormatStep(steps[i]);
        if (line != reference.Canonical[i]) Fail("the canonical texts differ", line + " / " + reference.Canonical[i]);
        // Ending each step with a newline makes the result a script again, with one step a line
        // and no blanks or comments.
        canonical += line + "\n";
    }
    // The canonical text reads back as the same steps.
    if (ReadSteps(canonical) != steps) Fail("the canonical text reads back differently", canonical);

    // Reached just by scripts that both readers accept. The steps are passed as a copy, since the
    // run shortens their times and renumbers them.
    RunOnSimulatedCards(steps);
    return 0;
}
