#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "controller/driver_decorator.h"
#include "controller/qlib.h"

namespace zoda::python {

namespace py = pybind11;

// Wraps every call into the maker's library, which may block on USB transfers and expects one
// call at a time, so that a Python script stays in charge:
// - the call runs on a helper thread while the calling thread waits without the GIL, so other
//   Python threads run meanwhile; one call into the library runs at a time in the process;
// - while it waits, the calling thread runs the signal handlers every kSignalIntervalMs; the
//   first Ctrl+C (any exception of a handler) is kept until the call returns and then raised
//   (ProcessMessages or the end of the script's operation raises it), the second one gives up
//   on the call: the helper thread is left behind in the library, the exception propagates
//   (the controller is closed on its way out), and from then on the library is not called
//   again in this process (its calls raise TDriverError, its closes are skipped);
// - a call that has not returned after kHangWarningMs is named in a warning of the logger
//   "zoda_ttl24".
// A close call never raises (controllers close cards in their destructor): what it would raise
// is kept for the end of the script's operation.
class TLibraryGuard {
public:
    static constexpr unsigned kSignalIntervalMs = 50;
    static constexpr unsigned kHangWarningMs = 2000;

    // `inner` is the library's table (copied; its context must outlive the process once a call
    // was given up on, so the binding of a library is never unloaded then).
    explicit TLibraryGuard(const TQLibDriver& inner) : inner_(inner) {}

    template <class Forward>
    auto Around(const TDriverCall& call, Forward&& forward) -> decltype(forward()) {
        using TResult = decltype(forward());
        if (PyGILState_Check()) return static_cast<TResult>(Guarded(call));
        // No Python to answer to (a call made while the thread is outside the GIL): as long as
        // the library takes, one call at a time.
        const TTurn turn = TakeTurn(call);
        if (!turn.Owned()) return TResult();
        return forward();
    }

private:
    // The library's one call at a time, held while it lives.
    class TTurn {
    public:
        explicit TTurn(bool owned) : owned_(owned) {}
        TTurn(TTurn&& other) noexcept : owned_(std::exchange(other.owned_, false)) {}
        TTurn& operator=(TTurn&&) = delete;
        ~TTurn();
        bool Owned() const { return owned_; }

    private:
        bool owned_;
    };
    // Waits for the library's turn. Not owned when a call was given up on (before or during the
    // wait) and `call` is a close, which is then skipped; other calls raise TDriverError then.
    static TTurn TakeTurn(const TDriverCall& call);
    std::int64_t Guarded(const TDriverCall& call);

    TQLibDriver inner_;
};

// The library call this process gave up on ("the driver call QAPIExtOpenCard(92, 0)"), if any: the library is
// not called again, and a new controller on it is refused.
std::optional<std::string> HungLibraryCall();

// Raises the DriverError of a library call after HungLibraryCall() gave `hung`.
[[noreturn]] void RaiseLibraryHung(const std::string& hung);

// What a call into the library was, in the words every host uses (DescribeDriverCall): "the
// driver call QAPIExtOpenCard(92, 0)".
std::string DescribeCall(const TDriverCall& call);

}  // namespace zoda::python
