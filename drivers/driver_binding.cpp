#include "drivers/driver_binding.h"

#include <sstream>

#include "controller/driver.h"

namespace zoda {

TDriverSettings TDriverSettings::FromEnvironment(const char* sim_cards, const char* trace) {
    TDriverSettings settings;
    if (sim_cards != nullptr) settings.SimulatedCards = sim_cards;
    settings.Trace = trace != nullptr && std::string(trace) == "1";
    return settings;
}

std::unique_ptr<TDriverBinding> TDriverBinding::Bind(const TDriverSettings& settings, std::ostream& errors) {
    std::unique_ptr<TDriverBinding> binding(new TDriverBinding);
    if (!settings.SimulatedCards) {
        std::ostringstream loader_errors;
        binding->library_ = TQLibLibrary::Load(loader_errors, settings.LibraryName);
        binding->status_ = binding->library_ ? TLibraryStatus::Loaded
                           : loader_errors.str().empty() ? TLibraryStatus::NotFound
                                                         : TLibraryStatus::Refused;
        std::istringstream lines(loader_errors.str());
        for (std::string line; std::getline(lines, line);) binding->Note(errors, line);
    }
    if (!binding->library_) {
        binding->simulation_ = std::make_unique<TSimulatedCards>();
        const auto present = ParseSimulatedCards(settings.SimulatedCards ? settings.SimulatedCards->c_str() : nullptr, errors);
        for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) {
            binding->simulation_->SetPresent(slot, present[static_cast<std::size_t>(slot)]);
        }
    }
    binding->previous_ = SetCurrentDriver(&binding->Driver());
    return binding;
}

TDriverBinding::~TDriverBinding() { SetCurrentDriver(previous_); }

void TDriverBinding::Note(std::ostream& errors, const std::string& line) {
    diagnostics_.push_back(line);
    errors << line << '\n';
}

const TQLibDriver& TDriverBinding::Driver() const {
    return library_ ? library_->Driver() : simulation_->Driver();
}

}  // namespace zoda
