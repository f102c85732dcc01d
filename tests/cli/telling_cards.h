/*
 * Puts a second TQLibDriver in front of the simulated cards' own, so that one chosen kind of call
 * can be made to fail with a given outcome and reason. Each card call first records its kind in
 * last_, then goes on to the inner driver or stops there. LastOutcome compares that record with
 * the failing kind, so it speaks of the latest card call alone and must be asked before the next
 * one.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "controller/driver_decorator.h"
#include "controller/qlib.h"
#include "drivers/simulated_cards.h"

namespace zoda::cli {

// Simulated cards behind a driver that says how its calls went and which direction a card has,
// as the remote cards do: the call of kind `Failing` fails with `Outcome` and `Reason` (an open
// that fails gets no handle), and every direction job is counted.
class TTellingCards {
public:
    TTellingCards(TSimulatedCards& cards, TDriverCall::TKind failing, std::int32_t outcome, std::string reason)
        : cards_(cards), failing_(failing), outcome_(outcome), reason_(std::move(reason)) {
        // The driver carries this object's address as its context, so the object must stay where
        // it is for as long as the driver is used.
        driver_ = TQLibDriver{this, &Open, &Close, &Special, &Read, &Write, nullptr, &LastOutcome, &Direction, nullptr};
    }
    const TQLibDriver& Driver() const { return driver_; }
    int DirectionJobs() const { return direction_jobs_; }

private:
    static TTellingCards& Of(void* context) { return *static_cast<TTellingCards*>(context); }
    const TQLibDriver& Inner() const { return cards_.Driver(); }
    // Records the kind even when the call is to succeed; otherwise LastOutcome would go on
    // reporting an older failure.
    bool Fails(TDriverCall::TKind kind) {
        last_ = kind;
        return kind == failing_;
    }
    static std::int32_t Open(void* context, std::int32_t type, std::int32_t number) {
        TTellingCards& self = Of(context);
        if (self.Fails(TDriverCall::TKind::OpenCard)) return 0;
        const std::int32_t handle = self.Inner().QAPIExtOpenCard(self.Inner().context, type, number);
        if (handle != 0) self.slots_[handle] = number;
        return handle;
    }
    static void Close(void* context, std::int32_t handle) {
        TTellingCards& self = Of(context);
        // The result is dropped on purpose: a failing close still reaches the inner driver, so the
        // card is released while LastOutcome reports the failure.
        self.Fails(TDriverCall::TKind::CloseCard);
        self.Inner().QAPIExtCloseCard(self.Inner().context, handle);
    }
    static void Special(void* context, std::int32_t handle, std::int32_t job, std::int32_t p1, std::int32_t p2) {
        TTellingCards& self = Of(context);
        // Counted before the failure check, so a refused job counts too.
        ++self.direction_jobs_;
        if (!self.Fails(TDriverCall::TKind::Special)) self.Inner().QAPIExtSpecial(self.Inner().context, handle, job, p1, p2);
    }
    static std::uint32_t Read(void* context, std::int32_t handle, std::int32_t channel, std::int32_t mode) {
        TTellingCards& self = Of(context);
        if (self.Fails(TDriverCall::TKind::ReadDI32)) return 0;
        return self.Inner().QAPIExtReadDI32(self.Inner().context, handle, channel, mode);
    }
    static void Write(void* context, std::int32_t handle, std::int32_t channel, std::uint32_t word, std::int32_t mode) {
        TTellingCards& self = Of(context);
        if (!self.Fails(TDriverCall::TKind::WriteDO32)) self.Inner().QAPIExtWriteDO32(self.Inner().context, handle, channel, word, mode);
    }
    static std::int32_t LastOutcome(void* context, char* reason, std::int32_t size) {
        TTellingCards& self = Of(context);
        if (self.last_ != self.failing_) return QLIB_CALL_DONE;
        // Cuts a long reason to size - 1 characters and ends it with a null.
        std::snprintf(reason, static_cast<std::size_t>(size), "%s", self.reason_.c_str());
        return self.outcome_;
    }
    static std::int32_t Direction(void* context, std::int32_t handle) {
        TTellingCards& self = Of(context);
        const auto slot = self.slots_.find(handle);
        if (slot == self.slots_.end()) return -1;
        return self.cards_.card(slot->second).Output ? QLIB_DIRECTION_OUTPUT : QLIB_DIRECTION_INPUT;
    }

    TSimulatedCards& cards_;
    TDriverCall::TKind failing_;
    std::int32_t outcome_;
    std::string reason_;
    TDriverCall::TKind last_ = TDriverCall::TKind::CloseCard;
    // Maps the handle of each successful open to the number it was opened with, by which Direction
    // finds the card.
    std::map<std::int32_t, int> slots_;
    int direction_jobs_ = 0;
    TQLibDriver driver_{};
};

}  // namespace zoda::cli
