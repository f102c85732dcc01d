/*
 * Picks the driver, the loaded library or else simulated cards, makes it the current one for as
 * long as the binding lives, and puts the previous one back when it ends.
 */
#include "driver_binding.h"

#include <cstdlib>

#include "controller/driver.h"

namespace zoda {

std::unique_ptr<TDriverBinding> TDriverBinding::Bind(std::ostream& errors) {
    std::unique_ptr<TDriverBinding> binding(new TDriverBinding);
    binding->library_ = TQLibLibrary::Load(errors);
    if (!binding->library_) {
        binding->simulation_ = std::make_unique<TSimulatedCards>();
        const auto present = ParseSimulatedCards(std::getenv("ZODA_SIM_CARDS"), errors);
        for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) {
            binding->simulation_->SetPresent(slot, present[static_cast<std::size_t>(slot)]);
        }
    }
    binding->previous_ = SetCurrentDriver(&binding->Driver());
    return binding;
}

// Runs before the members are destroyed, so this binding's driver is replaced while it still
// exists.
TDriverBinding::~TDriverBinding() { SetCurrentDriver(previous_); }

const TQLibDriver& TDriverBinding::Driver() const {
    return library_ ? library_->Driver() : simulation_->Driver();
}

}  // namespace zoda
