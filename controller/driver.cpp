/*
 * Keeps the one current driver and a built-in table that answers when none is set, so callers of
 * CurrentDriver get a usable reference either way. It also names driver calls.
 */
#include "driver.h"

#include "driver_decorator.h"

namespace zoda {
namespace {

// Opening returns 0, which CurrentCardState takes as no handle, so no card ever opens through this
// table. The required calls do nothing or return 0; the optional ones are null, so they must be
// tested before use.
const TQLibDriver kNoCards{
    .context = nullptr,
    .QAPIExtOpenCard = [](void*, int32_t, int32_t) -> int32_t { return 0; },
    .QAPIExtCloseCard = [](void*, int32_t) {},
    .QAPIExtSpecial = [](void*, int32_t, int32_t, int32_t, int32_t) {},
    .QAPIExtReadDI32 = [](void*, int32_t, int32_t, int32_t) -> uint32_t { return 0; },
    .QAPIExtWriteDO32 = [](void*, int32_t, int32_t, uint32_t, int32_t) {},
    .HandleLost = nullptr,
    .LastCallOutcome = nullptr,
    .HandleDirection = nullptr,
    .HandleWord = nullptr,
};

// Not owned: a driver set here must outlive its time as the current one.
const TQLibDriver* g_driver = nullptr;

}  // namespace

const TQLibDriver& CurrentDriver() { return g_driver != nullptr ? *g_driver : kNoCards; }

const TQLibDriver& NoCardsDriver() { return kNoCards; }

// Returns the raw pointer, null if none was set, so a caller can pass it back later to restore the
// earlier state exactly.
const TQLibDriver* SetCurrentDriver(const TQLibDriver* driver) {
    const TQLibDriver* previous = g_driver;
    g_driver = driver;
    return previous;
}

const char* DriverCallName(TDriverCall::TKind kind) {
    switch (kind) {
    case TDriverCall::TKind::OpenCard:
        return "QAPIExtOpenCard";
    case TDriverCall::TKind::CloseCard:
        return "QAPIExtCloseCard";
    case TDriverCall::TKind::Special:
        return "QAPIExtSpecial";
    case TDriverCall::TKind::ReadDI32:
        return "QAPIExtReadDI32";
    case TDriverCall::TKind::WriteDO32:
        return "QAPIExtWriteDO32";
    case TDriverCall::TKind::HandleLost:
        return "HandleLost";
    }
    return "?";
}

}  // namespace zoda
