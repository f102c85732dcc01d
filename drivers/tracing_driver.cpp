#include "drivers/tracing_driver.h"

#include <cinttypes>
#include <cstdio>

#include "controller/driver_call_text.h"

namespace zoda {
namespace {

std::string Word(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
    return text;
}

TTracingDriver::Clock SteadyClockFromNow() {
    // The start is captured by value, so each tracer made without a clock counts from its own
    // zero.
    const auto start = std::chrono::steady_clock::now();
    return [start] { return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start); };
}

}  // namespace

// decorator_ is declared last in the class, so the log, clock and mutex are already built when it
// receives *this.
TTracingDriver::TTracingDriver(const TQLibDriver& inner, std::ostream& log, Clock clock)
    : log_(log), clock_(clock ? std::move(clock) : SteadyClockFromNow()), decorator_(inner, *this) {}

void TTracingDriver::Log(std::chrono::nanoseconds began, const std::string& call) {
    const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(began).count();
    char stamp[40];
    // 12345678 ns is 12345 whole microseconds, split into 0 seconds and 012345.
    std::snprintf(stamp, sizeof stamp, "[%5lld.%06lld] ", micros / 1000000, micros % 1000000);
    // One insertion of the whole line, so a line reaches the stream in one piece.
    const std::string line = stamp + call + '\n';
    const std::lock_guard lock(log_mutex_);
    log_ << line << std::flush;
}

std::string TTracingDriver::Describe(const TDriverCall& call) {
    char text[128];
    DescribeDriverCall(call, text, sizeof text, TDriverCallWording::Bare);
    return text;
}

std::string TTracingDriver::Result(const TDriverCall& call, std::int64_t result) {
    // Around widened the result to 64 bits; casting back keeps the low 32, so a word with its top
    // bit set still prints as eight digits.
    if (call.Kind == TDriverCall::TKind::ReadDI32) return Word(static_cast<std::uint32_t>(result));
    return std::to_string(result);
}

// HandleLost asks what the driver knows; the outcome it could report is still that of the call
// before, which has its own line.
std::string TTracingDriver::Outcome(const TDriverCall& call) const {
    const TQLibDriver& inner = decorator_.Inner();
    if (inner.LastCallOutcome == nullptr || call.Kind == TDriverCall::TKind::HandleLost) return {};
    char reason[160] = {};
    const std::int32_t outcome = inner.LastCallOutcome(inner.context, reason, sizeof reason);
    if (outcome == QLIB_CALL_DONE) return {};
    const std::string said = outcome == QLIB_CALL_UNCERTAIN ? " uncertain" : " refused";
    return reason[0] != '\0' ? said + ": " + reason : said;
}

}  // namespace zoda
