#pragma once

#include <cstdint>

#include "controller/controller_export.h"
#include "controller/qlib.h"

namespace zoda {

// One call of a driver table and its arguments, as a wrapper sees it.
struct ZODA_CONTROLLER_EXPORT TDriverCall {
    enum class TKind { OpenCard, CloseCard, Special, ReadDI32, WriteDO32, HandleLost };
    TKind Kind = TKind::OpenCard;
    std::int32_t Handle = 0;
    std::int32_t CardType = 0;
    std::int32_t CardNo = 0;
    std::int32_t Job = 0;
    std::int32_t Parameter1 = 0;
    std::int32_t Parameter2 = 0;
    std::int32_t Channel = 0;
    std::int32_t Mode = 0;
    std::uint32_t Value = 0;
};

// The name of the call as the maker's library exports it ("QAPIExtOpenCard", ...; "HandleLost").
ZODA_CONTROLLER_EXPORT const char* DriverCallName(TDriverCall::TKind kind);

// Makes the recorded `call` on `driver` again, for a wrapper that runs a call elsewhere than where
// the decorator saw it (a helper thread that may outlive the wait for it). Returns what the call
// returns, widened so that every kind's result fits: the handle of OpenCard, the word of
// ReadDI32, HandleLost's answer (0 when the table has no HandleLost); 0 for the calls that
// return nothing.
inline std::int64_t ForwardDriverCall(const TQLibDriver& driver, const TDriverCall& call) {
    using TKind = TDriverCall::TKind;
    switch (call.Kind) {
    case TKind::OpenCard:
        return driver.QAPIExtOpenCard(driver.context, call.CardType, call.CardNo);
    case TKind::CloseCard:
        driver.QAPIExtCloseCard(driver.context, call.Handle);
        return 0;
    case TKind::Special:
        driver.QAPIExtSpecial(driver.context, call.Handle, call.Job, call.Parameter1, call.Parameter2);
        return 0;
    case TKind::ReadDI32:
        return driver.QAPIExtReadDI32(driver.context, call.Handle, call.Channel, call.Mode);
    case TKind::WriteDO32:
        driver.QAPIExtWriteDO32(driver.context, call.Handle, call.Channel, call.Value, call.Mode);
        return 0;
    case TKind::HandleLost:
        return driver.HandleLost != nullptr ? driver.HandleLost(driver.context, call.Handle) : 0;
    }
    return 0;
}

// A driver table that passes each call on to `inner` through a wrapper, which is the one way to
// put something around the driver: a trace, a lock, releasing an interpreter's lock, a watch on
// calls that do not return. `Wrapper` provides
//   template <class Forward> auto Around(const TDriverCall& call, Forward&& forward);
// which must return what forward() returns (int32_t for OpenCard and HandleLost, uint32_t for
// ReadDI32, nothing for the others). The wrapped table offers HandleLost exactly when `inner`
// does. The queries of what a driver knows (LastCallOutcome, HandleDirection, HandleWord) make no call on
// a card, so they go straight to `inner`, offered exactly when it offers them. Both `wrapper` and inner's context must outlive this object.
template <class Wrapper>
class TDriverDecorator {
public:
    TDriverDecorator(const TQLibDriver& inner, Wrapper& wrapper) : inner_(inner), wrapper_(wrapper) {
        driver_ = TQLibDriver{
            .context = this,
            .QAPIExtOpenCard = &OpenCard,
            .QAPIExtCloseCard = &CloseCard,
            .QAPIExtSpecial = &Special,
            .QAPIExtReadDI32 = &ReadDI32,
            .QAPIExtWriteDO32 = &WriteDO32,
            .HandleLost = inner.HandleLost != nullptr ? &HandleLost : nullptr,
            .LastCallOutcome = inner.LastCallOutcome != nullptr ? &LastCallOutcome : nullptr,
            .HandleDirection = inner.HandleDirection != nullptr ? &HandleDirection : nullptr,
            .HandleWord = inner.HandleWord != nullptr ? &HandleWord : nullptr,
        };
    }
    TDriverDecorator(const TDriverDecorator&) = delete;
    TDriverDecorator& operator=(const TDriverDecorator&) = delete;

    // The wrapped table; valid while this object lives.
    const TQLibDriver& Driver() const { return driver_; }
    const TQLibDriver& Inner() const { return inner_; }

private:
    using TKind = TDriverCall::TKind;
    static TDriverDecorator& Self(void* context) { return *static_cast<TDriverDecorator*>(context); }

    static int32_t OpenCard(void* context, int32_t card_type, int32_t card_no) {
        TDriverDecorator& self = Self(context);
        const TDriverCall call{.Kind = TKind::OpenCard, .CardType = card_type, .CardNo = card_no};
        return self.wrapper_.Around(call, [&]() -> int32_t {
            return self.inner_.QAPIExtOpenCard(self.inner_.context, card_type, card_no);
        });
    }
    static void CloseCard(void* context, int32_t handle) {
        TDriverDecorator& self = Self(context);
        const TDriverCall call{.Kind = TKind::CloseCard, .Handle = handle};
        self.wrapper_.Around(call, [&] { self.inner_.QAPIExtCloseCard(self.inner_.context, handle); });
    }
    static void Special(void* context, int32_t handle, int32_t job, int32_t parameter1, int32_t parameter2) {
        TDriverDecorator& self = Self(context);
        const TDriverCall call{
            .Kind = TKind::Special, .Handle = handle, .Job = job, .Parameter1 = parameter1, .Parameter2 = parameter2};
        self.wrapper_.Around(call, [&] { self.inner_.QAPIExtSpecial(self.inner_.context, handle, job, parameter1, parameter2); });
    }
    static uint32_t ReadDI32(void* context, int32_t handle, int32_t channel, int32_t mode) {
        TDriverDecorator& self = Self(context);
        const TDriverCall call{.Kind = TKind::ReadDI32, .Handle = handle, .Channel = channel, .Mode = mode};
        return self.wrapper_.Around(call, [&]() -> uint32_t {
            return self.inner_.QAPIExtReadDI32(self.inner_.context, handle, channel, mode);
        });
    }
    static void WriteDO32(void* context, int32_t handle, int32_t channel, uint32_t value, int32_t mode) {
        TDriverDecorator& self = Self(context);
        const TDriverCall call{
            .Kind = TKind::WriteDO32, .Handle = handle, .Channel = channel, .Mode = mode, .Value = value};
        self.wrapper_.Around(call, [&] { self.inner_.QAPIExtWriteDO32(self.inner_.context, handle, channel, value, mode); });
    }
    static int32_t HandleLost(void* context, int32_t handle) {
        TDriverDecorator& self = Self(context);
        const TDriverCall call{.Kind = TKind::HandleLost, .Handle = handle};
        return self.wrapper_.Around(call, [&]() -> int32_t { return self.inner_.HandleLost(self.inner_.context, handle); });
    }

    static int32_t LastCallOutcome(void* context, char* reason, int32_t size) {
        const TDriverDecorator& self = Self(context);
        return self.inner_.LastCallOutcome(self.inner_.context, reason, size);
    }
    static int32_t HandleDirection(void* context, int32_t handle) {
        const TDriverDecorator& self = Self(context);
        return self.inner_.HandleDirection(self.inner_.context, handle);
    }
    static int32_t HandleWord(void* context, int32_t handle, uint32_t* word) {
        const TDriverDecorator& self = Self(context);
        return self.inner_.HandleWord(self.inner_.context, handle, word);
    }

    const TQLibDriver inner_;
    Wrapper& wrapper_;
    TQLibDriver driver_{};
};

}  // namespace zoda
