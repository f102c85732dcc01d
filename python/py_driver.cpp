#include "python/py_driver.h"

#include <cstdlib>

#include <pybind11/pybind11.h>

#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>

#include "controller/driver.h"
#include "controller/driver_adapter.h"
#include "python/py_values.h"

namespace zoda::python {

// The maker's library may block on USB transfers, and it expects one call at a time: each
// call releases the GIL, so other Python threads run meanwhile, and holds a lock shared by
// every binding of the process.
class TPyBinding::TReleasingLibrary {
public:
    explicit TReleasingLibrary(const TQLibDriver& library) : library_(library), table_(MakeDriverTable(*this)) {}
    const TQLibDriver& Table() const { return table_; }

    int32_t OpenCard(int32_t card_type, int32_t card_no) {
        return Call([&] { return library_.QAPIExtOpenCard(library_.context, card_type, card_no); });
    }
    void CloseCard(int32_t handle) {
        Call([&] { library_.QAPIExtCloseCard(library_.context, handle); });
    }
    void Special(int32_t handle, int32_t job, int32_t parameter1, int32_t parameter2) {
        Call([&] { library_.QAPIExtSpecial(library_.context, handle, job, parameter1, parameter2); });
    }
    uint32_t ReadDI32(int32_t handle, int32_t channel, int32_t mode) {
        return Call([&] { return library_.QAPIExtReadDI32(library_.context, handle, channel, mode); });
    }
    void WriteDO32(int32_t handle, int32_t channel, uint32_t value, int32_t mode) {
        Call([&] { library_.QAPIExtWriteDO32(library_.context, handle, channel, value, mode); });
    }

private:
    static std::mutex& LibraryLock() {
        static std::mutex lock;
        return lock;
    }

    template <class F>
    static auto Call(F&& call) -> decltype(call()) {
        // The GIL goes first and comes back last, so no thread waits for the lock holding it.
        std::optional<py::gil_scoped_release> unlocked;
        if (PyGILState_Check()) unlocked.emplace();
        const std::lock_guard<std::mutex> one_at_a_time(LibraryLock());
        return call();
    }

    const TQLibDriver& library_;
    TQLibDriver table_;
};

namespace {

// The first line says which driver serves: news, unless a library was there but unusable.
// Any further line is a complaint about the settings.
void LogDiagnostics(const TDriverBinding& binding) {
    const py::object logger = py::module_::import("logging").attr("getLogger")("zoda_ttl24");
    const bool library_unusable = binding.LibraryStatus() == TLibraryStatus::Refused ||
                                  binding.LibraryStatus() == TLibraryStatus::UnsafeSearchPath;
    bool first = true;
    for (const std::string& line : binding.Diagnostics()) {
        logger.attr(first && !library_unusable ? "info" : "warning")("%s", line);
        first = false;
    }
}

}  // namespace

std::shared_ptr<TPyBinding> TPyBinding::Bind(TDriverSettings settings) {
    settings.Program = "zoda_ttl24";
    if (const char* library_path = std::getenv("LD_LIBRARY_PATH"); library_path != nullptr) {
        settings.LibrarySearchPath = library_path;
    }
    // The diagnostics are kept (Diagnostics()) and logged below; the trace, written during
    // driver calls that may run without the GIL, goes to stderr, which outlives every binding.
    std::ostringstream notes;
    std::unique_ptr<TDriverBinding> binding = TDriverBinding::Bind(settings, settings.Trace ? std::cerr : notes);
    LogDiagnostics(*binding);
    return std::shared_ptr<TPyBinding>(new TPyBinding(std::move(binding)));
}

TPyBinding::TPyBinding(std::unique_ptr<TDriverBinding> binding) : binding_(std::move(binding)) {
    if (binding_->Simulation() == nullptr) library_ = std::make_unique<TReleasingLibrary>(binding_->Driver());
}

TPyBinding::~TPyBinding() = default;

const TQLibDriver& TPyBinding::Table() const { return library_ ? library_->Table() : binding_->Driver(); }

TPySimulation::TPySimulation(const std::string& cards, bool trace) {
    // The drivers' own parser decides; its wording speaks of the environment, so say it anew.
    std::ostringstream problems;
    ParseSimulatedCards(cards.c_str(), problems);
    if (!problems.str().empty()) {
        throw py::value_error("Simulation(): cards " + py::repr(py::str(cards)).cast<std::string>() +
                              " not understood; expected card numbers 1 to 8 such as \"2,6\", or \"all\" or \"none\"");
    }
    TDriverSettings settings;
    settings.SimulatedCards = cards;
    settings.Trace = trace;
    binding_ = TPyBinding::Bind(settings);
}

}  // namespace zoda::python
