#pragma once

#include <concepts>
#include <cstdint>

#include "controller/qlib.h"

namespace zoda {

// Makes the driver table of an object that offers the five calls as member functions:
//   int32_t  OpenCard(int32_t card_type, int32_t card_no);
//   void     CloseCard(int32_t handle);
//   void     Special(int32_t handle, int32_t job, int32_t parameter1, int32_t parameter2);
//   uint32_t ReadDI32(int32_t handle, int32_t channel, int32_t mode);
//   void     WriteDO32(int32_t handle, int32_t channel, uint32_t value, int32_t mode);
// and, where it can tell that a handle's card is gone, the outcome of its last call, or a card's
// direction,
//   bool     HandleLost(int32_t handle);
//   int32_t  LastCallOutcome(char* reason, int32_t size);
//   int32_t  HandleDirection(int32_t handle);
//   bool     HandleWord(int32_t handle, uint32_t* word);
// The table points at `object`, which must outlive every use of it.
template <class Driver>
constexpr auto HandleLostCall() -> int32_t (*)(void*, int32_t) {
    if constexpr (requires(Driver& d, int32_t h) { { d.HandleLost(h) } -> std::convertible_to<bool>; }) {
        return [](void* c, int32_t handle) -> int32_t { return static_cast<Driver*>(c)->HandleLost(handle) ? 1 : 0; };
    } else {
        return nullptr;
    }
}

template <class Driver>
constexpr auto LastCallOutcomeCall() -> int32_t (*)(void*, char*, int32_t) {
    if constexpr (requires(Driver& d, char* r, int32_t n) { { d.LastCallOutcome(r, n) } -> std::convertible_to<int32_t>; }) {
        return [](void* c, char* reason, int32_t size) -> int32_t {
            return static_cast<Driver*>(c)->LastCallOutcome(reason, size);
        };
    } else {
        return nullptr;
    }
}

template <class Driver>
constexpr auto HandleDirectionCall() -> int32_t (*)(void*, int32_t) {
    if constexpr (requires(Driver& d, int32_t h) { { d.HandleDirection(h) } -> std::convertible_to<int32_t>; }) {
        return [](void* c, int32_t handle) -> int32_t { return static_cast<Driver*>(c)->HandleDirection(handle); };
    } else {
        return nullptr;
    }
}

template <class Driver>
constexpr auto HandleWordCall() -> int32_t (*)(void*, int32_t, uint32_t*) {
    if constexpr (requires(Driver& d, int32_t h, uint32_t* w) { { d.HandleWord(h, w) } -> std::convertible_to<bool>; }) {
        return [](void* c, int32_t handle, uint32_t* word) -> int32_t {
            return static_cast<Driver*>(c)->HandleWord(handle, word) ? 1 : 0;
        };
    } else {
        return nullptr;
    }
}

template <class Driver>
TQLibDriver MakeDriverTable(Driver& object) {
    return TQLibDriver{
        .context = &object,
        .QAPIExtOpenCard = [](void* c, int32_t card_type, int32_t card_no) -> int32_t {
            return static_cast<Driver*>(c)->OpenCard(card_type, card_no);
        },
        .QAPIExtCloseCard = [](void* c, int32_t handle) { static_cast<Driver*>(c)->CloseCard(handle); },
        .QAPIExtSpecial = [](void* c, int32_t handle, int32_t job, int32_t parameter1, int32_t parameter2) {
            static_cast<Driver*>(c)->Special(handle, job, parameter1, parameter2);
        },
        .QAPIExtReadDI32 = [](void* c, int32_t handle, int32_t channel, int32_t mode) -> uint32_t {
            return static_cast<Driver*>(c)->ReadDI32(handle, channel, mode);
        },
        .QAPIExtWriteDO32 = [](void* c, int32_t handle, int32_t channel, uint32_t value, int32_t mode) {
            static_cast<Driver*>(c)->WriteDO32(handle, channel, value, mode);
        },
        .HandleLost = HandleLostCall<Driver>(),
        .LastCallOutcome = LastCallOutcomeCall<Driver>(),
        .HandleDirection = HandleDirectionCall<Driver>(),
        .HandleWord = HandleWordCall<Driver>(),
    };
}

}  // namespace zoda
