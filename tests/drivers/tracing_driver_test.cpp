/*
 * Checks that a tracing driver wrapped around another driver passes calls and results through
 * unchanged and writes one log line for a call. The fixture joins a fake driver, a string log and
 * a stepped clock; tests call through the tracer's table, then compare the log with exact lines. A
 * second, row-driven suite gives the inner driver a scripted outcome, held in a global that must
 * be set before the row's call, and checks how that outcome ends the line. The last test leaves
 * the clock out, so it can match only the shape of the time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/tracing_driver.h"
#include "tests/support/fake_driver.h"
#include "tests/support/row_name.h"

namespace zoda::testing {
namespace {

using ::testing::ElementsAre;

// The newlines are dropped and a last line without one still counts, so this cannot show whether
// the log ends in a newline. Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class TracingDriverTest : public ::testing::Test {
protected:
    // The order of these members matters: the tracer is built from the fake, the log and the
    // clock's start, and d is bound to the finished tracer, so each must come after what it uses.
    FakeDriver fake;
    std::ostringstream log;
    // Each reading of the clock is 1.25 ms after the one before, from 12.345678 s on.
    std::chrono::nanoseconds now = std::chrono::microseconds(12345678);
    // The clock hands out the time before moving it on, so the first reading is 12.345678 and the
    // second 12.346928. A second reading within one call would shift every later stamp.
    TTracingDriver tracer{fake.Driver(), log, [this] {
                              const auto at = now;
                              now += std::chrono::microseconds(1250);
                              return at;
                          }};
    const TQLibDriver& d = tracer.Driver();
};

TEST_F(TracingDriverTest, LogsAShortSessionOneLineACall) {
    fake.ScriptOpen(0, {23041});
    fake.SetReadResult(23041, 0x80A5A5A5u);
    const std::int32_t handle = d.QAPIExtOpenCard(d.context, QLIB_CARD_TYPE_ZODA_TTL24, 0);
    d.QAPIExtSpecial(d.context, handle, QLIB_JOB_DIRECTION, QLIB_DIRECTION_OUTPUT, 0);
    d.QAPIExtWriteDO32(d.context, handle, 0, 0x00A5A5A5u, 0);
    const std::uint32_t word = d.QAPIExtReadDI32(d.context, handle, 0, 0);
    d.QAPIExtCloseCard(d.context, handle);

    EXPECT_EQ(handle, 23041);
    EXPECT_EQ(word, 0x80A5A5A5u);  // all 32 bits passed back
    EXPECT_THAT(fake.Calls(), ElementsAre(OpenCall(0), DirectionCall(23041, QLIB_DIRECTION_OUTPUT),
                                          WriteCall(23041, 0x00A5A5A5u), ReadCall(23041), CloseCall(23041)));
    // The stamps prove one clock reading a call: the fifth is 12.345678 + 4 * 0.001250 =
    // 12.350678. The time is padded to twelve characters, and data words have eight hex digits
    // while the other arguments are decimal.
    EXPECT_THAT(Lines(log.str()), ElementsAre("[   12.345678] QAPIExtOpenCard(92, 0) = 23041",
                                              "[   12.346928] QAPIExtSpecial(23041, 154, 7, 0)",
                                              "[   12.348178] QAPIExtWriteDO32(23041, 0, 0x00A5A5A5, 0)",
                                              "[   12.349428] QAPIExtReadDI32(23041, 0, 0) = 0x80A5A5A5",
                                              "[   12.350678] QAPIExtCloseCard(23041)"));
}

TEST_F(TracingDriverTest, LogsFailuresAndArgumentsAsPassed) {
    // No open is scripted here, so the fake answers 0, and the line must show that result like any
    // other. The handle -1 must stay signed in the log.
    const std::int32_t handle = d.QAPIExtOpenCard(d.context, 91, 7);
    d.QAPIExtWriteDO32(d.context, -1, 3, 0xFFFFFFFFu, 2);
    EXPECT_EQ(handle, 0);
    EXPECT_THAT(Lines(log.str()), ElementsAre("[   12.345678] QAPIExtOpenCard(91, 7) = 0",
                                              "[   12.346928] QAPIExtWriteDO32(-1, 3, 0xFFFFFFFF, 2)"));
}

// A host may make calls from inside a driver call; each gets its own line, with the time it began.
TEST_F(TracingDriverTest, CallMadeInsideAnotherIsLoggedFirst) {
    fake.ScriptOpen(1, {7});
    // The open takes the first clock reading, then the nested read takes the second. The read's
    // line still comes first, because the open's line has to wait for its result, 7.
    fake.OnNextCall("QAPIExtOpenCard", [this] { d.QAPIExtReadDI32(d.context, 5, 0, 0); });
    d.QAPIExtOpenCard(d.context, QLIB_CARD_TYPE_ZODA_TTL24, 1);
    EXPECT_THAT(Lines(log.str()), ElementsAre("[   12.346928] QAPIExtReadDI32(5, 0, 0) = 0x00000000",
                                              "[   12.345678] QAPIExtOpenCard(92, 1) = 7"));
}

// What the inner driver says of its last call, for the rows below.
struct TScriptedOutcome {
    std::int32_t Code = QLIB_CALL_DONE;
    std::string Reason;
};
// ScriptedOutcome ignores its context pointer, so a row's outcome reaches it through this global.
TScriptedOutcome g_outcome;

std::int32_t ScriptedOutcome(void*, char* reason, std::int32_t size) {
    // The reason goes through "%s" so that a percent sign in it stays text; one longer than the
    // buffer is cut to size - 1 characters and still terminated.
    std::snprintf(reason, static_cast<std::size_t>(size), "%s", g_outcome.Reason.c_str());
    return g_outcome.Code;
}
std::int32_t NeverLost(void*, std::int32_t) { return 0; }

struct OutcomeRow {
    // Names the row's test; the driver's own reason is the one inside Outcome.
    const char* Reason;
    TScriptedOutcome Outcome;
    std::function<void(const TQLibDriver&)> Call;
    const char* Line;  // without its time
};

// The outcome follows the result, if the call has one: " refused" or " uncertain", then a colon
// and the reason unless that is empty. A call that was done adds nothing.
const OutcomeRow kOutcomeRows[] = {
    {"a refused write", {QLIB_CALL_REFUSED, "exception 04 from unit 1"},
     [](const TQLibDriver& d) { d.QAPIExtWriteDO32(d.context, 28161, 0, 0x000001, 0); },
     "QAPIExtWriteDO32(28161, 0, 0x00000001, 0) refused: exception 04 from unit 1"},
    {"a refused open after its result", {QLIB_CALL_REFUSED, "card 3 is not plugged in"},
     [](const TQLibDriver& d) { d.QAPIExtOpenCard(d.context, QLIB_CARD_TYPE_ZODA_TTL24, 2); },
     "QAPIExtOpenCard(92, 2) = 0 refused: card 3 is not plugged in"},
    {"an uncertain direction job", {QLIB_CALL_UNCERTAIN, "no answer from 127.0.0.1:1502 in 500 ms"},
     [](const TQLibDriver& d) { d.QAPIExtSpecial(d.context, 7, QLIB_JOB_DIRECTION, QLIB_DIRECTION_OUTPUT, 0); },
     "QAPIExtSpecial(7, 154, 7, 0) uncertain: no answer from 127.0.0.1:1502 in 500 ms"},
    {"a refused read", {QLIB_CALL_REFUSED, "exception 02 from unit 3"},
     [](const TQLibDriver& d) { d.QAPIExtReadDI32(d.context, 7, 0, 0); },
     "QAPIExtReadDI32(7, 0, 0) = 0x00000000 refused: exception 02 from unit 3"},
    {"a refusal without a reason", {QLIB_CALL_REFUSED, ""},
     [](const TQLibDriver& d) { d.QAPIExtCloseCard(d.context, 7); }, "QAPIExtCloseCard(7) refused"},
    {"a call that was done", {QLIB_CALL_DONE, ""},
     [](const TQLibDriver& d) { d.QAPIExtWriteDO32(d.context, 7, 0, 0x000001, 0); },
     "QAPIExtWriteDO32(7, 0, 0x00000001, 0)"},
    // A query of the driver: the outcome still there is the call's before, on that call's line.
    {"HandleLost, never", {QLIB_CALL_REFUSED, "exception 04 from unit 1"},
     [](const TQLibDriver& d) { d.HandleLost(d.context, 7); }, "HandleLost(7) = 0"},
};

class TracingDriverOutcome : public ::testing::TestWithParam<OutcomeRow> {};

TEST_P(TracingDriverOutcome, PutsACallThatWasNotDoneOnItsLine) {
    const OutcomeRow& row = GetParam();
    FakeDriver fake;
    TQLibDriver inner = fake.Driver();
    // Both queries must be in place before the tracer is built from this table, since the tracer
    // offers no query that its inner driver lacks.
    inner.LastCallOutcome = &ScriptedOutcome;
    inner.HandleLost = &NeverLost;
    g_outcome = row.Outcome;
    std::ostringstream log;
    // A clock that stands still gives each row the same prefix. Expecting exactly one line also
    // shows that the tracer's own question about the outcome is not logged.
    TTracingDriver tracer(inner, log, [] { return std::chrono::nanoseconds(0); });
    row.Call(tracer.Driver());
    EXPECT_THAT(Lines(log.str()), ElementsAre(std::string("[    0.000000] ") + row.Line));
    EXPECT_NE(tracer.Driver().LastCallOutcome, nullptr) << "hosts ask through the trace";
}

INSTANTIATE_TEST_SUITE_P(Rows, TracingDriverOutcome, ::testing::ValuesIn(kOutcomeRows),
                         NamedByReason<&OutcomeRow::Reason>());

TEST_F(TracingDriverTest, OffersNoQueryItsInnerDriverLacks) {
    // The fake leaves these entries null and the tracer must pass that on, so that a host testing
    // for null learns what the inner driver can do.
    EXPECT_EQ(d.LastCallOutcome, nullptr);
    EXPECT_EQ(d.HandleDirection, nullptr);
}

TEST(TracingDriverClock, StampsEachLineWithSecondsAndMicroseconds) {
    FakeDriver fake;
    std::ostringstream log;
    TTracingDriver tracer(fake.Driver(), log);
    tracer.Driver().QAPIExtCloseCard(tracer.Driver().context, 3);
    // The pattern has to match the whole log, so it also checks the final newline, which Lines
    // would hide.
    EXPECT_THAT(log.str(), ::testing::MatchesRegex("\\[ *[0-9]+\\.[0-9]{6}\\] QAPIExtCloseCard\\(3\\)\n"));
}

}  // namespace
}  // namespace zoda::testing
