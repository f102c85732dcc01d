#pragma once

#include <memory>
#include <ostream>

#include "controller/qlib_loader.h"
#include "simulator/simulated_cards.h"

namespace zoda {

// What the program talks to: the maker's library when one is installed and complete,
// otherwise the built-in simulated cards.
class TDriverBinding {
public:
    // Binds the chosen driver as the current one; the cards the simulation starts with come
    // from ZODA_SIM_CARDS.
    static std::unique_ptr<TDriverBinding> Bind(std::ostream& errors);
    ~TDriverBinding();

    // nullptr when the maker's library is in use.
    TSimulatedCards* Simulation() { return simulation_.get(); }
    const TQLibDriver& Driver() const;

private:
    TDriverBinding() = default;
    std::unique_ptr<TQLibLibrary> library_;
    std::unique_ptr<TSimulatedCards> simulation_;
    const TQLibDriver* previous_ = nullptr;
};

}  // namespace zoda
