/*
 * Opens, closes and drives the cards of one controller and keeps track of which are absent, lost
 * or open. OpenAnswering can be called again and again to bring in cards that were absent or lost.
 * Each data call runs Select, then the controller's own call, then Check; a failed Check goes
 * through MarkLost to Forget and ReviveDataPath. The controller works on one selected card at a
 * time, so the address must be set again after any step that may have moved it. The per-card
 * arrays are indexed by card number less one.
 */
#include "service/card_table.h"

#include <string>
#include <vector>

#include "controller/card_state.h"
#include "drivers/modbus_map.h"

namespace zoda::service {

namespace map = zoda::modbus_map;

TCardTable::TCardTable(TVantrel& controller, const std::array<bool, kCardCount>& served, std::ostream& log,
                       bool quiet)
    : controller_(controller), driver_(controller.Driver()), served_(served), log_(log), quiet_(quiet) {
    controller_.SetUSBportconnect(TQUSBConnect::user);
}

TCardTable::~TCardTable() { CloseAll(); }

// Served comes first because it also rejects numbers out of range: card 9 returns NotServed before
// lost_[8] could be read. A lost card stays Lost until Open succeeds or CloseAll clears the mark.
TCardTable::TPresence TCardTable::Presence(int card) const {
    if (!Served(card)) return TPresence::NotServed;
    if (lost_[Slot(card)]) return TPresence::Lost;
    return controller_.Card(card - 1).Active ? TPresence::Open : TPresence::Absent;
}

// The probe's handle is given back at once, so that Open can then take the card through the
// controller.
bool TCardTable::Answers(int card) const {
    const std::int32_t handle = driver_.QAPIExtOpenCard(driver_.context, QLIB_CARD_TYPE_ZODA_TTL24, card - 1);
    if (handle == 0) return false;
    driver_.QAPIExtCloseCard(driver_.context, handle);
    return true;
}

bool TCardTable::Open(int card) {
    controller_.SetUSBportconnect(TQUSBConnect::user);
    controller_.SetUSBportAddr(card);
    controller_.SetUSBportactive(true);
    const bool open = controller_.Card(card - 1).Active && controller_.Card(card - 1).Handle != 0;
    if (open) {
        lost_[Slot(card)] = false;
        // The card keeps no word across being opened; whatever it drives, ours is what we wrote.
        if (controller_.Card(card - 1).CMD == TQUSBcommand::output) {
            // After Forget the kept word is 0, so a returning card set to output drives 0. After
            // the close and reopen in ReviveDataPath it is the word held before.
            controller_.USBportWrite(outputs_[Slot(card)]);
        }
    }
    return open;
}

namespace {

std::string Listed(const std::vector<int>& cards) {
    std::string text = cards.size() == 1 ? "card " : "cards ";
    for (std::size_t i = 0; i < cards.size(); ++i) text += (i == 0 ? "" : ",") + std::to_string(cards[i]);
    return text;
}

}  // namespace

void TCardTable::OpenAnswering() {
    std::vector<int> opened;
    std::vector<int> silent;
    for (int card = 1; card <= kCardCount; ++card) {
        const TPresence presence = Presence(card);
        if (presence != TPresence::Absent && presence != TPresence::Lost) continue;
        if (Answers(card) && Open(card)) {
            told_absent_[Slot(card)] = false;
            opened.push_back(card);
        } else if (!told_absent_[Slot(card)]) {
            told_absent_[Slot(card)] = true;
            silent.push_back(card);
        }
    }
    // Needed when cards are open but no open in this round has raised the readiness flag.
    if (!controller_.IOActive()) ReviveDataPath();
    if (!opened.empty() && !quiet_) log_ << "vantrel: " << Listed(opened) << " open\n";
    if (!silent.empty()) {
        log_ << "vantrel: " << Listed(silent) << (silent.size() == 1 ? " does" : " do")
             << " not answer; tried again every second\n";
    }
}

void TCardTable::CloseSlot(int card) {
    controller_.SetUSBportconnect(TQUSBConnect::user);
    controller_.SetUSBportAddr(card);
    controller_.SetUSBportactive(false);
}

void TCardTable::CloseAll() {
    for (int card = 1; card <= kCardCount; ++card) {
        // Goes by the handle and not by Presence, so a card marked lost that still has a handle is
        // closed too.
        if (controller_.Card(card - 1).Handle != 0) CloseSlot(card);
        lost_[Slot(card)] = false;
    }
}

// The controller's one readiness flag falls with every close; only an open raises it again.
// A card that is gone itself is closed as lost rather than opened again behind the driver's back.
void TCardTable::ReviveDataPath() {
    for (int card = 1; card <= kCardCount && !controller_.IOActive(); ++card) {
        if (Presence(card) != TPresence::Open) continue;
        const std::int32_t handle = controller_.Card(card - 1).Handle;
        // HandleLost is optional; without it a vanished card is found by the failed probe or open
        // below.
        if (driver_.HandleLost != nullptr && driver_.HandleLost(driver_.context, handle) != 0) {
            Forget(card);
            continue;
        }
        CloseSlot(card);
        if (!(Answers(card) && Open(card))) {
            lost_[Slot(card)] = true;
            told_absent_[Slot(card)] = true;
            outputs_[Slot(card)] = 0;
            log_ << "vantrel: card " << card << " lost; tried again every second\n";
        }
    }
}

// The card lost what it held, so does our word for it.
void TCardTable::Forget(int card) {
    // Leaves the data path down, since CloseSlot comes last; the caller revives it. Setting
    // told_absent_ keeps the next OpenAnswering from reporting the same card again as silent.
    lost_[Slot(card)] = true;
    told_absent_[Slot(card)] = true;
    outputs_[Slot(card)] = 0;
    log_ << "vantrel: card " << card << " lost; closed, tried again every second\n";
    CloseSlot(card);
}

void TCardTable::MarkLost(int card) {
    Forget(card);
    ReviveDataPath();
}

bool TCardTable::Select(int card) {
    if (Presence(card) != TPresence::Open) return false;
    controller_.SetUSBportAddr(card);
    return Check(card);
}

// The driver's word on the handle counts (a card unplugged, a server that does not answer);
// a card merely not ready for data is made ready again.
bool TCardTable::Check(int card) {
    TCardState state = CurrentCardState(controller_);
    if (state == TCardState::NotReadyForData) {
        ReviveDataPath();
        // ReviveDataPath may have left another card selected, or have lost this very card, hence
        // the second look at Presence.
        controller_.SetUSBportAddr(card);
        state = Presence(card) == TPresence::Open ? CurrentCardState(controller_) : TCardState::NotOpen;
    }
    if (state == TCardState::Ready) return true;
    // A card already closed during the revival is not marked and logged a second time.
    if (Presence(card) == TPresence::Open) MarkLost(card);
    return false;
}

bool TCardTable::ReadInputs(int card, std::uint32_t& word) {
    if (!Select(card)) return false;
    word = controller_.USBportRead();
    return Check(card);
}

bool TCardTable::WriteOutputs(int card, std::uint32_t word) {
    if (!Select(card)) return false;
    controller_.USBportWrite(word);
    if (!Check(card)) return false;
    // Stored only after Check passes, so a failed write cannot replace the 0 that Forget left.
    outputs_[Slot(card)] = word;
    return true;
}

bool TCardTable::SetDirection(int card, TQUSBcommand direction, bool drive_held) {
    if (!Select(card)) return false;
    // Must be worked out before the direction changes: a card already on output is not written
    // again.
    const bool to_output =
        drive_held && direction == TQUSBcommand::output && controller_.USBPortCMD() != TQUSBcommand::output;
    controller_.SetUSBPortCMD(direction);
    if (!Check(card)) return false;
    // What the coils say is what the card drives from now on.
    if (to_output) {
        controller_.USBportWrite(outputs_[Slot(card)]);
        return Check(card);
    }
    return true;
}

TQUSBcommand TCardTable::Direction(int card) const {
    return Valid(card) ? controller_.Card(card - 1).CMD : TQUSBcommand::input;
}

std::uint16_t TCardTable::StateRegister(int card) const {
    // Not served, absent and lost all read as the same register value.
    if (Presence(card) != TPresence::Open) return map::kCardAbsent;
    return Direction(card) == TQUSBcommand::output ? map::kCardOpenOutput : map::kCardOpenInput;
}

}  // namespace zoda::service
