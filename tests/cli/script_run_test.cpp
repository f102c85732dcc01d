// Scripts run on the simulated cards: a card that is not ready fails the step that needs it, the
// line actions, waits, --keep-going, and what the TAP and JSON reports make of a run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/exit_status.h"
#include "cli/script_reports.h"
#include "cli/script_runner.h"
#include "cli/session.h"
#include "drivers/simulated_cards.h"
#include "telling_cards.h"
#include "platform/console/console_application.h"
#include "tests/support/spin_wait.h"

namespace zoda::cli {
namespace {

struct RunResult {
    int Status = -1;
    std::string Out;
    std::vector<std::string> Errors;  // the tool's own lines ("vantrel: ..."), not the boxes
};

std::vector<std::string> ToolLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("vantrel: ", 0) == 0) lines.push_back(line);
    }
    return lines;
}

enum class ReportKind { Plain, Json, Tap };

// Runs `script` as `vantrel run` would after its check, on `cards`.
RunResult RunOn(const TQLibDriver& driver, TSimulatedCards& cards, const std::string& script,
                ReportKind kind = ReportKind::Plain, bool keep_going = false) {
    // Reading uses an input up, so the check has its own and the run below gets a fresh one over
    // the same text.
    TTextInput check_input(script);
    const TScriptCheck check = CheckScript(check_input);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return a result.
    EXPECT_TRUE(check.Ok()) << check.Message;
    std::ostringstream out;
    std::ostringstream errors;
    TConsoleApplication console(errors);
    RunResult result;
    {
        // The session, runner and report live only in this block. They are gone before the cards
        // are looked at and the text is taken, so both show what a finished run leaves behind.
        TReporter reporter(out, kind == ReportKind::Json);
        TCardSession session(errors, TQUSBLanguage::English, driver);
        TCommandContext context{session, console, reporter, errors, out};
        std::unique_ptr<TScriptReport> report;
        if (kind == ReportKind::Json) report = std::make_unique<TJsonScriptReport>(out);
        if (kind == ReportKind::Tap) report = std::make_unique<TTapReport>(out);
        if (kind == ReportKind::Plain) report = std::make_unique<TPlainScriptReport>(reporter);
        TScriptOptions options;
        options.KeepGoing = keep_going;
        TScriptRunner runner(context, *report, "t", options);
        // The number of checks comes from the first reading, since TAP prints its plan before any
        // step has run.
        report->Begin("t", check.Checks);
        TTextInput input(script);
        result.Status = RunCheckedScript(input, runner);
        // The difference is the number of checks that were planned but not run, which TAP still
        // has to list: with 4 planned and 2 run, it reports 3 and 4 as not run.
        report->End(result.Status, runner.StoppedAt(), check.Checks - runner.ChecksRun());
    }
    // Every test that goes through here thus also requires that no card stays open, whether the
    // script closed it or stopped half way.
    for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) EXPECT_FALSE(cards.card(slot).Open) << slot;
    result.Out = out.str();
    result.Errors = ToolLines(errors.str());
    return result;
}

RunResult RunOn(TSimulatedCards& cards, const std::string& script, ReportKind kind = ReportKind::Plain,
                bool keep_going = false) {
    return RunOn(cards.Driver(), cards, script, kind, keep_going);
}

// The lines with the time a missed wait took left out: the clock says it, at least the time
// asked for, and a loaded machine may add a millisecond.
std::vector<std::string> WithoutWaitedTime(std::vector<std::string> lines) {
    const std::regex waited(R"(failed after \d+ ms)");
    for (std::string& line : lines) line = std::regex_replace(line, waited, "failed after N ms");
    return lines;
}

struct RunCase {
    const char* Name;
    std::string Script;
    int Status = kDone;
    std::string Out = {};
    std::vector<std::string> Errors = {};
    bool KeepGoing = false;
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.Name; }

class ScriptRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(ScriptRun, EndsAsABenchExpects) {
    const RunCase& c = GetParam();
    TSimulatedCards cards;
    const RunResult result = RunOn(cards, c.Script, ReportKind::Plain, c.KeepGoing);
    EXPECT_EQ(result.Status, c.Status);
    EXPECT_EQ(result.Out, c.Out);
    // The expected lines pass through the same replacement, so a table may write any number there,
    // such as "after 0 ms".
    EXPECT_EQ(WithoutWaitedTime(result.Errors), WithoutWaitedTime(c.Errors));
}

// Two states are told apart: a card that is "not open", and card 2, which was opened before card 1
// was opened and closed and is then "not ready for data". Neither is a failed check, so even with
// KeepGoing the script stops there: the second expect is not reached, and there is one error
// instead of two.
const RunCase kNotReady[] = {
    {"ReadOfACardNeverOpened", "card 3\nread\nexpect 0\n", kFailed, "", {"vantrel: t:2: card 3 is not open"}},
    {"ExpectOfACardNeverOpened", "expect 0\n", kFailed, "", {"vantrel: t:1: card 1 is not open"}},
    {"WriteOfACardNeverOpened", "write 1\n", kFailed, "", {"vantrel: t:1: card 1 is not open"}},
    {"DirectionOfACardNeverOpened", "direction output\n", kFailed, "", {"vantrel: t:1: card 1 is not open"}},
    {"SetOfACardNeverOpened", "set 1=1\n", kFailed, "", {"vantrel: t:1: card 1 is not open"}},
    {"GetOfACardNeverOpened", "get 1\n", kFailed, "", {"vantrel: t:1: card 1 is not open"}},
    {"WaitOfACardNeverOpened", "wait 0 within 1\n", kFailed, "", {"vantrel: t:1: card 1 is not open"}},
    {"LineTestOfACardNeverOpened", "linetest\n", kFailed, "", {"vantrel: t:1: card 1 is not open"}},
    {"SelfTestOfACardNeverOpened", "test\n", kFailed, "", {"vantrel: t:1: card 1 is not open"}},
    {"ReadAfterClose", "open\nread\nclose\nread\n", kFailed, "0x000000\n", {"vantrel: t:4: card 1 is not open"}},
    {"OtherCardAfterACloseIsNotReadyForData", "card 2\nopen\ncard 1\nopen\nclose\ncard 2\nread\n", kFailed, "",
     {"vantrel: t:7: card 2 is not ready for data"}},
    {"KeepGoingStopsAtACardNotReady", "expect 0\nexpect 1\n", kFailed, "", {"vantrel: t:1: card 1 is not open"}, true},
};
INSTANTIATE_TEST_SUITE_P(NotReady, ScriptRun, ::testing::ValuesIn(kNotReady),
                         [](const auto& info) { return std::string(info.param.Name); });

const RunCase kLines[] = {
    {"SetChangesOnlyTheNamedLines", "open\ndirection output\nwrite 0x0F\nset 0=0 4=1\nread\n", kDone, "0x00001E\n"},
    {"SetStartsFromZeroOnACardGivenNoWord", "open\ndirection output\nset 2=1\nread\n", kDone, "0x000004\n"},
    {"SetKeepsALatchPerCard",
     "card 1\nopen\ndirection output\nwrite 0xF0\ncard 2\nopen\ndirection output\nwrite 0x0F\nset 0=0\n"
     "card 1\nopen\nset 0=1\nread\n",
     kDone, "0x0000F1\n"},
    {"GetPrintsTheLine", "open\ndirection output\nwrite 0x20\nget 5\nget 4\n", kDone, "1\n0\n"},
    {"GetThenExpectHolds", "open\ndirection output\nwrite 0x20\nget 5\nexpect 1\n", kDone, "1\n"},
    {"GetThenExpectFails", "open\ndirection output\nwrite 0x20\nget 4\nexpect 1\nread\n", kFailed, "0\n",
     {"vantrel: t:5: expect 1 failed: line 4 is 0 (read 0x000020)"}},
    {"WaitThatHoldsAtOnce", "open\ndirection output\nwrite 0x21\nwait 0x01 mask 0x01 within 0\nread\n", kDone,
     "0x000021\n"},
    {"KeepGoingReportsEveryFailedCheck",
     "open\ndirection output\nwrite 3\nexpect 1\nexpect 3\nexpect 0 mask 2\nwait 4 mask 4 within 0\nread\n", kFailed,
     "0x000003\n",
     {"vantrel: t:4: expect 0x000001 failed: read 0x000003", "vantrel: t:6: expect 0x000000 mask 0x000002 failed: read 0x000003",
      "vantrel: t:7: wait 0x000004 mask 0x000004 within 0 failed after 0 ms: read 0x000003, line 2 differs"},
     true},
    {"WithoutKeepGoingTheFirstFailedCheckStops", "open\ndirection output\nwrite 3\nexpect 1\nexpect 2\nread\n", kFailed,
     "", {"vantrel: t:4: expect 0x000001 failed: read 0x000003"}},
};
INSTANTIATE_TEST_SUITE_P(Lines, ScriptRun, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ScriptRun, ACardUnpluggedWhileHeldIsLost) {
    TSimulatedCards cards;
    std::thread unplug([&] {
        // Slots count from 0, so slot 1 is the script's card 2. Pulling it only once it is open
        // makes this a lost card rather than one that could not be opened.
        zoda::testing::SpinUntil([&] { return cards.card(1).Open; });
        cards.SetPresent(1, false);
    });
    // The wait polls until the card is gone; the card then fails every step that needs it.
    const RunResult result = RunOn(cards, "card 2\nopen\nwait 0x800000 within 20000\nread\n");
    // The thread uses cards by reference, so it must finish before that object goes out of scope;
    // destroying a std::thread unjoined would also end the program.
    unplug.join();
    EXPECT_EQ(result.Status, kFailed);
    EXPECT_EQ(result.Errors, std::vector<std::string>{"vantrel: t:3: card 2 is lost"});
}

struct RefusedCase {
    const char* Name;
    std::string Script;
    // The kind of driver call that is answered with Outcome. It names the call a step makes and
    // not the script's word: set fails through WriteDO32.
    TDriverCall::TKind Failing;
    std::int32_t Outcome;
    std::vector<std::string> Errors;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.Name; }

class ScriptStepThatDidNotHappen : public ::testing::TestWithParam<RefusedCase> {};

// A data step runs on the per-card face: what the driver says did not happen stops the script
// with the card and the driver's reason, --keep-going or not.
TEST_P(ScriptStepThatDidNotHappen, StopsTheScriptNamingTheCard) {
    const RefusedCase& c = GetParam();
    TSimulatedCards cards;
    TTellingCards telling(cards, c.Failing, c.Outcome, "exception 01 from unit 1");
    // Both are passed because the steps go through the wrapping driver, while cards is asked at
    // the end whether each card was closed. Keep-going is on, to show that it does not carry a
    // script past a step that did not happen.
    const RunResult result = RunOn(telling.Driver(), cards, c.Script, ReportKind::Plain, true);
    EXPECT_EQ(result.Status, kFailed);
    // Each script ends with a read that would print a word, so empty output shows that the script
    // went no further than the failing step.
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Errors, c.Errors);
}

using TCall = TDriverCall::TKind;
// A refused call is reported as something that cannot be done, an uncertain one as something that
// may have happened. Set appears under WriteDO32 because it reaches the card as the write of a
// whole word.
const RefusedCase kRefused[] = {
    {"WriteRefused", "open\ndirection output\nwrite 1\nread\n", TCall::WriteDO32, QLIB_CALL_REFUSED,
     {"vantrel: t:3: cannot write card 1: refused: exception 01 from unit 1"}},
    {"SetRefused", "open\ndirection output\nset 0=1\nread\n", TCall::WriteDO32, QLIB_CALL_REFUSED,
     {"vantrel: t:3: cannot write card 1: refused: exception 01 from unit 1"}},
    {"WriteUncertain", "open\ndirection output\nwrite 1\nread\n", TCall::WriteDO32, QLIB_CALL_UNCERTAIN,
     {"vantrel: t:3: card 1 may have been written: exception 01 from unit 1"}},
    {"ReadRefused", "open\nexpect 0\nread\n", TCall::ReadDI32, QLIB_CALL_REFUSED,
     {"vantrel: t:2: cannot read card 1: refused: exception 01 from unit 1"}},
};
INSTANTIATE_TEST_SUITE_P(DidNotHappen, ScriptStepThatDidNotHappen, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.Name); });

// The word set changes from is the one the controller last wrote to the card.
TEST(ScriptRun, SetStartsFromTheWordTheControllerWrote) {
    TSimulatedCards cards;
    const RunResult result = RunOn(cards, "open\ndirection output\nwrite 0x30\nset 4=0 0=1\nread\n");
    EXPECT_EQ(result.Out, "0x000021\n");
}

struct FaultCase {
    const char* Name;
    std::vector<std::pair<int, TSimulatedLineFault>> Faults;
    std::string Script;
    std::vector<std::string> Errors;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.Name; }

class ScriptLineTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ScriptLineTest, NamesEveryFailingLine) {
    const FaultCase& c = GetParam();
    TSimulatedCards cards;
    for (const auto& [line, fault] : c.Faults) cards.SetLineFault(0, line, fault);
    const RunResult result = RunOn(cards, c.Script, ReportKind::Plain, true);
    EXPECT_EQ(result.Status, c.Errors.empty() ? kDone : kFailed);
    EXPECT_EQ(result.Errors, c.Errors);
}

using TKind = TSimulatedLineFault::TKind;

const FaultCase kFaults[] = {
    {"NoFaultPasses", {}, "open\nlinetest\n", {}},
    {"StuckLines", {{5, {TKind::StuckAt0}}, {7, {TKind::StuckAt1}}}, "open\nlinetest\n",
     {"vantrel: t:2: linetest failed: line 5 stuck at 0, line 7 stuck at 1"}},
    {"TiedLines", {{3, {TKind::TiedTo, 4}}}, "open\nlinetest\n",
     {"vantrel: t:2: linetest failed: line 3 tied to line 4, line 4 tied to line 3"}},
    {"KeepGoingRunsTheNextCheck", {{0, {TKind::StuckAt1}}}, "open\nlinetest\nexpect 0x000001 mask 0x000001\n",
     {"vantrel: t:2: linetest failed: line 0 stuck at 1"}},
};
INSTANTIATE_TEST_SUITE_P(Faults, ScriptLineTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ScriptRun, AFileThatChangedAfterItsCheckStopsWhereItNoLongerReads) {
    TSimulatedCards cards;
    std::ostringstream out;
    std::ostringstream errors;
    TConsoleApplication console(errors);
    TReporter reporter(out, false);
    TCardSession session(errors, TQUSBLanguage::English, cards.Driver());
    TCommandContext context{session, console, reporter, errors, out};
    TPlainScriptReport report(reporter);
    TScriptRunner runner(context, report, "t", {});
    // Checked as "open\nread\nread\n", then read again changed.
    TTextInput changed("open\nread\nfrob\nread\n");
    // A line that no longer parses ends the run with kUsage and not kFailed: the script is at
    // fault, not a card.
    EXPECT_EQ(RunCheckedScript(changed, runner), kUsage);
    // The good lines before frob have already run, so one read is printed; the read after it is
    // not reached.
    EXPECT_EQ(out.str(), "0x000000\n");
    EXPECT_EQ(ToolLines(errors.str()),
              std::vector<std::string>{"vantrel: t:3: the script changed after it was checked: unknown action \"frob\" "
                                       "(expected card, mode, language, open, close, direction, read, write, test, "
                                       "expect, sleep, linetest, set, get or wait)"});
    EXPECT_EQ(runner.StoppedAt(), 3u);
}

TEST(ScriptWait, MissNamesTheLinesTheWordAndTheTimeWaited) {
    TSimulatedCards cards;
    cards.SetLoopback(false);
    cards.SetInputs(0, 0x000100);
    const auto start = std::chrono::steady_clock::now();
    // The word read, 0x100, and the word waited for, 0x006, differ within the mask 0x106 in bits
    // 1, 2 and 8, which are the lines the message must name.
    const RunResult result = RunOn(cards, "open\nwait 0x000006 mask 0x000106 within 30\n");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.Status, kFailed);
    ASSERT_EQ(result.Errors.size(), 1u);
    const std::regex message(R"(vantrel: t:2: wait 0x000006 mask 0x000106 within 30 failed after (\d+) ms: )"
                             R"(read 0x000100, lines 1, 2, 8 differ)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(result.Errors[0], match, message)) << result.Errors[0];
    EXPECT_GE(std::stoi(match[1]), 30);
    // This clock starts before the card is opened, so it covers the whole wait and a little more;
    // less than 30 ms would mean that the wait gave up early.
    EXPECT_GE(waited, std::chrono::milliseconds(30)) << "gave up only at the end of its time";
}

TEST(ScriptWait, SeesInputsAnotherThreadChangesAndRecordsHowLong) {
    TSimulatedCards cards;
    cards.SetLoopback(false);
    // Shared by both threads. It lets the changer stop spinning if the run ends without the card
    // being seen open, so it has to be set before the join, which could otherwise wait for ever.
    std::atomic<bool> done{false};
    std::thread changer([&] {
        // Once the wait has begun polling (the card is open), the device under test answers.
        zoda::testing::SpinUntil([&] { return cards.card(0).Open || done.load(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cards.SetInputs(0, 0x800000);
    });
    const RunResult result = RunOn(cards, "open\nwait 0x800000 within 20000\n", ReportKind::Json);
    done = true;
    changer.join();
    EXPECT_EQ(result.Status, kDone) << ::testing::PrintToString(result.Errors);
    std::istringstream lines(result.Out);
    std::string line;
    nlohmann::json wait;
    while (std::getline(lines, line)) {
        const auto event = nlohmann::json::parse(line);
        // An event may have no action, as begin has none, and value then supplies an empty string;
        // indexing a const object by a missing key would be an error.
        if (event.value("action", "") == "wait") wait = event;
    }
    ASSERT_FALSE(wait.is_null()) << result.Out;
    EXPECT_EQ(wait["result"], "passed");
    EXPECT_EQ(wait["word"], "0x800000");
    // The time is in seconds. The changer's 20 ms begin when it sees the card open, which can be
    // slightly before the wait starts its own clock, so the bound is 15 ms and not 20.
    EXPECT_GE(wait["time"].get<double>(), 0.015) << "the time until the inputs matched";
}

TEST(ScriptReports, JsonHasAnEventForEveryStep) {
    TSimulatedCards cards;
    const RunResult result =
        RunOn(cards, "# a bench\nopen\ndirection output\nwrite 0x2A\nread\nexpect 0x2B\nread\n", ReportKind::Json);
    EXPECT_EQ(result.Status, kFailed);
    std::vector<nlohmann::json> events;
    std::istringstream lines(result.Out);
    for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
    // Begin, five steps and end. The expect that fails is the fifth step, and the read after it
    // gives no event.
    ASSERT_EQ(events.size(), 7u) << result.Out;
    EXPECT_EQ(events[0], nlohmann::json({{"event", "begin"}, {"script", "t"}, {"checks", 1}}));
    const std::vector<std::pair<int, std::string>> steps = {{2, "open"}, {3, "direction"}, {4, "write"}, {5, "read"}, {6, "expect"}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(events[i + 1]["event"], "step");
        EXPECT_EQ(events[i + 1]["line"], steps[i].first);
        EXPECT_EQ(events[i + 1]["action"], steps[i].second);
    }
    EXPECT_EQ(events[4]["word"], "0x00002A");
    EXPECT_EQ(events[5]["result"], "failed");
    EXPECT_EQ(events[5]["step"], "expect 0x00002B");
    EXPECT_EQ(events[5]["message"], "expect 0x00002B failed: read 0x00002A");
    EXPECT_EQ(events[6]["event"], "end");
    EXPECT_EQ(events[6]["status"], 1);
    EXPECT_EQ(events[6]["stopped_at"], 6);
}

TEST(ScriptReports, TapPlansEveryCheckAndFailsTheOnesNotRun) {
    TSimulatedCards cards;
    const RunResult result = RunOn(
        cards, "open\ndirection output\nwrite 5\nexpect 5\nread\nexpect 4\nwait 5 within 10\nlinetest\n", ReportKind::Tap);
    EXPECT_EQ(result.Status, kFailed);
    // regex_match needs the pattern to cover the whole output, so an extra or missing line fails;
    // only the duration is left open. The plan counts 4 checks: two expects, the wait and the
    // linetest. The script stops at the second, and the other two are listed as not ok so that the
    // numbers still reach 4.
    const std::regex tap("TAP version 13\n"
                         "1\\.\\.4\n"
                         "ok 1 - t:4 expect 0x000005\n"
                         "# t:5 read 0x000005\n"
                         "not ok 2 - t:6 expect 0x000004\n"
                         "  ---\n"
                         "  message: \"expect 0x000004 failed: read 0x000005\"\n"
                         "  line: 6\n"
                         "  card: 1\n"
                         "  read: \"0x000005\"\n"
                         "  duration_ms: [0-9.]+\n"
                         "  \\.\\.\\.\n"
                         "not ok 3 - not run: the script stopped at t:6\n"
                         "not ok 4 - not run: the script stopped at t:6\n");
    EXPECT_TRUE(std::regex_match(result.Out, tap)) << result.Out;
}

}  // namespace
}  // namespace zoda::cli
