#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controller/qlib.h"
#include "drivers/driver_binding.h"

namespace zoda::python {

// One driver binding of the module, shared by a Simulation and every Controller on it.
//
// The controller takes its driver from the current driver at construction, and a binding makes
// its own table the current one until it ends. Scripts make several bindings and drop them in
// any order, so the module keeps no driver bound between constructions: each binding is
// unbound again as soon as it is made (and so restores none when it ends), and a controller is
// constructed with its own binding's table bound for just that moment (ConstructOn).
class TPyBinding {
public:
    // Binds as `settings` ask; the binding's diagnostics go to Python's logging, its trace (with
    // settings.Trace) to stderr.
    static std::shared_ptr<TPyBinding> Bind(TDriverSettings settings);
    ~TPyBinding();
    TPyBinding(const TPyBinding&) = delete;
    TPyBinding& operator=(const TPyBinding&) = delete;

    // The table controllers call: the maker's library behind a wrapper that releases the GIL
    // and lets one call into the library at a time; the simulated cards directly (they answer
    // at once and are thread-safe themselves).
    const TQLibDriver& Table() const;
    // nullptr when the maker's library is in use.
    TSimulatedCards* Simulation() const { return binding_->Simulation(); }
    TLibraryStatus LibraryStatus() const { return binding_->LibraryStatus(); }
    const std::vector<std::string>& Diagnostics() const { return binding_->Diagnostics(); }

private:
    class TReleasingLibrary;
    explicit TPyBinding(std::unique_ptr<TDriverBinding> binding);

    std::unique_ptr<TDriverBinding> binding_;
    std::unique_ptr<TReleasingLibrary> library_;
};

// The simulated cards of one binding, as a script's Simulation object sees them.
class TPySimulation {
public:
    // `cards` chooses which cards answer ("2,6", "all", "none"); a bad choice raises ValueError.
    TPySimulation(const std::string& cards, bool trace);
    explicit TPySimulation(std::shared_ptr<TPyBinding> binding) : binding_(std::move(binding)) {}

    const std::shared_ptr<TPyBinding>& Binding() const { return binding_; }
    TSimulatedCards& Cards() const { return *binding_->Simulation(); }

private:
    std::shared_ptr<TPyBinding> binding_;
};

}  // namespace zoda::python
