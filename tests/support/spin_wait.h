#pragma once

#include <chrono>
#include <thread>

namespace zoda::testing {

// How long a test waits for another thread to reach a point: far longer than any wait of the
// code under test, far shorter than the test's timeout, so that a wait that never ends fails
// its test with a message instead of being killed without one.
inline constexpr std::chrono::seconds kSpinDeadline{10};

// Yields until `done()` holds; false when `limit` passed first.
template <class Done>
bool SpinUntil(Done done, std::chrono::steady_clock::duration limit = kSpinDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace zoda::testing
