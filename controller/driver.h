#pragma once

#include "controller/controller_export.h"
#include "controller/qlib.h"

namespace zoda {

// The driver that controllers created from now on call. Never null: until one is bound, a
// driver without cards answers (every open fails, every other call does nothing).
ZODA_CONTROLLER_EXPORT const TQLibDriver& CurrentDriver();
// The driver without cards.
ZODA_CONTROLLER_EXPORT const TQLibDriver& NoCardsDriver();
// Binds `driver` (nullptr: the driver without cards) and returns the one it replaces. The
// table must outlive every controller created while it is bound.
ZODA_CONTROLLER_EXPORT const TQLibDriver* SetCurrentDriver(const TQLibDriver* driver);

}  // namespace zoda
