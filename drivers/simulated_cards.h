#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "controller/qlib.h"

namespace zoda {

// Eight simulated ZODA-TTL24 cards behind the driver interface, for running without hardware.
// A card has 24 lines. A read returns the output latch while the card is set to output
// (read-back), otherwise its input levels; with the loopback plug the input levels follow the
// output latch, as a wired test plug would. An unplugged card refuses to open, and one
// unplugged while open reads 0 and ignores writes.
class TSimulatedCards {
public:
    static constexpr int kCardCount = 8;
    static constexpr std::uint32_t kLineMask = 0x00FFFFFF;

    struct Card {
        bool Present = true;
        bool Open = false;
        std::int32_t Handle = 0;
        bool Output = false;           // direction job 154: 0 = input, 7 = output
        std::uint32_t Latch = 0;       // last word written, 24 lines
        std::uint32_t Inputs = 0;      // levels on the input lines without the loopback plug
    };

    TSimulatedCards();
    TSimulatedCards(const TSimulatedCards&) = delete;
    TSimulatedCards& operator=(const TSimulatedCards&) = delete;

    const TQLibDriver& Driver() const { return driver_; }

    const Card& card(int slot) const { return cards_.at(static_cast<std::size_t>(slot)); }
    void SetPresent(int slot, bool present);
    void SetInputs(int slot, std::uint32_t levels);
    bool Loopback() const { return loopback_; }
    void SetLoopback(bool on);
    // The levels a read of an input card sees on `slot`.
    std::uint32_t InputLevels(int slot) const;

    // Called after every change, from whatever caused it (driver call or panel).
    void SetChangeHandler(std::function<void()> handler) { on_change_ = std::move(handler); }

    // The driver calls.
    std::int32_t OpenCard(std::int32_t card_type, std::int32_t card_no);
    void CloseCard(std::int32_t handle);
    void Special(std::int32_t handle, std::int32_t job, std::int32_t parameter1, std::int32_t parameter2);
    std::uint32_t ReadDI32(std::int32_t handle, std::int32_t channel, std::int32_t mode);
    void WriteDO32(std::int32_t handle, std::int32_t channel, std::uint32_t value, std::int32_t mode);

private:
    Card* CardOf(std::int32_t handle);
    void Changed();

    std::array<Card, kCardCount> cards_{};
    bool loopback_ = true;
    std::int32_t next_handle_ = 0x5A00;
    std::function<void()> on_change_;
    TQLibDriver driver_{};
};

// Which cards answer at start-up, from a setting such as "2,6", "none" or "all". Unset or empty
// means all eight. A bad setting is reported on `errors` and gives all eight as well.
std::array<bool, TSimulatedCards::kCardCount> ParseSimulatedCards(const char* setting, std::ostream& errors);

}  // namespace zoda
