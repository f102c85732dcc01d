#include "python/py_library_guard.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

#include "controller/driver_call_text.h"
#include "python/python_application.h"
#include "python/py_values.h"

namespace zoda::python {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// One library per process, so one turn and one record of a call given up on. Never destroyed:
// a helper thread left in the library may still hold the turn when the process ends.
struct TLibraryState {
    std::mutex Mutex;
    std::condition_variable Changed;  // the turn freed, or a call given up on
    bool Busy = false;                // a call has the turn
    std::optional<std::string> Hung;
};

TLibraryState& Library() {
    static TLibraryState* const state = new TLibraryState;
    return *state;
}

std::optional<std::string> Hung() {
    TLibraryState& library = Library();
    const std::lock_guard<std::mutex> lock(library.Mutex);
    return library.Hung;
}

// One call on its helper thread and what the waiting thread learns of it. Shared, since the
// helper may outlive the wait.
struct TPendingCall {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Done = false;
    bool Called = false;  // false: given up on while waiting for the library
    std::int64_t Result = 0;
};

// Python code run while a call waits may meet the signal meant for the wait: a KeyboardInterrupt
// raised inside logging is handed back to the wait's own check instead of escaping from here.
void Warn(const std::string& text) {
    try {
        py::module_::import("logging").attr("getLogger")("zoda_ttl24").attr("warning")("%s", text);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_KeyboardInterrupt)) throw;
        PyErr_SetInterrupt();
    }
}

}  // namespace

std::string DescribeCall(const TDriverCall& call) {
    char text[112];
    DescribeDriverCall(call, text, sizeof text);
    return text;
}

std::optional<std::string> HungLibraryCall() { return Hung(); }

void RaiseLibraryHung(const std::string& hung) {
    throw TDriverError("the card library has not returned from " + hung +
                       ", which Ctrl+C gave up on; it is not called again in this process (a new process can use it)");
}

TLibraryGuard::TTurn::~TTurn() {
    if (!owned_) return;
    TLibraryState& library = Library();
    const std::lock_guard<std::mutex> lock(library.Mutex);
    library.Busy = false;
    library.Changed.notify_all();
}

TLibraryGuard::TTurn TLibraryGuard::TakeTurn(const TDriverCall& call) {
    TLibraryState& library = Library();
    std::unique_lock<std::mutex> lock(library.Mutex);
    // A call given up on keeps the turn for ever, so its record ends this wait too.
    library.Changed.wait(lock, [&] { return !library.Busy || library.Hung; });
    if (library.Hung) {
        if (call.Kind == TDriverCall::TKind::CloseCard) return TTurn(false);
        const std::string hung = *library.Hung;
        lock.unlock();
        RaiseLibraryHung(hung);
    }
    library.Busy = true;
    return TTurn(true);
}

std::int64_t TLibraryGuard::Guarded(const TDriverCall& call) {
    if (const auto hung = Hung()) {
        if (call.Kind == TDriverCall::TKind::CloseCard) return 0;
        RaiseLibraryHung(*hung);
    }
    auto pending = std::make_shared<TPendingCall>();
    {
        const py::gil_scoped_release unlocked;
        // The helper holds copies only: it may return long after this wait has given up.
        std::thread([pending, driver = inner_, call] {
            std::int64_t result = 0;
            bool called = false;
            try {
                const TTurn turn = TakeTurn(call);
                if (turn.Owned()) {
                    result = ForwardDriverCall(driver, call);
                    called = true;
                }
            } catch (const TDriverError&) {
                // Given up on while this call waited for the lock: the waiter says so.
            }
            const std::lock_guard<std::mutex> lock(pending->Mutex);
            pending->Done = true;
            pending->Called = called;
            pending->Result = result;
            pending->Changed.notify_all();
        }).detach();
    }

    const auto began = steady_clock::now();
    bool warned = false;
    int interrupts = 0;
    for (;;) {
        {
            const py::gil_scoped_release unlocked;
            std::unique_lock<std::mutex> lock(pending->Mutex);
            pending->Changed.wait_for(lock, milliseconds(kSignalIntervalMs), [&] { return pending->Done; });
            if (pending->Done) break;
        }
        if (const auto hung = Hung()) {
            // Another thread gave up on a call while this one waited behind it.
            if (call.Kind == TDriverCall::TKind::CloseCard) return 0;
            RaiseLibraryHung(*hung);
        }
        if (!warned && steady_clock::now() - began >= milliseconds(kHangWarningMs)) {
            warned = true;
            Warn("the card library has not returned from " + DescribeCall(call) + " for " +
                 std::to_string(kHangWarningMs / 1000) + " s; Ctrl+C twice gives up on it");
        }
        if (PyErr_CheckSignals() == 0) continue;
        if (++interrupts == 1) {
            // Asked to stop: the call may still return, and leaves the controller sound if it
            // does; the exception waits for that.
            KeepPendingInterrupt();
            Warn("interrupted while the card library runs " + DescribeCall(call) +
                 "; waiting for it to return (Ctrl+C again gives up on it)");
            continue;
        }
        // Asked twice: the call stays behind on its thread, holding the library.
        {
            TLibraryState& library = Library();
            const std::lock_guard<std::mutex> lock(library.Mutex);
            library.Hung = DescribeCall(call);
            library.Changed.notify_all();
        }
        DropPendingInterrupt();
        py::error_already_set interrupt;  // taken out, so that logging runs
        Warn("gave up on " + DescribeCall(call) + "; the card library is not called again in this process");
        if (call.Kind == TDriverCall::TKind::CloseCard) {
            interrupt.restore();
            KeepPendingInterrupt();
            return 0;
        }
        throw interrupt;
    }
    const std::lock_guard<std::mutex> lock(pending->Mutex);
    if (!pending->Called) {
        if (call.Kind == TDriverCall::TKind::CloseCard) return 0;
        RaiseLibraryHung(Hung().value_or(DescribeCall(call)));
    }
    return pending->Result;
}

}  // namespace zoda::python
