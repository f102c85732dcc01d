#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <type_traits>

#include "controller/driver_decorator.h"
#include "controller/qlib.h"
#include "drivers/drivers_export.h"

namespace zoda {

// A driver table that passes every call on to another driver table and logs it on a stream,
// one line a call, with the call's arguments, its result and the time it began:
//   [    0.012345] QAPIExtOpenCard(92, 0) = 23041
//   [    0.012400] QAPIExtSpecial(23041, 154, 7, 0)
//   [    0.012410] QAPIExtWriteDO32(23041, 0, 0x00A5A5A5, 0)
//   [    0.012420] QAPIExtReadDI32(23041, 0, 0) = 0x00A5A5A5
//   [    0.012500] QAPIExtCloseCard(23041)
// Where the driver can tell how its last call went (LastCallOutcome), a call that was not done
// says so after its result, with the driver's reason:
//   [    0.013000] QAPIExtWriteDO32(23041, 0, 0x00000001, 0) refused: exception 04 from unit 1
//   [    0.014000] QAPIExtOpenCard(92, 2) = 0 refused: card 3 is not plugged in
// Handles, card numbers, channels, jobs and modes are decimal; data words are hexadecimal with
// all 32 bits. The time is seconds on a monotonic clock since the tracer was made. A line is
// written when its call returns, so a call made from inside another one comes first. Lines of
// calls made on different threads never mix.
class ZODA_DRIVERS_EXPORT TTracingDriver {
public:
    // Time since some fixed start, never going back.
    using Clock = std::function<std::chrono::nanoseconds()>;

    // Wraps a copy of `inner` (its context must outlive this object) and logs on `log` (which
    // must too). Without a clock, the steady clock counted from now.
    TTracingDriver(const TQLibDriver& inner, std::ostream& log, Clock clock = {});
    TTracingDriver(const TTracingDriver&) = delete;
    TTracingDriver& operator=(const TTracingDriver&) = delete;

    // The traced table; valid while this object lives.
    const TQLibDriver& Driver() const { return decorator_.Driver(); }

    // Passes `call` on through `forward` and logs it with its result.
    template <class Forward>
    auto Around(const TDriverCall& call, Forward&& forward) {
        const auto began = clock_();
        if constexpr (std::is_void_v<decltype(forward())>) {
            forward();
            Log(began, Describe(call) + Outcome(call));
        } else {
            const auto result = forward();
            Log(began, Describe(call) + " = " + Result(call, static_cast<std::int64_t>(result)) + Outcome(call));
            return result;
        }
    }

private:
    static std::string Describe(const TDriverCall& call);
    static std::string Result(const TDriverCall& call, std::int64_t result);
    // " refused: why" or " uncertain: why" for a call the inner driver says was not done; empty
    // when it was, or when the driver cannot tell.
    std::string Outcome(const TDriverCall& call) const;
    void Log(std::chrono::nanoseconds began, const std::string& call);

    std::ostream& log_;
    Clock clock_;
    std::mutex log_mutex_;
    TDriverDecorator<TTracingDriver> decorator_;
};

}  // namespace zoda
