#include "drivers/simulated_cards.h"

#include <sstream>

#include "controller/driver_adapter.h"

namespace zoda {
TSimulatedCards::TSimulatedCards() : driver_(MakeDriverTable(*this)) {}

void TSimulatedCards::Changed() {
    if (on_change_) on_change_();
}

void TSimulatedCards::SetPresent(int slot, bool present) {
    cards_.at(static_cast<std::size_t>(slot)).Present = present;
    Changed();
}

void TSimulatedCards::SetInputs(int slot, std::uint32_t levels) {
    cards_.at(static_cast<std::size_t>(slot)).Inputs = levels & kLineMask;
    Changed();
}

void TSimulatedCards::SetLoopback(bool on) {
    loopback_ = on;
    Changed();
}

std::uint32_t TSimulatedCards::InputLevels(int slot) const {
    const Card& c = card(slot);
    return (loopback_ ? c.Latch : c.Inputs) & kLineMask;
}

TSimulatedCards::Card* TSimulatedCards::CardOf(std::int32_t handle) {
    if (handle == 0) return nullptr;
    for (auto& c : cards_) {
        if (c.Open && c.Handle == handle) return &c;
    }
    return nullptr;
}

std::int32_t TSimulatedCards::OpenCard(std::int32_t card_type, std::int32_t card_no) {
    if (card_type != QLIB_CARD_TYPE_ZODA_TTL24 || card_no < 0 || card_no >= kCardCount) return 0;
    Card& c = cards_[static_cast<std::size_t>(card_no)];
    if (!c.Present || c.Open) return 0;
    c.Open = true;
    c.Handle = ++next_handle_;
    Changed();
    return c.Handle;
}

void TSimulatedCards::CloseCard(std::int32_t handle) {
    Card* c = CardOf(handle);
    if (c == nullptr) return;
    c->Open = false;
    c->Handle = 0;
    Changed();
}

void TSimulatedCards::Special(std::int32_t handle, std::int32_t job, std::int32_t parameter1, std::int32_t) {
    Card* c = CardOf(handle);
    if (c == nullptr || !c->Present || job != QLIB_JOB_DIRECTION) return;
    if (parameter1 != QLIB_DIRECTION_INPUT && parameter1 != QLIB_DIRECTION_OUTPUT) return;
    c->Output = parameter1 == QLIB_DIRECTION_OUTPUT;
    Changed();
}

std::uint32_t TSimulatedCards::ReadDI32(std::int32_t handle, std::int32_t channel, std::int32_t) {
    Card* c = CardOf(handle);
    if (c == nullptr || !c->Present || channel != 0) return 0;
    const int slot = static_cast<int>(c - cards_.data());
    return c->Output ? (c->Latch & kLineMask) : InputLevels(slot);
}

void TSimulatedCards::WriteDO32(std::int32_t handle, std::int32_t channel, std::uint32_t value, std::int32_t) {
    Card* c = CardOf(handle);
    if (c == nullptr || !c->Present || channel != 0) return;
    c->Latch = value & kLineMask;
    Changed();
}

std::array<bool, TSimulatedCards::kCardCount> ParseSimulatedCards(const char* setting, std::ostream& errors) {
    std::array<bool, TSimulatedCards::kCardCount> all{};
    all.fill(true);
    if (setting == nullptr || *setting == '\0') return all;
    const std::string text(setting);
    if (text == "all") return all;
    std::array<bool, TSimulatedCards::kCardCount> present{};
    if (text == "none") return present;
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        const bool single_digit = item.size() == 1 && item[0] >= '1' && item[0] <= '8';
        if (!single_digit) {
            errors << "ZODA_SIM_CARDS=\"" << text << "\" is not understood (expected card numbers 1 to 8 such as "
                   << "\"2,6\", \"all\" or \"none\"); all eight simulated cards answer\n";
            return all;
        }
        present[static_cast<std::size_t>(item[0] - '1')] = true;
    }
    if (text.back() == ',') {
        errors << "ZODA_SIM_CARDS=\"" << text << "\" ends in a comma; all eight simulated cards answer\n";
        return all;
    }
    return present;
}

}  // namespace zoda
