#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "controller/card_result.h"
#include "controller/types.h"
#include "controller/vantrel.h"

namespace zoda::service {

// The cards one controller holds open for the service, on the controller's per-card face, so
// that each card is opened, used and closed alone: a request for one card, a card lost or an
// absent card tried again never calls the driver on another card's handle.
//
// A served card that is not open (absent at start, or lost) is tried with one open a retry
// (OpenAnswering). A card the driver reports lost is closed alone and tried again. The word
// last written and the direction live in the controller (CardWord, CardDirection), which the
// coils, the holding registers and the state register answer from.
// Not thread-safe: one thread makes every call, as the controller requires.
class TCardTable {
public:
    static constexpr int kCardCount = TVantrel::kCardCount;

    enum class TPresence { NotServed, Absent, Lost, Open };

    // `served[n-1]`: whether card n is answered for. `log` gets a line for the cards that open
    // (unless `quiet`), do not answer (with the driver's reason, again only when it changes) or
    // are lost. With `change_nothing` (a read-only service) an open never sends a direction, not
    // even to a card whose direction the driver cannot tell.
    TCardTable(TVantrel& controller, const std::array<bool, kCardCount>& served, std::ostream& log,
               bool quiet = false, bool change_nothing = false);
    // Closes every card.
    ~TCardTable();
    TCardTable(const TCardTable&) = delete;
    TCardTable& operator=(const TCardTable&) = delete;

    // Cards are numbered 1..8; other numbers are not served. Asks the controller's slots only:
    // no driver call.
    TPresence Presence(int card) const;
    bool Served(int card) const { return Valid(card) && served_[Slot(card)]; }
    // One open for every served card that is not open. A card keeps the direction it has where
    // the driver can tell it (remote cards), and its word in any case.
    void OpenAnswering();
    void CloseAll();

    // On an open card, as its clients ask. A card the driver says is lost, during the call or
    // before it, is closed and the result is Lost (with the driver's reason where it gave one);
    // NotOpen for a card that is not open. Refused and Uncertain leave the card open: the word
    // and the direction are what the controller says they are.
    TCardResult ReadInputs(int card, std::uint32_t& word);
    TCardResult WriteOutputs(int card, std::uint32_t word);
    TCardResult SetDirection(int card, TQUSBcommand direction);

    // The controller's direction and word last written for the card (no driver call).
    TQUSBcommand Direction(int card) const { return controller_.CardDirection(card); }
    std::uint32_t Outputs(int card) const { return controller_.CardWord(card); }
    // The card-state register: absent, open input or open output. Asks the driver whether the
    // card is lost (where it can tell), and closes it when it is.
    std::uint16_t StateRegister(int card);

private:
    static std::size_t Slot(int card) { return static_cast<std::size_t>(card - 1); }
    static bool Valid(int card) { return card >= 1 && card <= kCardCount; }
    TCardResult Checked(int card, TCardResult result);
    void CloseLost(int card, const std::string& reason);
    // Whether the line for a card that did not open is to be written now: the first time, and
    // when the driver's reason changed.
    bool NewSilence(int card, const std::string& reason);

    TVantrel& controller_;
    std::array<bool, kCardCount> served_{};
    std::array<bool, kCardCount> lost_{};
    // The reason last logged for a card that is not open; none while it is open.
    std::array<std::optional<std::string>, kCardCount> told_{};
    std::ostream& log_;
    bool quiet_;
    bool change_nothing_;
};

}  // namespace zoda::service
