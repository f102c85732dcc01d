#include "drivers/driver_binding.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "controller/driver.h"
#include "drivers/modbus_library.h"
#include "drivers/qlib_loader.h"
#include "drivers/remote_cards.h"
#include "drivers/tracing_driver.h"

namespace zoda {
namespace {

constexpr const char* kFallback = "; working on simulated cards";

// "A", "A and B", "A, B and C".
std::string Enumeration(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

std::string Quoted(const std::string& text) { return '"' + text + '"'; }

// Takes each folder as already judged unsafe: whatever is not a spelling of the current directory
// is worded as a relative folder without a further check.
std::string UnsafePlaces(const std::vector<std::string>& folders) {
    std::vector<std::string> places;
    for (const std::string& folder : folders) {
        // The loader reads an empty element of a search path, as between the colons of "/a::/b",
        // as the current directory, so it is spelled out rather than quoted as nothing.
        if (folder.empty()) {
            places.emplace_back("the current directory (an empty element)");
        } else if (folder == "." || folder == "./") {
            places.emplace_back("the current directory (\".\")");
        } else {
            places.push_back("the relative folder " + Quoted(folder));
        }
    }
    return Enumeration(places);
}

// The suffix depends on the simulation's part of the report, so the text may be made only after
// Bind has settled whether simulated cards stand in.
std::string Fallback(const TBindingReport& report) { return report.SimulationStandsIn() ? kFallback : ""; }

// The line that says what became of the maker's library.
std::string LibraryLine(const TBindingReport& report) {
    const std::string library = report.LibraryPath.empty() ? report.LibraryName : report.LibraryPath;
    switch (report.Library) {
    // Falls through to the empty return at the end, which DescribeBinding takes as no line at all.
    case TLibraryStatus::NotTried:
        break;
    case TLibraryStatus::Loaded:
        return "card library " + library + " loaded";
    case TLibraryStatus::NotFound:
        return "no card library " + report.LibraryName +
               " found by the loader's search (LD_LIBRARY_PATH, the ldconfig folders)" + Fallback(report);
    case TLibraryStatus::Refused: {
        // Refused covers three causes, told apart by what the report holds: a bad name first, then
        // missing calls, and the loader's own error for what is left.
        if (report.BadName) {
            return Quoted(report.LibraryName) + " is not a bare library name, which the loader's search needs" +
                   Fallback(report);
        }
        if (!report.MissingCalls.empty()) {
            return "card library " + library + " refused: it lacks " + Enumeration(report.MissingCalls) + Fallback(report);
        }
        std::string line = "card library " + library + " found but not loadable: " + report.LoaderError;
        const int own_bits = static_cast<int>(sizeof(void*) * 8);
        // Zero means the library's width is not known, so no hint is added. A 32-bit library in a
        // 64-bit program gives 32 against 8 * 8 = 64, and the line names both.
        if (report.ElfBits != 0 && report.ElfBits != own_bits) {
            line += " (it is a " + std::to_string(report.ElfBits) + "-bit library; this program needs the " +
                    std::to_string(own_bits) + "-bit one)";
        }
        return line + Fallback(report);
    }
    case TLibraryStatus::UnsafeSearchPath: {
        const std::string cause = report.UnsafeFromEnvironment && report.SearchPath
                                      ? "LD_LIBRARY_PATH=" + Quoted(*report.SearchPath)
                                      : std::string("the program's library search path");
        return cause + " makes the loader search " + UnsafePlaces(report.UnsafeFolders) +
               "; the card library is never loaded from there, so it is not looked for" + Fallback(report);
    }
    }
    return {};
}

// Folds three outcomes into Refused; BindLibrary copies BadName, MissingCalls and LoaderError
// besides, because the status alone no longer says which it was.
TLibraryStatus StatusOf(const TQLibLoadResult& found) {
    using TOutcome = TQLibLoadResult::TOutcome;
    switch (found.Outcome) {
    case TOutcome::Loaded:
        return TLibraryStatus::Loaded;
    case TOutcome::NotFound:
        return TLibraryStatus::NotFound;
    case TOutcome::UnsafeSearchPath:
        return TLibraryStatus::UnsafeSearchPath;
    case TOutcome::NotLoadable:
    case TOutcome::LacksCalls:
    case TOutcome::BadName:
        break;
    }
    return TLibraryStatus::Refused;
}

}  // namespace

// Works from the report alone, so it can be called again with the same result. A library that
// failed with simulated cards standing in gives one line, the library's with the fallback suffix,
// since SimulationAsked is false then.
std::vector<std::string> DescribeBinding(const TBindingReport& report, const std::string& program) {
    std::vector<std::string> lines;
    const std::string prefix = program + ": ";
    if (report.Serving == TBindingReport::TServing::Remote) {
        lines.push_back(prefix + "remote cards at " + report.RemoteServer + " (Modbus TCP)");
    }
    // "No cards" holds because Bind tries no other source once remote cards were asked for.
    if (!report.RemoteComplaint.empty()) lines.push_back(prefix + report.RemoteComplaint + "; no cards");
    if (const std::string library = LibraryLine(report); !library.empty()) lines.push_back(prefix + library);
    if (report.SimulationAsked) {
        lines.push_back(prefix + report.SimulatedCardsSource + "=" + Quoted(report.SimulatedCardsValue) +
                        " is set: working on simulated cards (" + AnsweringCards(report.Answering) +
                        "); the card library is not looked for");
    }
    // The binding takes a setting it does not understand as all eight cards without faults; a
    // host that stops on it instead says so itself.
    for (const std::string& complaint : report.SimulationComplaints) {
        lines.push_back(prefix + complaint + "; all eight simulated cards answer");
    }
    return lines;
}

TDriverSettings TDriverSettings::FromEnvironment(const char* sim_cards, const char* trace) {
    TDriverSettings settings;
    // A variable that is set but empty still asks for simulated cards; only a null pointer leaves
    // the setting out.
    if (sim_cards != nullptr) settings.SimulatedCards = sim_cards;
    // Exactly "1" turns tracing on; "0", "true" or "1 " leave it off.
    settings.Trace = trace != nullptr && std::string(trace) == "1";
    return settings;
}

// What a binding holds, and how it chooses it.
class TDriverBindingPrivate {
public:
    void BindLibrary(const TDriverSettings& settings);
    void BindSimulation(const TDriverSettings& settings);
    void BindRemote(const TDriverSettings& settings, std::ostream& trace_log, const TTracingDriver::Clock& clock);
    const TQLibDriver& UntracedDriver() const;

    // At most one of library_, simulation_ and remote_ is set once Bind is done.
    std::unique_ptr<TQLibLibrary> library_;
    std::unique_ptr<TSimulatedCards> simulation_;
    std::unique_ptr<TRemoteCards> remote_;
    // Declared after the sources so that it is destroyed before them: it was built on a driver
    // that one of them owns.
    std::unique_ptr<TTracingDriver> tracer_;
    TBindingReport report_;
    std::vector<std::string> diagnostics_;
};

TDriverBinding::TDriverBinding() : d_(std::make_unique<TDriverBindingPrivate>()) {}

// With tracing on, the remote cards' request log keeps a reference to trace_log, so the stream
// must outlive the binding.
std::unique_ptr<TDriverBinding> TDriverBinding::Bind(const TDriverSettings& settings, std::ostream& trace_log) {
    std::unique_ptr<TDriverBinding> owner(new TDriverBinding);
    TDriverBindingPrivate* binding = owner->d_.get();
    // One clock for the driver calls' trace and the remote cards' requests, so their stamps agree.
    const TTracingDriver::Clock trace_clock = [start = std::chrono::steady_clock::now()] {
        // The start time is captured by value, so every copy of the clock counts from the same
        // moment, and a steady clock is not moved when the system time is set.
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    };
    TBindingReport& report = binding->report_;
    report.LibraryName = settings.LibraryName;
    report.SearchPath = settings.LibrarySearchPath;
    if (settings.Remote) {
        binding->BindRemote(settings, trace_log, trace_clock);
    } else if (settings.SimulatedCards) {
        binding->BindSimulation(settings);
    } else {
        binding->BindLibrary(settings);
        // SimulatedCards is unset on this path, so the simulation gets the parser's default and
        // the report does not count it as asked for.
        if (!binding->library_ && settings.SimulateWithoutLibrary) binding->BindSimulation(settings);
    }
    // Serving follows from what was really bound, not from the settings; if nothing was, it keeps
    // its initial value.
    if (binding->library_) {
        report.Serving = TBindingReport::TServing::Library;
    } else if (binding->simulation_) {
        report.Serving = TBindingReport::TServing::Simulation;
    } else if (binding->remote_) {
        report.Serving = TBindingReport::TServing::Remote;
    }
    // Must come after the source is chosen, because the tracer wraps whatever UntracedDriver
    // returns at this point, the no-cards driver included.
    if (settings.Trace) {
        binding->tracer_ = std::make_unique<TTracingDriver>(binding->UntracedDriver(), trace_log, trace_clock);
    }
    binding->diagnostics_ = DescribeBinding(report, settings.Program);
    return owner;
}

void TDriverBindingPrivate::BindLibrary(const TDriverSettings& settings) {
    TQLibLoadOptions options;
    options.FileName = settings.LibraryName;
    options.LibrarySearchPath = settings.LibrarySearchPath;
    options.Program = settings.Program;
    // What the library does wrong in use is said at once on stderr, which outlives every host's stream.
    options.Note = [program = settings.Program](const std::string& line) { std::cerr << program << ": " << line << std::endl; };
    TQLibLoadResult found = TQLibLibrary::Load(options);
    report_.Library = StatusOf(found);
    report_.LibraryPath = found.Path;
    report_.LoaderError = found.LoaderError;
    report_.ElfBits = found.ElfBits;
    report_.MissingCalls = found.MissingCalls;
    report_.BadName = found.Outcome == TQLibLoadResult::TOutcome::BadName;
    report_.UnsafeFromEnvironment = found.UnsafeFromEnvironment;
    report_.UnsafeFolders = found.UnsafeFolders;
    library_ = std::move(found.Library);
}

void TDriverBindingPrivate::BindSimulation(const TDriverSettings& settings) {
    simulation_ = std::make_unique<TSimulatedCards>();
    // Complaints are collected as text and split into lines below, so that DescribeBinding can put
    // the program's name before each.
    std::ostringstream complaints;
    const TSimulatedCardsSetting chosen =
        ParseSimulatedCardsSetting(settings.SimulatedCards ? settings.SimulatedCards->c_str() : nullptr, complaints);
    chosen.ApplyTo(*simulation_);
    report_.Answering = chosen.Present;
    report_.SimulationAsked = settings.SimulatedCards.has_value();
    report_.SimulatedCardsSource = settings.SimulatedCardsSource;
    report_.SimulatedCardsValue = settings.SimulatedCards.value_or("");
    std::istringstream lines(complaints.str());
    for (std::string line; std::getline(lines, line);) report_.SimulationComplaints.push_back(line);
}

// Needs settings.Remote to be set, as Bind checks. Either failure leaves remote_ null and the
// reason in RemoteComplaint; RemoteServer is filled only once both checks have passed.
void TDriverBindingPrivate::BindRemote(const TDriverSettings& settings, std::ostream& trace_log,
                                       const TTracingDriver::Clock& clock) {
    std::string complaint;
    std::optional<TRemoteSettings> remote =
        ParseRemoteSettings(*settings.Remote, complaint, std::chrono::milliseconds(settings.RemoteTimeoutMs));
    if (!remote) {
        report_.RemoteComplaint = complaint;
        return;
    }
    // Loaded now rather than at the first connect, so that a host says why before it opens a card.
    if (std::string unloadable; ModbusLibrary(&unloadable) == nullptr) {
        report_.RemoteComplaint = "remote cards at " + remote->Address() + " cannot be used: " + unloadable;
        return;
    }
    report_.RemoteServer = remote->Address();
    // Stays empty without tracing, and is passed on that way.
    TRemoteCards::TRequestLog log;
    if (settings.Trace) {
        // Each request on the trace stream, stamped as the tracer stamps the driver calls (on its
        // clock), and indented: it comes before the line of the call it serves.
        log = [&trace_log, clock](const std::string& request) {
            // A clock at 1234567 microseconds splits into 1 and 234567 and prints as "[
            // 1.234567]", followed by the indent.
            const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(clock()).count();
            char stamp[40];
            std::snprintf(stamp, sizeof stamp, "[%5lld.%06lld]   ", micros / 1000000, micros % 1000000);
            // Built as one string and flushed at once, so the request is out before the driver
            // call's own line follows.
            trace_log << (stamp + request + '\n') << std::flush;
        };
    }
    // The settings are moved away here, so Address() has to be read before this line.
    remote_ = std::make_unique<TRemoteCards>(std::move(*remote), std::move(log));
}

// Defined here because deleting d_ needs the complete TDriverBindingPrivate.
TDriverBinding::~TDriverBinding() = default;

const TQLibDriver& TDriverBinding::Driver() const { return d_->tracer_ ? d_->tracer_->Driver() : d_->UntracedDriver(); }
// Null unless simulated cards were bound, whether asked for or standing in; the binding keeps
// ownership.
TSimulatedCards* TDriverBinding::Simulation() { return d_->simulation_.get(); }
TRemoteCards* TDriverBinding::Remote() { return d_->remote_.get(); }
TLibraryStatus TDriverBinding::LibraryStatus() const { return d_->report_.Library; }
const TBindingReport& TDriverBinding::Report() const { return d_->report_; }
const std::vector<std::string>& TDriverBinding::Diagnostics() const { return d_->diagnostics_; }

const TQLibDriver& TDriverBindingPrivate::UntracedDriver() const {
    if (library_) return library_->Driver();
    if (remote_) return remote_->Driver();
    return simulation_ ? simulation_->Driver() : NoCardsDriver();
}

// Slots count from 0 and card numbers from 1: slots 0 and 2 give "cards 1 and 3 answer", slot 1
// alone "card 2 answers".
std::string AnsweringCards(const std::array<bool, TSimulatedCards::kCardCount>& present) {
    std::vector<std::string> numbers;
    for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) {
        if (present[static_cast<std::size_t>(slot)]) numbers.push_back(std::to_string(slot + 1));
    }
    if (numbers.empty()) return "no card answers";
    // The word "eight" is fixed text, so it has to change together with kCardCount.
    if (numbers.size() == present.size()) return "all eight cards answer";
    return (numbers.size() == 1 ? "card " : "cards ") + Enumeration(numbers) + (numbers.size() == 1 ? " answers" : " answer");
}

}  // namespace zoda
