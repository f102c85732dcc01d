#include "drivers/driver_binding.h"

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "controller/driver.h"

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

std::string UnsafePlaces(const std::vector<std::string>& folders) {
    std::vector<std::string> places;
    for (const std::string& folder : folders) {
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

std::string AnsweringCards(const std::array<bool, TSimulatedCards::kCardCount>& present) {
    std::vector<std::string> numbers;
    for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) {
        if (present[static_cast<std::size_t>(slot)]) numbers.push_back(std::to_string(slot + 1));
    }
    if (numbers.empty()) return "no card answers";
    if (numbers.size() == present.size()) return "all eight cards answer";
    return (numbers.size() == 1 ? "card " : "cards ") + Enumeration(numbers) + (numbers.size() == 1 ? " answers" : " answer");
}

// The line that says what became of the maker's library, and the status it stands for.
std::pair<TLibraryStatus, std::string> Report(const TDriverSettings& settings, const TQLibLoadResult& found) {
    using TOutcome = TQLibLoadResult::TOutcome;
    const std::string refused_fallback = settings.SimulateWhenRefused ? kFallback : "";
    const std::string program = settings.Program + ": ";
    const std::string library = found.Path.empty() ? settings.LibraryName : found.Path;
    switch (found.Outcome) {
    case TOutcome::Loaded:
        return {TLibraryStatus::Loaded, program + "card library " + library + " loaded"};
    case TOutcome::NotFound:
        return {TLibraryStatus::NotFound, program + "no card library " + settings.LibraryName +
                                              " found by the loader's search (LD_LIBRARY_PATH, the ldconfig folders)" +
                                              kFallback};
    case TOutcome::NotLoadable: {
        std::string line = program + "card library " + library + " found but not loadable: " + found.LoaderError;
        const int own_bits = static_cast<int>(sizeof(void*) * 8);
        if (found.ElfBits != 0 && found.ElfBits != own_bits) {
            line += " (it is a " + std::to_string(found.ElfBits) + "-bit library; this program needs the " +
                    std::to_string(own_bits) + "-bit one)";
        }
        return {TLibraryStatus::Refused, line + refused_fallback};
    }
    case TOutcome::LacksCalls:
        return {TLibraryStatus::Refused,
                program + "card library " + library + " refused: it lacks " + Enumeration(found.MissingCalls) +
                    refused_fallback};
    case TOutcome::UnsafeSearchPath: {
        const char* library_path = std::getenv("LD_LIBRARY_PATH");
        const std::string cause = found.UnsafeFromEnvironment && library_path != nullptr
                                      ? "LD_LIBRARY_PATH=" + Quoted(library_path)
                                      : std::string("the program's library search path");
        return {TLibraryStatus::UnsafeSearchPath,
                program + cause + " makes the loader search " + UnsafePlaces(found.UnsafeFolders) +
                    "; the card library is never loaded from there, so it is not looked for" + kFallback};
    }
    case TOutcome::BadName:
        break;
    }
    return {TLibraryStatus::Refused, program + Quoted(settings.LibraryName) +
                                         " is not a bare library name, which the loader's search needs" +
                                         refused_fallback};
}

}  // namespace

TDriverSettings TDriverSettings::FromEnvironment(const char* sim_cards, const char* trace) {
    TDriverSettings settings;
    if (sim_cards != nullptr) settings.SimulatedCards = sim_cards;
    settings.Trace = trace != nullptr && std::string(trace) == "1";
    return settings;
}

std::unique_ptr<TDriverBinding> TDriverBinding::Bind(const TDriverSettings& settings, std::ostream& errors) {
    std::unique_ptr<TDriverBinding> binding(new TDriverBinding);
    if (!settings.SimulatedCards) binding->BindLibrary(settings, errors);
    const bool gives_up = binding->status_ == TLibraryStatus::Refused && !settings.SimulateWhenRefused;
    if (!binding->library_ && !gives_up) binding->BindSimulation(settings, errors);
    if (settings.Trace) binding->tracer_ = std::make_unique<TTracingDriver>(binding->UntracedDriver(), errors);
    binding->previous_ = SetCurrentDriver(&binding->Driver());
    return binding;
}

void TDriverBinding::BindLibrary(const TDriverSettings& settings, std::ostream& errors) {
    TQLibLoadOptions options;
    options.FileName = settings.LibraryName;
    if (const char* library_path = std::getenv("LD_LIBRARY_PATH")) options.LibrarySearchPath = library_path;
    options.Program = settings.Program;
    // What the library does wrong in use is said at once on stderr, which outlives every host's stream.
    options.Note = [program = settings.Program](const std::string& line) { std::cerr << program << ": " << line << std::endl; };
    TQLibLoadResult found = TQLibLibrary::Load(options);
    const auto [status, line] = Report(settings, found);
    status_ = status;
    library_ = std::move(found.Library);
    Note(errors, line);
}

void TDriverBinding::BindSimulation(const TDriverSettings& settings, std::ostream& errors) {
    simulation_ = std::make_unique<TSimulatedCards>();
    std::ostringstream complaints;
    const auto present = ParseSimulatedCards(settings.SimulatedCards ? settings.SimulatedCards->c_str() : nullptr, complaints);
    for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) {
        simulation_->SetPresent(slot, present[static_cast<std::size_t>(slot)]);
    }
    if (settings.SimulatedCards) {
        Note(errors, settings.Program + ": " + settings.SimulatedCardsSource + "=" + Quoted(*settings.SimulatedCards) +
                         " is set: working on simulated cards (" + AnsweringCards(present) +
                         "); the card library is not looked for");
    }
    std::istringstream lines(complaints.str());
    for (std::string line; std::getline(lines, line);) Note(errors, settings.Program + ": " + line);
}

TDriverBinding::~TDriverBinding() { SetCurrentDriver(previous_); }

void TDriverBinding::Note(std::ostream& errors, const std::string& line) {
    diagnostics_.push_back(line);
    errors << line << '\n' << std::flush;
}

const TQLibDriver& TDriverBinding::Driver() const { return tracer_ ? tracer_->Driver() : UntracedDriver(); }

const TQLibDriver& TDriverBinding::UntracedDriver() const {
    if (library_) return library_->Driver();
    return simulation_ ? simulation_->Driver() : NoCardsDriver();
}

}  // namespace zoda
