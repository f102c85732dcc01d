#pragma once

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "controller/vantrel.h"

namespace zoda::testing {

// One controller in storage of its own that is filled with a pattern once the controller is
// destroyed, so an operation that goes on using it afterwards shows up without a sanitizer: a
// write leaves a changed byte, a read of a pointer member crashes. The controller has no
// owner (an owner would delete it).
class GuardedController {
public:
    explicit GuardedController(const TQLibDriver& driver) : controller_(new (storage_) TVantrel(nullptr, driver)) {}
    ~GuardedController() { Destroy(); }
    GuardedController(const GuardedController&) = delete;
    GuardedController& operator=(const GuardedController&) = delete;

    // The controller; still valid while its destructor runs, nullptr after it.
    TVantrel* get() const { return controller_; }
    TVantrel* operator->() const { return controller_; }
    bool Destroyed() const { return controller_ == nullptr; }

    // Destroys the controller; a call from inside its own destructor does nothing, as a
    // unique_ptr's reset would.
    void Destroy() {
        if (controller_ == nullptr || destroying_) return;
        destroying_ = true;
        controller_->~TVantrel();
        controller_ = nullptr;
        std::memset(storage_, kPoison, sizeof storage_);
    }

    // Whether nothing has written into the storage since the controller was destroyed.
    bool PoisonIntact() const {
        return std::all_of(std::begin(storage_), std::end(storage_), [](unsigned char b) { return b == kPoison; });
    }

private:
    static constexpr unsigned char kPoison = 0xA5;
    alignas(TVantrel) unsigned char storage_[sizeof(TVantrel)];
    TVantrel* controller_;
    bool destroying_ = false;
};

}  // namespace zoda::testing
