#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "controller/qlib.h"
#include "drivers/qlib_loader.h"
#include "drivers/simulated_cards.h"
#include "drivers/tracing_driver.h"

namespace zoda {

// What a host program asks of the binding. Hosts fill it from their own settings (the
// environment, command-line options); the binding reads nothing itself.
struct TDriverSettings {
    // Which simulated cards answer ("2,6", "all", "none"). When set (to anything, even ""), the
    // simulated cards serve even where the maker's library is installed.
    std::optional<std::string> SimulatedCards;
    // Log every driver call on the binding's error stream (see TTracingDriver).
    bool Trace = false;
    // The maker's library, looked up by the dynamic loader's standard search.
    std::string LibraryName = "libqlib32.so";
    // Starts every diagnostic line, as programs start their messages on stderr.
    std::string Program = "vantrel";
    // What set SimulatedCards, as the diagnostic line names it (an option such as "--sim").
    std::string SimulatedCardsSource = "ZODA_SIM_CARDS";
    // Whether the simulated cards stand in for a library that is found but refused. A host
    // that gives up instead (the command-line tool) gets the driver without cards, and the
    // diagnostic line promises no simulation.
    bool SimulateWhenRefused = true;

    // The settings of the environment variables ZODA_SIM_CARDS and ZODA_TRACE, given their
    // values (nullptr when unset).
    static TDriverSettings FromEnvironment(const char* sim_cards, const char* trace);
};

// What the binding found of the maker's library.
enum class TLibraryStatus {
    NotTried,  // the simulated cards were asked for
    NotFound,  // the loader's search found no library of that name
    Refused,   // found, but it could not be loaded or lacks calls (or its name was not a bare name)
    Loaded,
    UnsafeSearchPath,  // not looked for: the search would reach the current directory or a relative folder
};

// What the program talks to: the maker's library when one is installed and complete,
// otherwise the built-in simulated cards. Binds its driver as the current one for controllers
// created while it lives, and restores the previous one when destroyed.
class TDriverBinding {
public:
    // Chooses and binds the driver. Every diagnostic line also goes to `errors`, and with
    // settings.Trace the trace lines too, so `errors` must then outlive the binding.
    static std::unique_ptr<TDriverBinding> Bind(const TDriverSettings& settings, std::ostream& errors);
    ~TDriverBinding();
    TDriverBinding(const TDriverBinding&) = delete;
    TDriverBinding& operator=(const TDriverBinding&) = delete;

    // nullptr when the maker's library is in use, or no cards at all (a refused library that
    // the host gives up on, see SimulateWhenRefused).
    TSimulatedCards* Simulation() { return simulation_.get(); }
    // The table controllers call (the traced one when tracing is on).
    const TQLibDriver& Driver() const;
    TLibraryStatus LibraryStatus() const { return status_; }
    // What the binding found and chose, one line each, as written to the error stream (without
    // the line break). The first line says which driver serves:
    //   "<program>: card library <full path> loaded"
    //   "<program>: no card library <name> found by the loader's search (...); working on simulated cards"
    //   "<program>: card library <full path> found but not loadable: <loader's error>; working on simulated cards"
    //   "<program>: card library <full path> refused: it lacks <calls>; working on simulated cards"
    //   "<program>: LD_LIBRARY_PATH=\"...\" makes the loader search <where>; ... working on simulated cards"
    //   "<program>: ZODA_SIM_CARDS=\"...\" is set: working on simulated cards (<which> answer); ..."
    // A complaint about the simulated cards' setting may follow.
    const std::vector<std::string>& Diagnostics() const { return diagnostics_; }

private:
    TDriverBinding() = default;
    void Note(std::ostream& errors, const std::string& line);
    void BindLibrary(const TDriverSettings& settings, std::ostream& errors);
    void BindSimulation(const TDriverSettings& settings, std::ostream& errors);
    const TQLibDriver& UntracedDriver() const;

    std::unique_ptr<TQLibLibrary> library_;
    std::unique_ptr<TSimulatedCards> simulation_;
    std::unique_ptr<TTracingDriver> tracer_;
    TLibraryStatus status_ = TLibraryStatus::NotTried;
    std::vector<std::string> diagnostics_;
    const TQLibDriver* previous_ = nullptr;
};

}  // namespace zoda
