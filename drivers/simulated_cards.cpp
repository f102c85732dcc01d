#include "drivers/simulated_cards.h"

#include <sstream>

#include "controller/driver_adapter.h"

namespace zoda {
TSimulatedCards::TSimulatedCards() : driver_(MakeDriverTable(*this)) {}

void TSimulatedCards::SetChangeHandler(std::function<void()> handler) {
    const std::lock_guard lock(handler_mutex_);
    on_change_ = std::move(handler);
}

void TSimulatedCards::Changed() {
    const std::lock_guard lock(handler_mutex_);
    if (on_change_) on_change_();
}

TSimulatedCards::Card TSimulatedCards::card(int slot) const {
    const std::lock_guard lock(state_mutex_);
    return cards_.at(static_cast<std::size_t>(slot));
}

void TSimulatedCards::SetPresent(int slot, bool present) {
    {
        const std::lock_guard lock(state_mutex_);
        Card& c = cards_.at(static_cast<std::size_t>(slot));
        if (c.Present == present) return;
        c.Present = present;
        if (!present) {
            // Power loss: the card comes back as it powers up, and an open handle never recovers.
            c.Output = false;
            c.Latch = 0;
            c.Inputs = 0;
            c.Dead = c.Open;
        }
    }
    Changed();
}

void TSimulatedCards::SetInputs(int slot, std::uint32_t levels) {
    {
        const std::lock_guard lock(state_mutex_);
        Card& c = cards_.at(static_cast<std::size_t>(slot));
        if (!c.Present) return;
        c.Inputs = levels & kLineMask;
    }
    Changed();
}

bool TSimulatedCards::Loopback() const {
    const std::lock_guard lock(state_mutex_);
    return loopback_;
}

void TSimulatedCards::SetLoopback(bool on) {
    {
        const std::lock_guard lock(state_mutex_);
        loopback_ = on;
    }
    Changed();
}

std::uint32_t TSimulatedCards::LineLevels(int slot) const {
    const std::lock_guard lock(state_mutex_);
    return LineLevelsLocked(cards_.at(static_cast<std::size_t>(slot)));
}

std::uint32_t TSimulatedCards::InputLevels(int slot) const {
    const std::lock_guard lock(state_mutex_);
    return InputLevelsLocked(cards_.at(static_cast<std::size_t>(slot)));
}

std::uint32_t TSimulatedCards::LineLevelsLocked(const Card& c) const {
    if (!c.Present) return 0;
    return c.Output ? WithFaults(c, c.Latch & kLineMask) : InputLevelsLocked(c);
}

std::uint32_t TSimulatedCards::InputLevelsLocked(const Card& c) const {
    if (!c.Present) return 0;
    return WithFaults(c, (loopback_ ? c.Latch : c.Inputs) & kLineMask);
}

std::uint32_t TSimulatedCards::WithFaults(const Card& c, std::uint32_t levels) {
    using TKind = TSimulatedLineFault::TKind;
    const std::uint32_t driven = levels;
    for (int line = 0; line < kLineCount; ++line) {
        const TSimulatedLineFault& fault = c.Faults[static_cast<std::size_t>(line)];
        const std::uint32_t bit = std::uint32_t{1} << line;
        bool level = (driven & bit) != 0;
        switch (fault.Kind) {
        case TKind::None:
            continue;
        case TKind::StuckAt0:
            level = false;
            break;
        case TKind::StuckAt1:
            level = true;
            break;
        case TKind::TiedTo:
            level = level && (driven & (std::uint32_t{1} << fault.OtherLine)) != 0;
            break;
        }
        levels = level ? levels | bit : levels & ~bit;
    }
    return levels;
}

void TSimulatedCards::ClearFault(Card& c, int line) {
    TSimulatedLineFault& fault = c.Faults[static_cast<std::size_t>(line)];
    if (fault.Kind == TSimulatedLineFault::TKind::TiedTo) c.Faults[static_cast<std::size_t>(fault.OtherLine)] = {};
    fault = {};
}

void TSimulatedCards::SetLineFault(int slot, int line, TSimulatedLineFault fault) {
    using TKind = TSimulatedLineFault::TKind;
    const bool tie = fault.Kind == TKind::TiedTo;
    if (line < 0 || line >= kLineCount) return;
    if (tie && (fault.OtherLine < 0 || fault.OtherLine >= kLineCount || fault.OtherLine == line)) return;
    {
        const std::lock_guard lock(state_mutex_);
        Card& c = cards_.at(static_cast<std::size_t>(slot));
        ClearFault(c, line);
        if (tie) ClearFault(c, fault.OtherLine);
        c.Faults[static_cast<std::size_t>(line)] = fault;
        if (tie) c.Faults[static_cast<std::size_t>(fault.OtherLine)] = {TKind::TiedTo, line};
    }
    Changed();
}

TSimulatedLineFault TSimulatedCards::LineFault(int slot, int line) const {
    const std::lock_guard lock(state_mutex_);
    if (line < 0 || line >= kLineCount) return {};
    return cards_.at(static_cast<std::size_t>(slot)).Faults[static_cast<std::size_t>(line)];
}

void TSimulatedCards::ClearLineFaults(int slot) {
    {
        const std::lock_guard lock(state_mutex_);
        cards_.at(static_cast<std::size_t>(slot)).Faults = {};
    }
    Changed();
}

bool TSimulatedCards::HandleLost(std::int32_t handle) {
    const std::lock_guard lock(state_mutex_);
    return LiveCardOf(handle) == nullptr;
}

TSimulatedCards::Card* TSimulatedCards::CardOf(std::int32_t handle) {
    if (handle == 0) return nullptr;
    for (auto& c : cards_) {
        if (c.Open && c.Handle == handle) return &c;
    }
    return nullptr;
}

TSimulatedCards::Card* TSimulatedCards::LiveCardOf(std::int32_t handle) {
    Card* c = CardOf(handle);
    return c != nullptr && c->Present && !c->Dead ? c : nullptr;
}

std::int32_t TSimulatedCards::OpenCard(std::int32_t card_type, std::int32_t card_no) {
    std::int32_t handle = 0;
    {
        const std::lock_guard lock(state_mutex_);
        if (card_type != QLIB_CARD_TYPE_ZODA_TTL24 || card_no < 0 || card_no >= kCardCount) return 0;
        Card& c = cards_[static_cast<std::size_t>(card_no)];
        if (!c.Present || c.Open) return 0;
        c.Open = true;
        c.Handle = handle = ++next_handle_;
    }
    Changed();
    return handle;
}

void TSimulatedCards::CloseCard(std::int32_t handle) {
    {
        const std::lock_guard lock(state_mutex_);
        Card* c = CardOf(handle);
        if (c == nullptr) return;
        c->Open = false;
        c->Handle = 0;
        c->Dead = false;
    }
    Changed();
}

void TSimulatedCards::Special(std::int32_t handle, std::int32_t job, std::int32_t parameter1, std::int32_t) {
    {
        const std::lock_guard lock(state_mutex_);
        Card* c = LiveCardOf(handle);
        if (c == nullptr || job != QLIB_JOB_DIRECTION) return;
        if (parameter1 != QLIB_DIRECTION_INPUT && parameter1 != QLIB_DIRECTION_OUTPUT) return;
        c->Output = parameter1 == QLIB_DIRECTION_OUTPUT;
    }
    Changed();
}

std::uint32_t TSimulatedCards::ReadDI32(std::int32_t handle, std::int32_t channel, std::int32_t) {
    const std::lock_guard lock(state_mutex_);
    const Card* c = LiveCardOf(handle);
    if (c == nullptr || channel != 0) return 0;
    return LineLevelsLocked(*c);
}

void TSimulatedCards::WriteDO32(std::int32_t handle, std::int32_t channel, std::uint32_t value, std::int32_t) {
    {
        const std::lock_guard lock(state_mutex_);
        Card* c = LiveCardOf(handle);
        if (c == nullptr || channel != 0) return;
        c->Latch = value & kLineMask;
    }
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
