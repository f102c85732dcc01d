#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controller/driver_decorator.h"
#include "controller/qlib.h"
#include "drivers/driver_binding.h"
#include "python/py_library_guard.h"

namespace zoda::python {

// One driver binding of the module, shared by a Simulation and every Controller on it; each
// controller is made on Table() and the binding outlives it.
class TPyBinding {
public:
    // Binds as `settings` ask (the trace, with settings.Trace, goes to stderr); the diagnostics
    // are the binding's own (DescribeBinding) until SetDiagnostics.
    static std::shared_ptr<TPyBinding> Bind(TDriverSettings settings);
    ~TPyBinding();
    TPyBinding(const TPyBinding&) = delete;
    TPyBinding& operator=(const TPyBinding&) = delete;

    // The table controllers call: the maker's library behind the guard that releases the GIL,
    // lets one call into the library at a time and answers Ctrl+C (TLibraryGuard); the simulated
    // cards directly (they answer at once and are thread-safe themselves).
    const TQLibDriver& Table() const;
    // nullptr unless the simulated cards serve.
    TSimulatedCards* Simulation() const { return binding_->Simulation(); }
    const TBindingReport& Report() const { return binding_->Report(); }
    // What the binding found and chose, one line each, as the module says it.
    const std::vector<std::string>& Diagnostics() const { return diagnostics_; }
    void SetDiagnostics(std::vector<std::string> lines) { diagnostics_ = std::move(lines); }
    // Writes the diagnostics to the logger "zoda_ttl24": the line saying which driver serves at
    // INFO, complaints at WARNING.
    void LogDiagnostics() const;

private:
    explicit TPyBinding(std::unique_ptr<TDriverBinding> binding);

    std::unique_ptr<TDriverBinding> binding_;
    std::unique_ptr<TLibraryGuard> guard_;
    std::unique_ptr<TDriverDecorator<TLibraryGuard>> library_;
    std::vector<std::string> diagnostics_;
};

// The simulated cards of one binding, as a script's Simulation object sees them.
class TPySimulation {
public:
    // `cards` chooses which cards answer ("2,6", "all", "none"); a bad choice raises ValueError.
    // `chosen_by` names, in the diagnostics, what asked for them ("Simulation(\"2,6\")").
    TPySimulation(const std::string& cards, bool trace, const std::string& chosen_by);
    explicit TPySimulation(std::shared_ptr<TPyBinding> binding) : binding_(std::move(binding)) {}

    const std::shared_ptr<TPyBinding>& Binding() const { return binding_; }
    TSimulatedCards& Cards() const { return *binding_->Simulation(); }

private:
    std::shared_ptr<TPyBinding> binding_;
};

}  // namespace zoda::python
