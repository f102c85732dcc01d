#include "drivers/tracing_driver.h"

#include <cinttypes>
#include <cstdio>

#include "controller/driver_adapter.h"

namespace zoda {
namespace {

std::string Word(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
    return text;
}

std::string Number(std::int32_t value) { return std::to_string(value); }

TTracingDriver::Clock SteadyClockFromNow() {
    const auto start = std::chrono::steady_clock::now();
    return [start] { return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start); };
}

}  // namespace

TTracingDriver::TTracingDriver(const TQLibDriver& inner, std::ostream& log, Clock clock)
    : inner_(inner), log_(log), clock_(clock ? std::move(clock) : SteadyClockFromNow()), driver_(MakeDriverTable(*this)) {}

void TTracingDriver::Log(std::chrono::nanoseconds began, const std::string& call) {
    const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(began).count();
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "[%5lld.%06lld] ", micros / 1000000, micros % 1000000);
    // One insertion of the whole line, so a line reaches the stream in one piece.
    const std::string line = stamp + call + '\n';
    const std::lock_guard lock(log_mutex_);
    log_ << line << std::flush;
}

std::int32_t TTracingDriver::OpenCard(std::int32_t card_type, std::int32_t card_no) {
    const auto began = clock_();
    const std::int32_t handle = inner_.QAPIExtOpenCard(inner_.context, card_type, card_no);
    Log(began, "QAPIExtOpenCard(" + Number(card_type) + ", " + Number(card_no) + ") = " + Number(handle));
    return handle;
}

void TTracingDriver::CloseCard(std::int32_t handle) {
    const auto began = clock_();
    inner_.QAPIExtCloseCard(inner_.context, handle);
    Log(began, "QAPIExtCloseCard(" + Number(handle) + ")");
}

void TTracingDriver::Special(std::int32_t handle, std::int32_t job, std::int32_t parameter1, std::int32_t parameter2) {
    const auto began = clock_();
    inner_.QAPIExtSpecial(inner_.context, handle, job, parameter1, parameter2);
    Log(began, "QAPIExtSpecial(" + Number(handle) + ", " + Number(job) + ", " + Number(parameter1) + ", " +
                   Number(parameter2) + ")");
}

std::uint32_t TTracingDriver::ReadDI32(std::int32_t handle, std::int32_t channel, std::int32_t mode) {
    const auto began = clock_();
    const std::uint32_t word = inner_.QAPIExtReadDI32(inner_.context, handle, channel, mode);
    Log(began, "QAPIExtReadDI32(" + Number(handle) + ", " + Number(channel) + ", " + Number(mode) + ") = " + Word(word));
    return word;
}

void TTracingDriver::WriteDO32(std::int32_t handle, std::int32_t channel, std::uint32_t value, std::int32_t mode) {
    const auto began = clock_();
    inner_.QAPIExtWriteDO32(inner_.context, handle, channel, value, mode);
    Log(began, "QAPIExtWriteDO32(" + Number(handle) + ", " + Number(channel) + ", " + Word(value) + ", " + Number(mode) +
                   ")");
}

}  // namespace zoda
