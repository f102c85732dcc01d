#pragma once

#include <array>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "controller/qlib.h"
#include "drivers/drivers_export.h"
#include "drivers/simulated_cards.h"

namespace zoda {

class TRemoteCards;
class TDriverBindingPrivate;

// What a host program asks of the binding. Hosts fill it from their own settings (the
// environment, command-line options); the binding reads nothing itself.
struct ZODA_DRIVERS_EXPORT TDriverSettings {
    // Which simulated cards answer ("2,6", "all", "none"). When set (to anything, even ""), the
    // simulated cards serve even where the maker's library is installed.
    std::optional<std::string> SimulatedCards;
    // Log every driver call on the binding's trace stream (see TTracingDriver).
    bool Trace = false;
    // The maker's library, looked up by the dynamic loader's standard search.
    std::string LibraryName = "libqlib32.so";
    // The library search path the program runs with (its LD_LIBRARY_PATH), nullopt when unset:
    // the loader is never asked to search the current directory or a relative folder.
    std::optional<std::string> LibrarySearchPath;
    // Starts every diagnostic line, as programs start their messages on stderr.
    std::string Program = "vantrel";
    // What set SimulatedCards, as the diagnostic line names it (an option such as "--sim").
    std::string SimulatedCardsSource = "ZODA_SIM_CARDS";
    // Whether the simulated cards stand in when the maker's library is missing, refused or not
    // looked for (an unsafe search path). The test window does, and shows that it does; the tools
    // for scripts and benches do not, since a pass on cards nobody asked for tested nothing:
    // they get the driver without cards and the report says why.
    bool SimulateWithoutLibrary = true;
    // Cards served over Modbus TCP by another program, "host[:port]" with the options of
    // ParseRemoteSettings (remote_cards.h); chosen before the rest. A text that is not understood
    // gives no cards, and the report says why: hosts that take it from their user check it with
    // ParseRemoteSettings first.
    std::optional<std::string> Remote;
    // How long a remote server may take to answer one request (a "timeout=" in Remote wins).
    unsigned RemoteTimeoutMs = 500;

    // The settings of the environment variables ZODA_SIM_CARDS and ZODA_TRACE, given their
    // values (nullptr when unset).
    static TDriverSettings FromEnvironment(const char* sim_cards, const char* trace);
};

// What the binding found of the maker's library.
enum class TLibraryStatus {
    NotTried,  // the simulated cards (or remote cards) were asked for
    NotFound,  // the loader's search found no library of that name
    Refused,   // found, but it could not be loaded or lacks calls (or its name was not a bare name)
    Loaded,
    UnsafeSearchPath,  // not looked for: the search would reach the current directory or a relative folder
};

// What the binding found and chose, for each host to say in its own way.
struct ZODA_DRIVERS_EXPORT TBindingReport {
    enum class TServing { Library, Simulation, NoCards, Remote };

    TLibraryStatus Library = TLibraryStatus::NotTried;
    std::string LibraryName;                 // as searched
    std::string LibraryPath;                 // its full path, where one was found
    std::string LoaderError;                 // the loader's refusal (Refused, not loadable)
    int ElfBits = 0;                         // 32 or 64 for an ELF file that would not load
    std::vector<std::string> MissingCalls;   // Refused: the calls it lacks, in the table's order
    bool BadName = false;                    // Refused: the name was not a bare library name
    std::optional<std::string> SearchPath;   // the LibrarySearchPath it ran with
    bool UnsafeFromEnvironment = false;      // UnsafeSearchPath: from LibrarySearchPath, else the program's own
    std::vector<std::string> UnsafeFolders;  // UnsafeSearchPath: "" for an empty element

    TServing Serving = TServing::NoCards;
    bool SimulationAsked = false;            // SimulatedCards was set
    std::string SimulatedCardsSource;        // what set it ("ZODA_SIM_CARDS", "--sim")
    std::string SimulatedCardsValue;
    std::array<bool, TSimulatedCards::kCardCount> Answering{};  // simulated cards that answer
    std::vector<std::string> SimulationComplaints;  // what is wrong with SimulatedCardsValue, a line each
    std::string RemoteServer;                // Serving == Remote
    // Remote was set but not understood, or libmodbus cannot be loaded: why (no cards serve).
    std::string RemoteComplaint;

    // Whether the simulated cards stand in for a library that is not there to use.
    bool SimulationStandsIn() const { return Serving == TServing::Simulation && !SimulationAsked; }
};

// The lines a program writes on stderr about `report`, without line breaks:
//   "<program>: card library <full path> loaded"
//   "<program>: no card library <name> found by the loader's search (...)[; working on simulated cards]"
//   "<program>: card library <full path> found but not loadable: <loader's error>[; ...]"
//   "<program>: card library <full path> refused: it lacks <calls>[; ...]"
//   "<program>: LD_LIBRARY_PATH=\"...\" makes the loader search <where>; ...[; ...]"
//   "<program>: ZODA_SIM_CARDS=\"...\" is set: working on simulated cards (<which> answer); ..."
// The tail "; working on simulated cards" stands exactly where the simulation stands in. A line
// per complaint about the simulated cards' setting follows.
ZODA_DRIVERS_EXPORT std::vector<std::string> DescribeBinding(const TBindingReport& report, const std::string& program);

// The simulated cards that answer, as the binding's line says them: "cards 2 and 6 answer",
// "card 3 answers", "all eight cards answer", "no card answers".
ZODA_DRIVERS_EXPORT std::string AnsweringCards(const std::array<bool, TSimulatedCards::kCardCount>& answering);

// What the program talks to: the maker's library when one is installed and complete, the
// built-in simulated cards when asked for or (where the settings allow it) standing in, or no
// cards. The process-wide current driver is left alone: a host that wants its controllers made
// by the form reader to use this driver binds it itself.
class ZODA_DRIVERS_EXPORT TDriverBinding {
public:
    // Chooses the driver. With settings.Trace the trace lines go to `trace_log`, which must then
    // outlive the binding. Writes nothing else: hosts say what Report() holds.
    static std::unique_ptr<TDriverBinding> Bind(const TDriverSettings& settings, std::ostream& trace_log);
    ~TDriverBinding();
    TDriverBinding(const TDriverBinding&) = delete;
    TDriverBinding& operator=(const TDriverBinding&) = delete;

    // nullptr unless the simulated cards serve.
    TSimulatedCards* Simulation();
    // nullptr unless remote cards serve.
    TRemoteCards* Remote();
    // The table controllers call (the traced one when tracing is on).
    const TQLibDriver& Driver() const;
    TLibraryStatus LibraryStatus() const;
    const TBindingReport& Report() const;
    // DescribeBinding(Report(), settings.Program).
    const std::vector<std::string>& Diagnostics() const;

private:
    TDriverBinding();
    // The library, cards and tracer it holds, and how it chose them.
    std::unique_ptr<TDriverBindingPrivate> d_;
};

}  // namespace zoda
