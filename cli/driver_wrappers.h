#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <type_traits>

#include "controller/driver_decorator.h"
#include "controller/types.h"

namespace zoda::cli {

// Opens a card with its lines already set the way the command needs them: the direction job
// that the controller sends right after an open (the direction it remembers, input for a card
// it never opened) is sent with the chosen direction instead, and the controller's own change
// to that direction, which follows, is not sent again. So `write` takes the lines from their
// state straight to the new word, with no input phase and no phase of the old latch
// driven after an input one.
class TOpeningDirection {
public:
    // The next open that gets a handle sets the card to `direction`.
    void OpenNextWith(TQUSBcommand direction) { pending_ = direction; }
    // An open that got no handle leaves nothing for a later one.
    void ForgetPending() { pending_.reset(); }

    template <class Forward>
    auto Around(const TDriverCall& call, Forward&& forward) {
        using TKind = TDriverCall::TKind;
        if constexpr (std::is_void_v<decltype(forward())>) {
            if (call.Kind == TKind::Special && call.Job == QLIB_JOB_DIRECTION) {
                SendDirection(call, forward);
                return;
            }
            if (call.Kind == TKind::CloseCard) sent_.erase(call.Handle);
            forward();
        } else {
            const auto result = forward();
            if (call.Kind == TKind::OpenCard && result != 0) Opened(static_cast<std::int32_t>(result));
            return result;
        }
    }

    // The inner driver, which this wrapper's direction jobs are sent to.
    void SetInner(const TQLibDriver* inner) { inner_ = inner; }

private:
    template <class Forward>
    void SendDirection(const TDriverCall& call, Forward& forward) {
        const auto opening = opening_.find(call.Handle);
        if (opening != opening_.end()) {
            // The job right after the open: the chosen direction instead of the remembered one.
            const std::int32_t parameter = opening->second;
            opening_.erase(opening);
            sent_[call.Handle] = parameter;
            if (parameter == call.Parameter1) {
                forward();
            } else {
                inner_->QAPIExtSpecial(inner_->context, call.Handle, call.Job, parameter, call.Parameter2);
            }
            return;
        }
        const auto sent = sent_.find(call.Handle);
        // The card has that direction already: sending it again changes nothing on the lines.
        if (sent != sent_.end() && sent->second == call.Parameter1) return;
        sent_[call.Handle] = call.Parameter1;
        forward();
    }
    void Opened(std::int32_t handle) {
        if (!pending_) return;
        opening_[handle] = *pending_ == TQUSBcommand::output ? QLIB_DIRECTION_OUTPUT : QLIB_DIRECTION_INPUT;
        pending_.reset();
    }

    const TQLibDriver* inner_ = nullptr;
    std::optional<TQUSBcommand> pending_;
    std::map<std::int32_t, std::int32_t> opening_;  // handle -> direction parameter for its first job
    std::map<std::int32_t, std::int32_t> sent_;     // handle -> direction parameter it last got
};

}  // namespace zoda::cli
