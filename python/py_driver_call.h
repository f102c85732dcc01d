#pragma once

#include <cstdint>

namespace zoda::python {

// Which call and its arguments, as a wrapper of the driver table sees it.
struct TDriverCall {
    enum class TKind { OpenCard, CloseCard, Special, ReadDI32, WriteDO32, HandleLost } Kind;
    int32_t Handle = 0, CardType = 0, CardNo = 0, Job = 0, Parameter1 = 0, Parameter2 = 0, Channel = 0, Mode = 0;
    uint32_t Value = 0;
};

}  // namespace zoda::python
