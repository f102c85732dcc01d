#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "controller/driver_decorator.h"
#include "platform/call_under_way.h"

namespace zoda {

// How a driver call is written wherever it is shown: the call as the maker's library exports it
// and its arguments, the word of a write as eight hex digits.
enum class TDriverCallWording {
    Named,  // "the driver call QAPIExtOpenCard(92, 0)": in a sentence (the signals' lines)
    Bare,   // "QAPIExtOpenCard(92, 0)": on its own (a trace line)
};

// The call in `text`, cut to `size` and always terminated. Async-signal-safe (no allocation, no
// C library formatting), so a signal handler can say which call a program is stuck in.
ZODA_CONTROLLER_EXPORT void DescribeDriverCall(const TDriverCall& call, char* text, std::size_t size,
                                               TDriverCallWording wording = TDriverCallWording::Named);

// Notes each call of a driver, as the wrapper of a TDriverDecorator, in the slot a program's
// signal handling reads (TEndSignals::CallUnderWay()), so that the signals can name a call that
// does not return. The call is stored by value, a few words, and described (DescribeDriverCall)
// only when a signal or the watch for stuck calls asks: noting costs no system call and makes no
// text. Calls are made on one thread.
class TDriverCallNote {
public:
    // `slot` must outlive the note.
    explicit TDriverCallNote(TCallUnderWay& slot) : slot_(slot) {}

    template <class Forward>
    auto Around(const TDriverCall& call, Forward&& forward) {
        slot_.Begin(Words(call), &Describe);
        const TEndOnReturn ending{slot_};
        return forward();
    }

    // The call as the slot keeps it, and back.
    static TCallUnderWay::TWords Words(const TDriverCall& call) {
        TCallUnderWay::TWords words{};
        std::memcpy(words.data(), &call, sizeof call);
        return words;
    }
    static TDriverCall Call(const TCallUnderWay::TWords& words) {
        TDriverCall call;
        std::memcpy(static_cast<void*>(&call), words.data(), sizeof call);
        return call;
    }

private:
    static_assert(std::is_trivially_copyable_v<TDriverCall> && sizeof(TDriverCall) <= sizeof(TCallUnderWay::TWords));
    struct TEndOnReturn {
        TCallUnderWay& Slot;
        ~TEndOnReturn() { Slot.End(); }
    };
    // Async-signal-safe, as DescribeDriverCall is.
    static void Describe(const TCallUnderWay::TWords& words, char* text, std::size_t size);

    TCallUnderWay& slot_;
};

}  // namespace zoda
