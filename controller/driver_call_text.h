#pragma once

#include <cstddef>

#include "controller/driver_decorator.h"

namespace zoda {

// "the driver call QAPIExtOpenCard(92, 0)": the call and its arguments in `text`, cut to `size`
// and always terminated. Async-signal-safe (no allocation, no C library formatting), so a
// signal handler can say which call a program is stuck in.
void DescribeDriverCall(const TDriverCall& call, char* text, std::size_t size);

}  // namespace zoda
