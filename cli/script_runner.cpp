/*
 * Executes parsed script steps on the controller and turns each outcome into a TStepResult for the
 * report. RunCheckedScript reads the script line by line, parses each line and hands its step to
 * TScriptRunner::Run, which returns false when the script has to stop. The helpers for card calls
 * signal failure by exceptions; Run catches them and decides whether the script may go on. The
 * exit status and the line of the stop gather in the runner, where the caller finds them
 * afterwards.
 */
#include "cli/script_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

#include "cli/exit_status.h"
#include "cli/script_reports.h"
#include "cli/words.h"
#include "controller/card_state.h"
#include "controller/line_test.h"

namespace zoda::cli {
namespace {

using TAction = TScriptStep::TAction;

// A failure of a running step. A mismatch is a check that ran and found other values; only those
// let --keep-going go on.
class TStepFailure {
public:
    // `mismatch` is false unless asked for, so a new kind of failure stops the script by default.
    TStepFailure(std::string message, bool mismatch = false) : message_(std::move(message)), mismatch_(mismatch) {}
    const std::string& Message() const { return message_; }
    bool Mismatch() const { return mismatch_; }

private:
    std::string message_;
    bool mismatch_;
};

std::string LinesText(std::uint32_t lines) {
    std::string text;
    int count = 0;
    for (int line = 0; line < 32; ++line) {
        if (!((lines >> line) & 1u)) continue;
        text += (count++ == 0 ? "" : ", ") + std::to_string(line);
    }
    return (count == 1 ? "line " : "lines ") + text;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The report is asked for its wishes once, here. A TScriptReports therefore needs all its reports
// added before the runner is made, or a later one may get empty texts and zero times.
TScriptRunner::TScriptRunner(TCommandContext& context, TScriptReport& report, std::string name, TScriptOptions options)
    : context_(context),
      report_(report),
      name_(std::move(name)),
      options_(options),
      wants_text_(report.WantsText()),
      wants_times_(report.WantsTimes()) {}

int TScriptRunner::CurrentCard() const {
    const TVantrel* controller = context_.Session.Controller();
    // Without a controller the answer falls back to card 1.
    return controller ? controller->USBportAddr() : 1;
}

namespace {

// Success is judged by the state afterwards, in two ways. In auto mode the number of open cards
// must have changed, so it is counted before the call: 2 before and 2 after means that no further
// card answered. In user mode the addressed card itself must be active.
void Open(TVantrel& controller) {
    const bool sweeping = controller.USBportconnect() == TQUSBConnect::auto_;
    const int before = OpenCardCount(controller);
    controller.SetUSBportactive(true);
    if (sweeping && OpenCardCount(controller) == before) throw TStepFailure("no further card answered");
    if (!sweeping && !controller.USBportactive()) {
        throw TStepFailure("card " + std::to_string(controller.USBportAddr()) + " did not answer");
    }
}

// A per-card call of a step on `card` that did not do what it was asked. A card that is not open
// or is lost says so as the check before the step does ("card 2 is lost"); anything else in the
// tool's words for the card ("cannot write card 1: refused: exception 04 from unit 1").
void RequireStepDone(const TCardResult& result, int card, const char* action) {
    if (result.Done()) return;
    if (result.Error == TCardError::NotOpen) throw TCardNotReady(card, TCardState::NotOpen);
    // A lost card that comes with a reason goes on to the last throw, so that the reason is not
    // dropped from the message.
    if (result.Error == TCardError::Lost && result.Reason.empty()) throw TCardNotReady(card, TCardState::Lost);
    throw TStepFailure(DescribeCardResult(result, card, action));
}

std::uint32_t ReadWord(TVantrel& controller, int card) {
    std::uint32_t word = 0;
    // A failed read throws here, so the initial 0 is never returned as if it were a card's word.
    RequireStepDone(controller.ReadCard(card, word), card, "read");
    return word;
}

void WriteWord(TVantrel& controller, int card, std::uint32_t word) {
    RequireStepDone(controller.WriteCard(card, word), card, "write");
}

void Expect(TVantrel& controller, int card, const TScriptStep& step, TStepResult& result) {
    const std::uint32_t read = ReadWord(controller, card);
    // Stored before the comparison, so that a failed check still reports what was read.
    result.Word = read;
    // A line number of 0 or more selects the form that checks a single line; step.Value is then
    // the 0 or 1 expected of it.
    if (step.ExpectLine >= 0) {
        const int value = static_cast<int>((read >> step.ExpectLine) & 1u);
        result.LineValue = value;
        if (static_cast<std::uint32_t>(value) == step.Value) return;
        throw TStepFailure("expect " + std::to_string(step.Value) + " failed: line " + std::to_string(step.ExpectLine) +
                               " is " + std::to_string(value) + " (read " + FormatWord6(read) + ")",
                           true);
    }
    // XOR leaves the bits that differ and the mask keeps those that matter. Reading 0x00AA55 where
    // 0x00AA00 is expected leaves 0x000055: mask 0x00FF00 passes, mask 0x0000FF fails.
    if (((read ^ step.Value) & step.Mask) == 0) return;
    std::string expected = "expect " + FormatWord6(step.Value);
    if (step.Masked) expected += " mask " + FormatWord6(step.Mask);
    throw TStepFailure(expected + " failed: read " + FormatWord6(read), true);
}

}  // namespace

// Performs one step and returns whether the next may run. After the action the order matters: a
// signal is looked at first, then the result is reported, then the report's own write errors are
// checked, and only then is a failure printed. A step that passes does not reset status_, so an
// earlier failure under KeepGoing survives to the end.
bool TScriptRunner::Run(const TScriptStep& step) {
    TVantrel* controller = context_.Session.Controller();
    if (!controller) {
        // A missing controller is taken as the mark of a session ended by a signal, so the status
        // comes from that signal.
        status_ = SignalStatus(TConsoleApplication::PendingSignal());
        return false;
    }
    // The clock is read for a wait's time and for reports that show how long a step took; plain
    // output shows neither, and two clock reads are a good part of a short step.
    const bool timed = step.Action == TAction::Wait || wants_times_;
    // An untimed step gets an empty time point, which is never used: Seconds then stays 0.
    const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    TStepResult result;
    result.Line = step.Line;
    result.Action = std::string(ActionName(step.Action));
    result.Check = IsCheck(step);
    result.Card = controller->USBportAddr();
    // The card of the data actions, which run on the controller's per-card face.
    const int card = result.Card;
    bool stop = false;
    try {
        switch (step.Action) {
            case TAction::Card:
                controller->SetUSBportAddr(static_cast<std::int32_t>(step.Value));
                // Read back from the controller, so the result names the card it now addresses.
                result.Card = controller->USBportAddr();
                break;
            case TAction::Mode:
                controller->SetUSBportconnect(step.Value == 0 ? TQUSBConnect::user : TQUSBConnect::auto_);
                break;
            case TAction::Language:
                controller->SetUSBLanguage(step.Value == 0 ? TQUSBLanguage::English : TQUSBLanguage::German);
                break;
            case TAction::Open:
                Open(*controller);
                break;
            case TAction::Close:
                controller->SetUSBportactive(false);
                break;
            case TAction::Direction:
                context_.Session.ThrowUnlessReady();
                RequireStepDone(controller->SetCardDirection(
                                    card, step.Value == 0 ? TQUSBcommand::input : TQUSBcommand::output),
                                card, "set the direction of");
                break;
            case TAction::Read:
                context_.Session.ThrowUnlessReady();
                result.Word = ReadWord(*controller, card);
                break;
            case TAction::Write:
                context_.Session.ThrowUnlessReady();
                WriteWord(*controller, card, step.Value);
                // This is the word that was sent; it is not read back from the card.
                result.Word = step.Value;
                break;
            case TAction::Set: {
                // From the word last written to the card, which the controller keeps.
                context_.Session.ThrowUnlessReady();
                // Replaces only the masked bits. With 0x0F last written, mask 0x30 and value 0x10
                // the new word is 0x0F | 0x10 = 0x1F. Masking the value too keeps stray bits in it
                // from touching other lines.
                const std::uint32_t word = (controller->CardWord(card) & ~step.Mask) | (step.Value & step.Mask);
                WriteWord(*controller, card, word);
                result.Word = word;
                break;
            }
            case TAction::Get: {
                context_.Session.ThrowUnlessReady();
                const std::uint32_t read = ReadWord(*controller, card);
                result.Word = read;
                result.LineValue = static_cast<int>((read >> step.Value) & 1u);
                break;
            }
            case TAction::Test:
                context_.Session.ThrowUnlessReady();
                controller->SetUSBportTest(true);
                break;
            case TAction::Expect:
                context_.Session.ThrowUnlessReady();
                Expect(*controller, card, step, result);
                break;
            case TAction::Sleep:
                // The answer can be ignored, because a signal that cut the sleep short is found by
                // the PendingSignal test after the switch.
                context_.Application.WaitUnlessSignalled(step.Value);
                break;
            case TAction::Wait: {
                // One read and one wait per poll interval: the resolution is the interval plus the
                // time of a read.
                for (;;) {
                    // Checked again in each round, since the card's state can change during the
                    // pause.
                    context_.Session.ThrowUnlessReady();
                    const std::uint32_t read = ReadWord(*controller, card);
                    result.Word = read;
                    const std::uint32_t differ = (read ^ step.Value) & step.Mask;
                    // The match is tested before the time, so at least one read is made even with
                    // a limit of 0, and a last read that matches late still passes.
                    if (differ == 0) break;
                    const auto waited = std::chrono::steady_clock::now() - start;
                    const auto within = std::chrono::milliseconds(step.WithinMs);
                    if (waited >= within) {
                        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
                        // differ & (differ - 1) clears the lowest set bit, so it is nonzero only
                        // for two or more lines: 0x11 leaves 0x10 and gives "differ", 0x10 leaves
                        // 0 and gives "differs".
                        throw TStepFailure(FormatStep(step) + " failed after " + std::to_string(ms) + " ms: read " +
                                               FormatWord6(read) + ", " + LinesText(differ) +
                                               (differ & (differ - 1) ? " differ" : " differs"),
                                           true);
                    }
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(within - waited).count();
                    // The pause never runs far past the limit: with an interval of 20 ms and 4.5
                    // ms left, `left` is cut to 4 and the pause is 4 ms. With less than 1 ms left
                    // it would be 0, so the minimum of 1 keeps the loop from spinning.
                    const unsigned pause = static_cast<unsigned>(
                        std::max<long long>(1, std::min<long long>(options_.PollIntervalMs, left)));
                    // Leaves only the polling loop, with the result still marked as passed; the
                    // signal test further down returns before it could be reported.
                    if (!context_.Application.WaitUnlessSignalled(pause)) break;
                }
                break;
            }
            case TAction::LineTest: {
                context_.Session.ThrowUnlessReady();
                const TLineTestResult test = RunCardLineTest(*controller, card, static_cast<int>(step.Value));
                if (!test.Passed()) {
                    std::string message = FormatStep(step) + " failed:";
                    // The first failure follows the colon after a space, later ones after a comma.
                    const char* separator = " ";
                    for (const TLineFailure& failure : test.Failures) {
                        message += separator + DescribeLineFailure(failure);
                        separator = ", ";
                    }
                    throw TStepFailure(message, true);
                }
                break;
            }
        }
    } catch (const TStepFailure& failure) {
        result.Passed = false;
        result.Message = failure.Message();
        // The script goes on only if KeepGoing is set and the check itself ran and found other
        // values. A call that failed stops it in any case.
        stop = !(options_.KeepGoing && failure.Mismatch());
    } catch (const TCardNotReady& not_ready) {
        result.Passed = false;
        result.Message = not_ready.Message();
        // KeepGoing does not help here: the steps that follow would need the same card.
        stop = true;
    } catch (const TCardCallFailed& failed) {
        // A line test's call that did not do what it was asked.
        result.Passed = false;
        result.Message = failed.Message();
        stop = true;
    }
    // Taken after the catch blocks, so failed steps have their time as well.
    if (timed) result.Seconds = SecondsSince(start);
    if (wants_text_) result.Text = FormatStep(step);
    if (result.Check) ++checks_run_;
    // A signal during a wait has abandoned the session (closing its cards) or is pending; either
    // way the step did not finish and is not reported.
    if (const int signal_number = TConsoleApplication::PendingSignal(); signal_number != 0) {
        // The signal decides the status even if the step failed; its failure is then neither
        // reported nor printed.
        status_ = SignalStatus(signal_number);
        stopped_at_ = step.Line;
        return false;
    }
    report_.Step(result);
    // Results that cannot be written make the run worthless to whoever reads them: it stops.
    if (!report_.Good(context_.Errors)) {
        failed_ = true;
        // Kept apart from failed_, which is also set by failing steps, so the two causes can be
        // told from each other. The step's own failure is not printed in this case.
        write_failed_ = true;
        status_ = kFailed;
        stopped_at_ = step.Line;
        return false;
    }
    if (!result.Passed) {
        // Printed for each failed step, whether or not the script goes on after it.
        context_.Errors << "vantrel: " << name_ << ":" << step.Line << ": " << result.Message << '\n';
        failed_ = true;
        status_ = kFailed;
        if (stop) {
            stopped_at_ = step.Line;
            return false;
        }
    }
    return true;
}

// Records a problem with the script's text or its reading, not with a step. It touches neither the
// report nor failed_; the caller ends the run itself.
void TScriptRunner::Stop(std::uint64_t line, const std::string& message) {
    context_.Errors << "vantrel: " << name_ << ":" << line << ": " << message << '\n';
    stopped_at_ = line;
    status_ = kUsage;
}

// Expects the input to stand at the script's start, since the line numbers begin at 1 and the
// parse state is new. Each line is parsed just before it runs, so steps are not collected in
// memory. The report's End is not called here.
int RunCheckedScript(TScriptInput& input, TScriptRunner& runner) {
    TLineReader reader(input);
    TParseState state;
    for (;;) {
        std::string_view line;
        const TLineReader::TResult result = reader.Next(line);
        // Reaching the end does not mean success: the status may hold a mismatch that KeepGoing
        // let pass.
        if (result == TLineReader::TResult::End) return runner.Status();
        std::string problem;
        if (result == TLineReader::TResult::ReadError) {
            // The reader gives back EINTR only while a termination signal is pending, so this is
            // an ordinary end by signal and prints no message.
            if (reader.Error() == EINTR) return SignalStatus(TConsoleApplication::PendingSignal());
            problem = std::string("cannot read the script again: ") + std::strerror(reader.Error());
        } else if (result == TLineReader::TResult::TooLong) {
            problem = "the script changed after it was checked: the line is too long";
        } else {
            try {
                std::optional<TScriptStep> step = ParseLine(line, state);
                // Some lines hold no step; they still count in the line numbers.
                if (!step) continue;
                // ParseLine is not told the line number, so it is filled in here. Run needs it for
                // its messages and for the line of the stop.
                step->Line = reader.Number();
                if (!runner.Run(*step)) return runner.Status();
                continue;
            } catch (const TLineError& error) {
                problem = "the script changed after it was checked: " + error.Message();
            }
        }
        // Reached only with a problem set. The steps of earlier lines have already run and are not
        // undone. After a read error the number is that of the last line given out.
        runner.Stop(reader.Number(), problem);
        return kUsage;
    }
}

}  // namespace zoda::cli
