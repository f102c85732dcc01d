#pragma once

#include "controller/driver.h"

namespace zoda::testing {

// Binds a driver for controllers created during its lifetime, then restores the previous one.
class ScopedDriver {
public:
    explicit ScopedDriver(const TQLibDriver& driver) : previous_(SetCurrentDriver(&driver)) {}
    ~ScopedDriver() { SetCurrentDriver(previous_); }
    ScopedDriver(const ScopedDriver&) = delete;
    ScopedDriver& operator=(const ScopedDriver&) = delete;

private:
    const TQLibDriver* previous_;
};

}  // namespace zoda::testing
