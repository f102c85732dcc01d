#pragma once

#include <cstddef>

#include "controller/driver_decorator.h"

namespace zoda {

// "the driver call QAPIExtOpenCard(92, 0)": the call and its arguments in `text`, cut to `size`
// and always terminated. Async-signal-safe (no allocation, no C library formatting), so a
// signal handler can say which call a program is stuck in.
ZODA_CONTROLLER_EXPORT void DescribeDriverCall(const TDriverCall& call, char* text, std::size_t size);

// Tells a program's signal handling which driver call is under way, as the wrapper of a
// TDriverDecorator: each call is described (DescribeDriverCall) and handed to `begin` before it
// runs; `end` follows when it returns. Calls are made on one thread.
class TDriverCallNote {
public:
    using TBegin = void (*)(const char* description);
    using TEnd = void (*)();
    TDriverCallNote(TBegin begin, TEnd end) : begin_(begin), end_(end) {}

    template <class Forward>
    auto Around(const TDriverCall& call, Forward&& forward) {
        Begin(call);
        const TEndOnReturn ending{end_};
        return forward();
    }

private:
    struct TEndOnReturn {
        TEnd End;
        ~TEndOnReturn() { End(); }
    };
    void Begin(const TDriverCall& call);

    TBegin begin_;
    TEnd end_;
    // Two texts in turn: the one a signal handler may be reading is never the one rewritten.
    char texts_[2][112] = {};
    int next_ = 0;
};

}  // namespace zoda
