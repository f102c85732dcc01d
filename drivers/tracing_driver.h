#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

#include "controller/qlib.h"

namespace zoda {

// A driver table that passes every call on to another driver table and logs it on a stream,
// one line a call, with the call's arguments, its result and the time it began:
//   [    0.012345] QAPIExtOpenCard(92, 0) = 23041
//   [    0.012400] QAPIExtSpecial(23041, 154, 7, 0)
//   [    0.012410] QAPIExtWriteDO32(23041, 0, 0x00A5A5A5, 0)
//   [    0.012420] QAPIExtReadDI32(23041, 0, 0) = 0x00A5A5A5
//   [    0.012500] QAPIExtCloseCard(23041)
// Handles, card numbers, channels, jobs and modes are decimal; data words are hexadecimal with
// all 32 bits. The time is seconds on a monotonic clock since the tracer was made. A line is
// written when its call returns, so a call made from inside another one comes first. Lines of
// calls made on different threads never mix.
class TTracingDriver {
public:
    // Time since some fixed start, never going back.
    using Clock = std::function<std::chrono::nanoseconds()>;

    // Wraps a copy of `inner` (its context must outlive this object) and logs on `log` (which
    // must too). Without a clock, the steady clock counted from now.
    TTracingDriver(const TQLibDriver& inner, std::ostream& log, Clock clock = {});
    TTracingDriver(const TTracingDriver&) = delete;
    TTracingDriver& operator=(const TTracingDriver&) = delete;

    // The traced table; valid while this object lives.
    const TQLibDriver& Driver() const { return driver_; }

    // The driver calls, passed on and logged.
    std::int32_t OpenCard(std::int32_t card_type, std::int32_t card_no);
    void CloseCard(std::int32_t handle);
    void Special(std::int32_t handle, std::int32_t job, std::int32_t parameter1, std::int32_t parameter2);
    std::uint32_t ReadDI32(std::int32_t handle, std::int32_t channel, std::int32_t mode);
    void WriteDO32(std::int32_t handle, std::int32_t channel, std::uint32_t value, std::int32_t mode);

private:
    void Log(std::chrono::nanoseconds began, const std::string& call);

    const TQLibDriver inner_;
    std::ostream& log_;
    Clock clock_;
    std::mutex log_mutex_;
    TQLibDriver driver_;
};

}  // namespace zoda
