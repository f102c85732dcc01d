#pragma once

#include "controller/qlib.h"

namespace zoda {

// The driver that controllers created from now on call. Never null: until one is bound, a
// driver without cards answers (every open fails, every other call does nothing).
const TQLibDriver& CurrentDriver();
// The driver without cards.
const TQLibDriver& NoCardsDriver();
// Binds `driver` (nullptr: the driver without cards) and returns the one it replaces. The
// table must outlive every controller created while it is bound.
const TQLibDriver* SetCurrentDriver(const TQLibDriver* driver);

}  // namespace zoda
