#include "driver.h"

namespace zoda {
namespace {

const TQLibDriver kNoCards{
    .context = nullptr,
    .QAPIExtOpenCard = [](void*, int32_t, int32_t) -> int32_t { return 0; },
    .QAPIExtCloseCard = [](void*, int32_t) {},
    .QAPIExtSpecial = [](void*, int32_t, int32_t, int32_t, int32_t) {},
    .QAPIExtReadDI32 = [](void*, int32_t, int32_t, int32_t) -> uint32_t { return 0; },
    .QAPIExtWriteDO32 = [](void*, int32_t, int32_t, uint32_t, int32_t) {},
};

const TQLibDriver* g_driver = nullptr;

}  // namespace

const TQLibDriver& CurrentDriver() { return g_driver != nullptr ? *g_driver : kNoCards; }

const TQLibDriver& NoCardsDriver() { return kNoCards; }

const TQLibDriver* SetCurrentDriver(const TQLibDriver* driver) {
    const TQLibDriver* previous = g_driver;
    g_driver = driver;
    return previous;
}

}  // namespace zoda
