// The 1 ms grid of PreciseSleep: the rule that places each wake-up, and the real sleep after a
// pause, which must start a new grid rather than return at once to catch up with the old one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>

#include "platform/application.h"
#include "tests/support/row_name.h"

namespace zoda::testing {
namespace {

constexpr std::int64_t kMs = 1'000'000;  // nanoseconds

struct GridRow {
    std::int64_t LastDeadline;
    std::int64_t Now;
    std::int64_t Period;
    std::int64_t Deadline;
    std::string Reason;
    friend void PrintTo(const GridRow& row, std::ostream* os) { *os << row.Reason; }
};

class SleepGridTest : public ::testing::TestWithParam<GridRow> {};

TEST_P(SleepGridTest, PlacesTheWakeUp) {
    const GridRow& row = GetParam();
    EXPECT_EQ(NextSleepDeadline(row.LastDeadline, row.Now, row.Period), row.Deadline);
}

const GridRow kGridRows[] = {
    {0, 100 * kMs, kMs, 101 * kMs, "first sleep of a thread starts a grid"},
    {100 * kMs, 100 * kMs, kMs, 101 * kMs, "caller on time continues the grid"},
    {100 * kMs, 100 * kMs + 600'000, kMs, 101 * kMs, "caller late by less than a period continues the grid"},
    {100 * kMs, 103 * kMs, 5 * kMs, 105 * kMs, "longer sleep late by less than its period continues the grid"},
    {100 * kMs, 101 * kMs, kMs, 102 * kMs, "caller late by a whole period starts a new grid"},
    {100 * kMs, 350 * kMs, kMs, 351 * kMs, "pause of a modal box starts a new grid"},
};
INSTANTIATE_TEST_SUITE_P(Rows, SleepGridTest, ::testing::ValuesIn(kGridRows), NamedByReason<&GridRow::Reason>());

struct PauseRow {
    std::chrono::milliseconds Pause;
    unsigned Milliseconds;
    std::string Reason;
    friend void PrintTo(const PauseRow& row, std::ostream* os) { *os << row.Reason; }
};

class SleepAfterPauseTest : public ::testing::TestWithParam<PauseRow> {};

// Were the grid kept across the pause, the sleep's deadline would lie in the past and it would
// return at once. A sleep never ends before its deadline, so this holds on any machine.
TEST_P(SleepAfterPauseTest, LastsItsWholePeriod) {
    const PauseRow& row = GetParam();
    PreciseSleep(row.Milliseconds);
    std::this_thread::sleep_for(row.Pause);
    const auto start = std::chrono::steady_clock::now();
    PreciseSleep(row.Milliseconds);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(row.Milliseconds));
}

const PauseRow kPauseRows[] = {
    {std::chrono::milliseconds(5), 1, "one ms sleep after a pause of five periods"},
    {std::chrono::milliseconds(50), 1, "one ms sleep after a pause as long as a box"},
    {std::chrono::milliseconds(20), 4, "four ms sleep after a pause of five periods"},
};
INSTANTIATE_TEST_SUITE_P(Rows, SleepAfterPauseTest, ::testing::ValuesIn(kPauseRows),
                         NamedByReason<&PauseRow::Reason>());

}  // namespace
}  // namespace zoda::testing
