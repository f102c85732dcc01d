#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "controller/qlib.h"
#include "drivers/qlib_loader.h"
#include "drivers/simulated_cards.h"

namespace zoda {

// What a host program asks of the binding. Hosts fill it from their own settings (the
// environment, command-line options); the binding reads nothing itself.
struct TDriverSettings {
    // Which simulated cards answer ("2,6", "all", "none"). When set, the simulated cards serve
    // even where the maker's library is installed.
    std::optional<std::string> SimulatedCards;
    // Log every driver call on the binding's error stream.
    bool Trace = false;
    // The maker's library, looked up by the dynamic loader's standard search.
    std::string LibraryName = "libqlib32.so";

    // The settings of the environment variables ZODA_SIM_CARDS and ZODA_TRACE, given their
    // values (nullptr when unset).
    static TDriverSettings FromEnvironment(const char* sim_cards, const char* trace);
};

// What the binding found of the maker's library.
enum class TLibraryStatus {
    NotTried,  // the simulated cards were asked for
    NotFound,  // the loader's search found no library of that name
    Refused,   // found, but it could not be loaded or lacks calls
    Loaded,
};

// What the program talks to: the maker's library when one is installed and complete,
// otherwise the built-in simulated cards. Binds its driver as the current one for controllers
// created while it lives, and restores the previous one when destroyed.
class TDriverBinding {
public:
    // Chooses and binds the driver; every diagnostic line also goes to `errors`.
    static std::unique_ptr<TDriverBinding> Bind(const TDriverSettings& settings, std::ostream& errors);
    ~TDriverBinding();
    TDriverBinding(const TDriverBinding&) = delete;
    TDriverBinding& operator=(const TDriverBinding&) = delete;

    // nullptr when the maker's library is in use.
    TSimulatedCards* Simulation() { return simulation_.get(); }
    // The table controllers call (the traced one when tracing is on).
    const TQLibDriver& Driver() const;
    TLibraryStatus LibraryStatus() const { return status_; }
    // What the binding found and chose, one line each, as written to the error stream.
    const std::vector<std::string>& Diagnostics() const { return diagnostics_; }

private:
    TDriverBinding() = default;
    void Note(std::ostream& errors, const std::string& line);

    std::unique_ptr<TQLibLibrary> library_;
    std::unique_ptr<TSimulatedCards> simulation_;
    TLibraryStatus status_ = TLibraryStatus::NotTried;
    std::vector<std::string> diagnostics_;
    const TQLibDriver* previous_ = nullptr;
};

}  // namespace zoda
