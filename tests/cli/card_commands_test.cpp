// The card commands in-process on simulated cards: a card lost part-way fails the command
// instead of reading 0, the line test names every fault class, and set and write --mask
// change only their lines of the latch the card drives.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/reporter.h"
#include "cli/session.h"
#include "cli/watch.h"
#include "controller/driver_decorator.h"
#include "drivers/simulated_cards.h"
#include "telling_cards.h"
#include "platform/console/console_application.h"

namespace zoda::cli {
namespace {

using TKind = TDriverCall::TKind;

// Unplugs card 1 just before the n-th driver call of a kind reaches the simulated cards, as a
// cable pulled at that moment.
class TUnplugging {
public:
    // The count starts at 1 and takes in only calls of the given kind: with ReadDI32 and 3, two
    // reads reach the cards as usual and the third finds card 1 gone.
    TUnplugging(TSimulatedCards& cards, TKind kind, int nth) : cards_(cards), kind_(kind), nth_(nth) {}

    template <class Forward>
    auto Around(const TDriverCall& call, Forward&& forward) {
        // The kind is compared first, so other calls leave seen_ alone, and the equality holds for
        // one call only, so the card is pulled once. Forwarding comes after that, so the same call
        // already meets the missing card.
        if (call.Kind == kind_ && ++seen_ == nth_) cards_.SetPresent(0, false);
        return forward();
    }

private:
    TSimulatedCards& cards_;
    TKind kind_;
    int nth_;
    int seen_ = 0;
};

// A command run as the tool runs it: the session on the (wrapped) simulated cards.
class TCommandRun {
public:
    // console_ writes to errors_ and report_ to out_, so both streams are declared, and thus
    // constructed, before them. The driver is kept by reference and must outlive the run.
    TCommandRun(const TQLibDriver& driver, bool json = false)
        : driver_(driver), console_(errors_), report_(out_, json), json_(json) {}

    // Each call makes its own session and ends it on return, so a test that looks at the cards
    // afterwards sees them as the session left them. The streams live on, so the text of several
    // calls adds up in Out() and Errors().
    int Run(const std::function<int(TCommandContext&)>& command) {
        TCardSession session(errors_, TQUSBLanguage::English, driver_);
        TCommandContext context{session, console_, report_, errors_, out_, json_};
        return command(context);
    }
    std::string Out() const { return out_.str(); }
    std::string Errors() const { return errors_.str(); }

private:
    const TQLibDriver& driver_;
    std::ostringstream errors_;
    std::ostringstream out_;
    TConsoleApplication console_;
    TReporter report_;
    bool json_;
};

// Message need only occur somewhere in the error text, while Out must be the whole output.
struct LostCase {
    const char* Name;
    std::function<int(TCommandContext&)> Command;
    TKind UnplugAt;
    int Nth;
    const char* Message;
    const char* Out = "";  // what was reported before the loss
};

void PrintTo(const LostCase& c, std::ostream* out) { *out << c.Name; }

class LostCard : public ::testing::TestWithParam<LostCase> {};

// Each object refers to the one before it: the decorator passes every call through unplugging on
// its way to the cards, and the run sees only the decorated driver. Locals go in reverse order, so
// none outlives what it uses.
TEST_P(LostCard, FailsTheCommandNamingTheCard) {
    const LostCase& c = GetParam();
    TSimulatedCards cards;
    TUnplugging unplugging(cards, c.UnplugAt, c.Nth);
    const TDriverDecorator<TUnplugging> driver(cards.Driver(), unplugging);
    TCommandRun run(driver.Driver());

    EXPECT_EQ(run.Run(c.Command), kFailed);
    EXPECT_NE(run.Errors().find(c.Message), std::string::npos) << run.Errors();
    EXPECT_EQ(run.Out(), c.Out) << "nothing read from a lost card is reported";
    EXPECT_FALSE(cards.card(0).Open) << "the lost card's handle is closed too";
}

// The whole wording of a loss; the cases that spell out their own message stop at "it is lost".
const char kLost[] = "card 1: it is lost (unplugged, or its server does not answer)";

// Kind and count choose the step at which the card goes. A masked write and a set read the latch
// back, so their first ReadDI32 is where they fail; the line test gets two words written and loses
// the card at its third WriteDO32.
const LostCase kLostCases[] = {
    {"ReadOfACardLostAtTheOpen", [](TCommandContext& c) { return ReadCard(c, 1, std::nullopt); }, TKind::Special, 1,
     "vantrel: cannot read card 1: it is lost"},
    {"ReadOfACardLostDuringTheRead", [](TCommandContext& c) { return ReadCard(c, 1, std::nullopt); }, TKind::ReadDI32,
     1, kLost},
    {"WriteOfACardLostDuringTheWrite", [](TCommandContext& c) { return WriteCard(c, 1, 0xAA); }, TKind::WriteDO32, 1,
     "vantrel: cannot write card 1: it is lost"},
    {"MaskedWriteOfACardLostAtTheReadBack", [](TCommandContext& c) { return WriteCard(c, 1, 0xAA, 0xFF); },
     TKind::ReadDI32, 1, "vantrel: cannot write card 1: it is lost"},
    {"DirectionOfACardLostAtTheOpen", [](TCommandContext& c) { return SetDirection(c, 1, TQUSBcommand::output); },
     TKind::Special, 1, "vantrel: cannot set the direction of card 1: it is lost"},
    {"SelfTestOfACardLostAtTheOpen", [](TCommandContext& c) { return SelfTest(c, 1); }, TKind::Special, 1,
     "vantrel: cannot self-test card 1: it is lost"},
    {"SetOfACardLostAtTheReadBack", [](TCommandContext& c) { return SetLines(c, 1, {{5, true}}); }, TKind::ReadDI32, 1,
     "vantrel: cannot set lines of card 1: it is lost"},
    {"GetOfACardLostDuringTheRead",
     [](TCommandContext& c) { return GetLines(c, 1, {5}, std::nullopt); }, TKind::ReadDI32, 1,
     "vantrel: cannot get lines of card 1: it is lost"},
    {"LineTestOfACardLostPartWay", [](TCommandContext& c) { return LineTest(c, 1, 24); }, TKind::WriteDO32, 3,
     "vantrel: cannot line-test card 1: it is lost"},
    {"WatchOfACardLostWhileWatched",
     [](TCommandContext& c) {
         TWatchOptions options;
         // A short interval brings the third read, where the card goes, soon. The two reads before
         // it find the same word, so the start line is the whole output.
         options.IntervalMs = 1;
         options.DurationSeconds = 20;  // a deadline only, should the loss never be seen
         return Watch(c, options);
     },
     TKind::ReadDI32, 3, "vantrel: cannot watch card 1: it is lost", "0.000000 0x000000 start\n"},
};
// The case's name becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cli, LostCard, ::testing::ValuesIn(kLostCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Slots count from 0 and cards from 1, so slot 2 is card 3. The error text is compared whole, so a
// second line of any kind fails the test.
TEST(Cli, CardThatDoesNotAnswerFailsWithoutANotReadyLine) {
    TSimulatedCards cards;
    cards.SetPresent(2, false);
    TCommandRun run(cards.Driver());
    EXPECT_EQ(run.Run([](TCommandContext& c) { return ReadCard(c, 3, std::nullopt); }), kFailed);
    EXPECT_EQ(run.Errors(), "vantrel: card 3 did not answer: card 3 is not plugged in\n") << "one line, and no box of message 11";
}

struct TellingCase {
    const char* Name;
    std::function<int(TCommandContext&)> Command;
    TKind Failing;
    std::int32_t Outcome;
    const char* Reason;
    const char* Line;  // the one line of the tool's own
};

void PrintTo(const TellingCase& c, std::ostream* out) { *out << c.Name; }

class CallThatDidNotHappen : public ::testing::TestWithParam<TellingCase> {};

TEST_P(CallThatDidNotHappen, FailsWithTheCardAndTheDriversReason) {
    const TellingCase& c = GetParam();
    TSimulatedCards cards;
    TTellingCards telling(cards, c.Failing, c.Outcome, c.Reason);
    TCommandRun run(telling.Driver());

    EXPECT_EQ(run.Run(c.Command), kFailed);
    EXPECT_EQ(run.Errors(), std::string(c.Line) + "\n") << "one line, no box";
    EXPECT_EQ(run.Out(), "");
    // This holds for the uncertain outcome too, where the word may have reached the card although
    // no answer came.
    EXPECT_EQ(run.Errors().find("not written"), std::string::npos);
    for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) EXPECT_FALSE(cards.card(slot).Open) << slot;
}

// A refused call reads "cannot", with the driver's reason after "refused:". An uncertain one says
// "may have been written", since it is the answer that is missing. A refused write has the same
// words whether the word itself or the output job before it was refused, and SetLines shares them.
const TellingCase kTellingCases[] = {
    {"WriteRefused", [](TCommandContext& c) { return WriteCard(c, 1, 0x1); }, TKind::WriteDO32, QLIB_CALL_REFUSED,
     "exception 04 from unit 1", "vantrel: cannot write card 1: refused: exception 04 from unit 1"},
    {"WriteWhoseAnswerTimedOut", [](TCommandContext& c) { return WriteCard(c, 2, 0x1); }, TKind::WriteDO32,
     QLIB_CALL_UNCERTAIN, "no answer from 127.0.0.1:1502 in 500 ms",
     "vantrel: card 2 may have been written: no answer from 127.0.0.1:1502 in 500 ms"},
    {"WriteWhoseOutputJobIsRefused", [](TCommandContext& c) { return WriteCard(c, 1, 0x1); }, TKind::Special,
     QLIB_CALL_REFUSED, "exception 01 from unit 1", "vantrel: cannot write card 1: refused: exception 01 from unit 1"},
    {"SetRefused", [](TCommandContext& c) { return SetLines(c, 1, {{0, true}}); }, TKind::WriteDO32,
     QLIB_CALL_REFUSED, "exception 01 from unit 1", "vantrel: cannot write card 1: refused: exception 01 from unit 1"},
    {"DirectionRefused", [](TCommandContext& c) { return SetDirection(c, 1, TQUSBcommand::output); }, TKind::Special,
     QLIB_CALL_REFUSED, "exception 01 from unit 1",
     "vantrel: cannot set the direction of card 1: refused: exception 01 from unit 1"},
    {"ReadRefused", [](TCommandContext& c) { return ReadCard(c, 1, std::nullopt); }, TKind::ReadDI32,
     QLIB_CALL_REFUSED, "exception 02 from unit 1", "vantrel: cannot read card 1: refused: exception 02 from unit 1"},
    {"OpenThatGotNoHandle", [](TCommandContext& c) { return ReadCard(c, 3, std::nullopt); }, TKind::OpenCard,
     QLIB_CALL_REFUSED, "127.0.0.1:1503: connection refused",
     "vantrel: card 3 did not answer: 127.0.0.1:1503: connection refused"},
};
INSTANTIATE_TEST_SUITE_P(Cli, CallThatDidNotHappen, ::testing::ValuesIn(kTellingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Looking at a card changes nothing where the driver tells its direction: no direction job is
// sent, and an output card keeps driving its word. Writing sets output as the open's first job.
TEST(Cli, LookingAtACardKeepsItsDirection) {
    TSimulatedCards cards;
    // The kind -1 stands for no call, so nothing is made to fail and the telling cards serve for
    // their count of direction jobs.
    TTellingCards nothing_fails(cards, static_cast<TKind>(-1), QLIB_CALL_DONE, "");
    TCommandRun run(nothing_fails.Driver());
    EXPECT_EQ(run.Run([](TCommandContext& c) { return WriteCard(c, 1, 0x5); }), kDone);
    EXPECT_EQ(nothing_fails.DirectionJobs(), 1) << "output, as the open's first job";
    EXPECT_EQ(run.Run([](TCommandContext& c) { return ReadCard(c, 1, std::nullopt); }), kDone);
    EXPECT_EQ(run.Run([](TCommandContext& c) { return GetLines(c, 1, {0}, std::nullopt); }), kDone);
    EXPECT_EQ(run.Run([](TCommandContext& c) {
                  TWatchOptions options;
                  options.DurationSeconds = 0.001;
                  return Watch(c, options);
              }),
              kDone);
    EXPECT_EQ(nothing_fails.DirectionJobs(), 1) << "looking sent no direction job";
    EXPECT_TRUE(cards.card(0).Output);
    EXPECT_EQ(run.Out(), "0x000005\n0=1\n0.000000 0x000005 start\n");
    EXPECT_EQ(run.Run([](TCommandContext& c) { return ReadCard(c, 1, TQUSBcommand::input); }), kDone);
    EXPECT_FALSE(cards.card(0).Output) << "a direction asked for is set";
}

// Lines is the whole output in order, the failed lines first and the summary last. Line has no
// effect when the fault is None.
struct FaultCase {
    const char* Name;
    int Line;
    TSimulatedLineFault Fault;
    std::vector<std::string> Lines;  // what the line test prints
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.Name; }

class LineTestFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LineTestFaults, AreFoundAndNamed) {
    const FaultCase& c = GetParam();
    TSimulatedCards cards;
    if (c.Fault.Kind != TSimulatedLineFault::TKind::None) cards.SetLineFault(0, c.Line, c.Fault);
    TCommandRun run(cards.Driver());

    const int status = run.Run([](TCommandContext& context) { return LineTest(context, 1, 24); });

    std::string expected;
    for (const std::string& line : c.Lines) expected += line + "\n";
    EXPECT_EQ(run.Out(), expected);
    // The summary is always printed, so a second entry means that a line failed: NoFault has one
    // entry and expects kDone, TiedLines has three and expects kFailed.
    EXPECT_EQ(status, c.Lines.size() > 1 ? kFailed : kDone) << run.Errors();
    if (status == kFailed) {
        EXPECT_NE(run.Errors().find("vantrel: card 1 failed the line test"), std::string::npos) << run.Errors();
    }
}

using TFault = TSimulatedLineFault::TKind;
const FaultCase kFaults[] = {
    {"NoFault", 0, {}, {"card 1: 24 lines, 52 patterns, passed"}},
    {"StuckAt0", 5, {TFault::StuckAt0}, {"line 5 stuck at 0", "card 1: 24 lines, 52 patterns, 1 failed"}},
    {"StuckAt1", 23, {TFault::StuckAt1}, {"line 23 stuck at 1", "card 1: 24 lines, 52 patterns, 1 failed"}},
    {"TiedLines", 3, {TFault::TiedTo, 4},
     {"line 3 tied to line 4", "line 4 tied to line 3", "card 1: 24 lines, 52 patterns, 2 failed"}},
};
INSTANTIATE_TEST_SUITE_P(Cli, LineTestFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.Name); });

// The self-test reports done with the plug pulled (it exchanges nothing with the lines); the
// line test does not.
TEST(Cli, LineTestFailsWithThePlugPulled) {
    TSimulatedCards cards;
    // Without the loopback the outputs do not reach the inputs, which stay 0, so each of the 24
    // lines looks stuck at 0.
    cards.SetLoopback(false);
    TCommandRun run(cards.Driver());
    EXPECT_EQ(run.Run([](TCommandContext& context) { return LineTest(context, 1, 24); }), kFailed);
    EXPECT_NE(run.Out().find("line 0 stuck at 0\n"), std::string::npos) << run.Out();
    EXPECT_NE(run.Out().find("card 1: 24 lines, 52 patterns, 24 failed\n"), std::string::npos) << run.Out();
}

TEST(Cli, LineTestInJsonListsTheFailures) {
    TSimulatedCards cards;
    cards.SetLineFault(0, 7, {TFault::StuckAt1});
    TCommandRun run(cards.Driver(), true);
    EXPECT_EQ(run.Run([](TCommandContext& context) { return LineTest(context, 1, 32); }), kFailed);
    // Searching backwards from position 0 matches only at the start of the text. The expected
    // piece ends before the number of patterns, which stays open here.
    EXPECT_EQ(run.Out().rfind(R"({"card":1,"lines":32,"patterns":)", 0), 0u) << run.Out();
    EXPECT_NE(run.Out().find(R"("passed":false,"failures":[{"line":7,"fault":"stuck at 1","text":"line 7 stuck at 1"})"),
              std::string::npos)
        << run.Out();
}

// set and write --mask change only their lines of the latch the card drives, which a fresh
// controller reads back with the card set to output.
TEST(Cli, SetAndMaskedWriteChangeOnlyTheirLines) {
    TSimulatedCards cards;
    TCommandRun run(cards.Driver());
    EXPECT_EQ(run.Run([](TCommandContext& c) { return WriteCard(c, 1, 0x0F00F0); }), kDone);
    EXPECT_EQ(run.Run([](TCommandContext& c) { return SetLines(c, 1, {{4, false}, {8, true}}); }), kDone);
    EXPECT_EQ(cards.card(0).Latch, 0x0F01E0u);
    EXPECT_EQ(run.Run([](TCommandContext& c) { return WriteCard(c, 1, 0x123456, 0x0000FF); }), kDone);
    // Only the low byte comes from the new word: 0x0F01E0 without it is 0x0F0100, and 0x123456
    // supplies 0x56.
    EXPECT_EQ(cards.card(0).Latch, 0x0F0156u);
    EXPECT_TRUE(cards.card(0).Output) << "no command here released the outputs";
    EXPECT_EQ(run.Run([](TCommandContext& c) { return GetLines(c, 1, {0, 1, 2, 4, 23}, TQUSBcommand::output); }),
              kDone);
    EXPECT_EQ(run.Out(), "0=0 1=1 2=1 4=1 23=0\n");
}

}  // namespace
}  // namespace zoda::cli
