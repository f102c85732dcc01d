#include "python/py_driver.h"

#include <pybind11/pybind11.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "python/py_values.h"

namespace zoda::python {

std::shared_ptr<TPyBinding> TPyBinding::Bind(TDriverSettings settings) {
    settings.Program = "zoda_ttl24";
    // The module asks for the simulated cards by name or not at all: a missing or refused
    // library is an error (raised by the Controller), never a quiet simulation.
    settings.SimulateWithoutLibrary = false;
    if (const char* search_path = std::getenv("LD_LIBRARY_PATH"); search_path != nullptr) {
        settings.LibrarySearchPath = search_path;
    }
    // The trace is written during driver calls that may run without the GIL, so to stderr,
    // which outlives every binding.
    std::ostringstream unused;
    std::unique_ptr<TDriverBinding> binding = TDriverBinding::Bind(settings, settings.Trace ? std::cerr : unused);
    return std::shared_ptr<TPyBinding>(new TPyBinding(std::move(binding)));
}

TPyBinding::TPyBinding(std::unique_ptr<TDriverBinding> binding)
    : binding_(std::move(binding)), diagnostics_(binding_->Diagnostics()) {
    if (binding_->Report().Serving == TBindingReport::TServing::Library) {
        guard_ = std::make_unique<TLibraryGuard>(binding_->Driver());
        library_ = std::make_unique<TDriverDecorator<TLibraryGuard>>(binding_->Driver(), *guard_);
    }
}

TPyBinding::~TPyBinding() {
    // A call given up on still runs in the library: it must stay loaded.
    if (library_ && HungLibraryCall()) {
        (void)library_.release();
        (void)guard_.release();
        (void)binding_.release();
    }
}

const TQLibDriver& TPyBinding::Table() const { return library_ ? library_->Driver() : binding_->Driver(); }

void TPyBinding::LogDiagnostics() const {
    const py::object logger = py::module_::import("logging").attr("getLogger")("zoda_ttl24");
    bool first = true;
    for (const std::string& line : diagnostics_) {
        logger.attr(first ? "info" : "warning")("%s", line);
        first = false;
    }
}

TPySimulation::TPySimulation(const std::string& cards, bool trace, const std::string& chosen_by) {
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
    // Named as the script asked for them, not as the environment variable the binding's own
    // line would name.
    binding_->SetDiagnostics({"zoda_ttl24: " + chosen_by + ": working on simulated cards (" +
                              AnsweringCards(binding_->Report().Answering) + ")"});
    binding_->LogDiagnostics();
}

}  // namespace zoda::python
