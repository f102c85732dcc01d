/*
 * Keeps the served cards open through the controller and turns each call's result into a per-card
 * state. Whether a card is open is read from the controller's slot each time; the table itself
 * remembers only which cards were lost and the reason last logged for each. OpenAnswering tries
 * the cards that are not open, and reads, writes and direction changes pass through Checked, which
 * closes a card found lost so that a later OpenAnswering tries it again.
 */
#include "service/card_table.h"

#include <string>
#include <utility>
#include <vector>

#include "drivers/modbus_map.h"

namespace zoda::service {

namespace map = zoda::modbus_map;

namespace {

// {2} gives "card 2" and {1,3} gives "cards 1,3". An empty list would give a bare "cards ", so
// callers pass at least one card.
std::string Listed(const std::vector<int>& cards) {
    std::string text = cards.size() == 1 ? "card " : "cards ";
    for (std::size_t i = 0; i < cards.size(); ++i) text += (i == 0 ? "" : ",") + std::to_string(cards[i]);
    return text;
}

// " (why)" where the driver said why, else nothing.
std::string Because(const std::string& reason) { return reason.empty() ? std::string() : " (" + reason + ")"; }

// The cards that did not open, grouped by the driver's reason in the order they came.
class TSilentCards {
public:
    // A group is made with its first card, so Log never meets an empty one. Cards 1 and 3 silent
    // for one reason and 2 for another give two lines: "cards 1,3" and "card 2".
    void Add(int card, const std::string& reason) {
        for (auto& [why, cards] : groups_) {
            if (why == reason) {
                cards.push_back(card);
                return;
            }
        }
        groups_.push_back({reason, {card}});
    }
    void Log(std::ostream& log) const {
        for (const auto& [why, cards] : groups_) {
            log << "vantrel: " << Listed(cards) << (cards.size() == 1 ? " does" : " do") << " not answer" << Because(why)
                << "; tried again every second\n";
        }
    }

private:
    std::vector<std::pair<std::string, std::vector<int>>> groups_;
};

}  // namespace

TCardTable::TCardTable(TVantrel& controller, const std::array<bool, kCardCount>& served, std::ostream& log, bool quiet,
                       bool change_nothing)
    : controller_(controller), served_(served), log_(log), quiet_(quiet), change_nothing_(change_nothing) {}

// Calls into the controller, which is held by reference and so must outlive the table.
TCardTable::~TCardTable() { CloseAll(); }

// The served check comes first because it also rejects numbers outside 1..8, which would index
// past the arrays. The lost mark counts only while the slot is not open.
TCardTable::TPresence TCardTable::Presence(int card) const {
    if (!Served(card)) return TPresence::NotServed;
    const TQUSBCard& slot = controller_.Card(card - 1);
    if (slot.Active && slot.Handle != 0) return TPresence::Open;
    return lost_[Slot(card)] ? TPresence::Lost : TPresence::Absent;
}

// No reason told yet differs from an empty reason told, so a first silence without a reason is
// still logged once.
bool TCardTable::NewSilence(int card, const std::string& reason) {
    std::optional<std::string>& told = told_[Slot(card)];
    if (told && *told == reason) return false;
    told = reason;
    return true;
}

void TCardTable::OpenAnswering() {
    std::vector<int> opened;
    TSilentCards silent;
    for (int card = 1; card <= kCardCount; ++card) {
        const TPresence presence = Presence(card);
        if (presence != TPresence::Absent && presence != TPresence::Lost) continue;
        // No direction asked: the card keeps the one it has where the driver can tell, else it
        // gets the one the controller remembers for it, unless nothing may change.
        const TCardResult result = controller_.OpenCard(
            card, std::nullopt,
            change_nothing_ ? TVantrel::TUnknownDirection::SendNothing : TVantrel::TUnknownDirection::SendRemembered);
        // The slot decides, not the result: a card can be open although the call reports an error,
        // such as a direction that was not set.
        if (Presence(card) != TPresence::Open) {
            if (result.Error == TCardError::NoAnswer && NewSilence(card, result.Reason)) silent.Add(card, result.Reason);
            continue;
        }
        if (result.Error == TCardError::Lost) {
            CloseLost(card, result.Reason);
            continue;
        }
        lost_[Slot(card)] = false;
        // Forgotten so that the next silence is logged even if its reason is the same as before.
        told_[Slot(card)].reset();
        opened.push_back(card);
        if (!result.Done()) {
            log_ << "vantrel: card " << card << " opened, but its direction was not set: " << CardErrorText(result.Error)
                 << (result.Reason.empty() ? "" : ": ") << result.Reason << '\n';
        }
    }
    if (!opened.empty() && !quiet_) log_ << "vantrel: " << Listed(opened) << " open\n";
    silent.Log(log_);
}

void TCardTable::CloseAll() {
    for (int card = 1; card <= kCardCount; ++card) {
        if (Presence(card) == TPresence::Open) controller_.CloseCard(card);
        lost_[Slot(card)] = false;
    }
}

// The controller forgets the word of a card closed as lost: the card lost it too.
void TCardTable::CloseLost(int card, const std::string& reason) {
    controller_.CloseCard(card);
    lost_[Slot(card)] = true;
    // Counts as told: if the next open fails with this same reason, no second line is written.
    told_[Slot(card)] = reason;
    log_ << "vantrel: card " << card << " lost" << Because(reason) << "; closed, tried again every second\n";
}

// A call that failed on a card the driver now says is gone closes that card: it answers Lost
// from then on, whatever the call itself said.
TCardResult TCardTable::Checked(int card, TCardResult result) {
    switch (result.Error) {
        case TCardError::None:
        case TCardError::NoSuchCard:
        case TCardError::Busy:
        case TCardError::NotOpen:
        case TCardError::NoAnswer:
        case TCardError::Destroyed:
            return result;
        case TCardError::Refused:
        case TCardError::Uncertain:
            // These errors alone do not mean the card is gone, so the driver is asked; unless it
            // says lost, the result goes back unchanged and the card stays open.
            if (controller_.CardState(card) != TCardState::Lost) return result;
            break;
        case TCardError::Lost:
            break;
    }
    result.Error = TCardError::Lost;
    CloseLost(card, result.Reason);
    return result;
}

// A card number such as 0 or 9 also ends as NotOpen here, before the controller is called.
TCardResult TCardTable::ReadInputs(int card, std::uint32_t& word) {
    if (Presence(card) != TPresence::Open) return {TCardError::NotOpen, {}};
    return Checked(card, controller_.ReadCard(card, word));
}

TCardResult TCardTable::WriteOutputs(int card, std::uint32_t word) {
    if (Presence(card) != TPresence::Open) return {TCardError::NotOpen, {}};
    return Checked(card, controller_.WriteCard(card, word));
}

TCardResult TCardTable::SetDirection(int card, TQUSBcommand direction) {
    if (Presence(card) != TPresence::Open) return {TCardError::NotOpen, {}};
    return Checked(card, controller_.SetCardDirection(card, direction));
}

// Reading this register can close the card, so the lost check comes before the direction is asked.
std::uint16_t TCardTable::StateRegister(int card) {
    if (Presence(card) != TPresence::Open) return map::kCardAbsent;
    if (controller_.CardState(card) == TCardState::Lost) {
        CloseLost(card, {});
        return map::kCardAbsent;
    }
    return Direction(card) == TQUSBcommand::output ? map::kCardOpenOutput : map::kCardOpenInput;
}

}  // namespace zoda::service
