/*
 * Puts the tracing driver between a test and a fake driver, then compares three things: the
 * results the caller gets, the calls that reach the fake, and the text in the log. The fixture's
 * stepped clock makes the time stamps exact, so whole lines can be compared. The last test builds
 * its tracer without that clock and checks only the shape of a stamp.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "drivers/tracing_driver.h"
#include "tests/support/fake_driver.h"

namespace zoda::testing {
namespace {

using ::testing::ElementsAre;

// The newline that ends the log adds no empty last element, so the expected lists hold just the
// calls.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class TracingDriverTest : public ::testing::Test {
protected:
    FakeDriver fake;
    std::ostringstream log;
    // Each reading of the clock is 1.25 ms after the one before, from 12.345678 s on.
    std::chrono::nanoseconds now = std::chrono::microseconds(12345678);
    // Members are initialised in order of declaration: fake, log and now must stand before the
    // tracer that uses them, and d after it. The clock returns the time before stepping it, so the
    // first stamp is 12.345678 and the second 12.346928.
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
    // ElementsAre fixes number and order, so a call added, dropped or repeated by the tracer fails
    // here.
    EXPECT_THAT(fake.Calls(), ElementsAre(OpenCall(0), DirectionCall(23041, QLIB_DIRECTION_OUTPUT),
                                          WriteCall(23041, 0x00A5A5A5u), ReadCall(23041), CloseCall(23041)));
    // Stamps exactly 1250 microseconds apart also show that the clock is read once for each call.
    EXPECT_THAT(Lines(log.str()), ElementsAre("[   12.345678] QAPIExtOpenCard(92, 0) = 23041",
                                              "[   12.346928] QAPIExtSpecial(23041, 154, 7, 0)",
                                              "[   12.348178] QAPIExtWriteDO32(23041, 0, 0x00A5A5A5, 0)",
                                              "[   12.349428] QAPIExtReadDI32(23041, 0, 0) = 0x80A5A5A5",
                                              "[   12.350678] QAPIExtCloseCard(23041)"));
}

TEST_F(TracingDriverTest, LogsFailuresAndArgumentsAsPassed) {
    const std::int32_t handle = d.QAPIExtOpenCard(d.context, 91, 7);
    // The differing values 3 and 2 would reveal swapped arguments; -1 must be logged as signed,
    // the data word as unsigned hex.
    d.QAPIExtWriteDO32(d.context, -1, 3, 0xFFFFFFFFu, 2);
    EXPECT_EQ(handle, 0);
    EXPECT_THAT(Lines(log.str()), ElementsAre("[   12.345678] QAPIExtOpenCard(91, 7) = 0",
                                              "[   12.346928] QAPIExtWriteDO32(-1, 3, 0xFFFFFFFF, 2)"));
}

// A host may make calls from inside a driver call; each gets its own line, with the time it began.
TEST_F(TracingDriverTest, CallMadeInsideAnotherIsLoggedFirst) {
    fake.ScriptOpen(1, {7});
    fake.OnNextCall("QAPIExtOpenCard", [this] { d.QAPIExtReadDI32(d.context, 5, 0, 0); });
    d.QAPIExtOpenCard(d.context, QLIB_CARD_TYPE_ZODA_TTL24, 1);
    // The open reads the clock first, but its line needs the result, so the nested read's line
    // with the later stamp precedes it.
    EXPECT_THAT(Lines(log.str()), ElementsAre("[   12.346928] QAPIExtReadDI32(5, 0, 0) = 0x00000000",
                                              "[   12.345678] QAPIExtOpenCard(92, 1) = 7"));
}

TEST(TracingDriverClock, StampsEachLineWithSecondsAndMicroseconds) {
    FakeDriver fake;
    std::ostringstream log;
    TTracingDriver tracer(fake.Driver(), log);
    tracer.Driver().QAPIExtCloseCard(tracer.Driver().context, 3);
    // MatchesRegex must match the whole text, so a second line or a missing newline fails too.
    EXPECT_THAT(log.str(), ::testing::MatchesRegex("\\[ *[0-9]+\\.[0-9]{6}\\] QAPIExtCloseCard\\(3\\)\n"));
}

}  // namespace
}  // namespace zoda::testing
