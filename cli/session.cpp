/*
 * Drives one controller through select, open, close and sweep requests, and judges each request by
 * reading the controller's state afterwards. A termination signal may destroy the controller in
 * the middle of a request, so a null controller stands for an abandoned session, and the methods
 * test for it on entry, OpenCard also after its driver work. User mode is the resting state, which
 * the sweep leaves and restores.
 */
#include "cli/session.h"

#include <string>
#include <utility>
#include <vector>

#include "cli/driver_wrappers.h"

namespace zoda::cli {

int OpenCardCount(const TVantrel& controller) {
    int open = 0;
    for (int slot = 0; slot < TVantrel::kCardCount; ++slot) open += controller.Card(slot).Active ? 1 : 0;
    return open;
}

TCardSession::TCardSession(std::ostream& errors, TQUSBLanguage language, const TQLibDriver& driver)
    : errors_(errors), controller_(std::make_unique<TVantrel>(nullptr, driver)) {
    controller_->SetUSBLanguage(language);
    controller_->SetUSBportconnect(TQUSBConnect::user);
}

// Through Abandon, so that anything the controller's destruction runs finds the session empty.
TCardSession::~TCardSession() { Abandon(); }

// May be called again, as the destructor does after a signal: the pointer is then null and nothing
// happens.
void TCardSession::Abandon() {
    // Moved out first, so that whatever runs during the destruction sees the session abandoned.
    std::unique_ptr<TVantrel> controller = std::move(controller_);
    controller.reset();
}

bool TCardSession::OpenCard(int card, std::optional<TQUSBcommand> direction) {
    if (!controller_) return false;
    controller_->SetUSBportconnect(TQUSBConnect::user);
    controller_->SetUSBportAddr(card);
    // Set just before the open and dropped just after it, so that a direction this open did not
    // use cannot reach a later one.
    if (direction && opening_ != nullptr) opening_->OpenNextWith(*direction);
    controller_->SetUSBportactive(true);
    if (opening_ != nullptr) opening_->ForgetPending();
    // The open may have waited long enough for a signal to abandon the session.
    if (!controller_) return false;
    // The address is compared as well, so that another card being active does not count as
    // success.
    if (controller_->USBportactive() && controller_->USBportAddr() == card) {
        // Where the open set the direction already, the wrapper does not send it again.
        if (direction) controller_->SetUSBPortCMD(*direction);
        return controller_ != nullptr;
    }
    errors_ << "vantrel: card " << card << " did not answer\n";
    return false;
}

void TCardSession::CloseCard() {
    if (!controller_) return;
    controller_->SetUSBportconnect(TQUSBConnect::user);
    controller_->SetUSBportactive(false);
}

std::optional<TCardState> TCardSession::CurrentState() const {
    if (!controller_) return std::nullopt;
    return CurrentCardState(*controller_);
}

void TCardSession::ThrowUnlessReady() const {
    if (controller_) RequireCurrentCardReady(*controller_);
}

// Nothing means either ready or abandoned; RequireReady tells the two apart by testing the
// controller first.
std::optional<std::string> TCardSession::NotReadyReason(const char* action) const {
    const auto state = CurrentState();
    if (!state) return std::nullopt;
    const std::string head = std::string("cannot ") + action + " card " + std::to_string(controller_->USBportAddr());
    switch (*state) {
        case TCardState::Ready:
            return std::nullopt;
        case TCardState::NotOpen:
            return head + ": it is not open";
        case TCardState::NotReadyForData:
            return head + ": it is not ready for data (a request failed, or another card was closed)";
        case TCardState::Lost:
            return head + ": it is lost (unplugged, or its server does not answer)";
    }
    // Reached only by a state that the switch does not name.
    return head + ": it is not ready";
}

bool TCardSession::RequireReady(const char* action) {
    if (!controller_) return false;
    const auto reason = NotReadyReason(action);
    if (!reason) return true;
    errors_ << "vantrel: " << *reason << '\n';
    return false;
}

std::vector<int> TCardSession::SweepCards() {
    std::vector<int> cards;
    if (!controller_) return cards;
    TVantrel& controller = *controller_;
    controller.SetUSBportconnect(TQUSBConnect::auto_);
    // Each request opens at most one more card; one that opens none ends the sweep.
    for (int request = 0; request < TVantrel::kCardCount; ++request) {
        // With cards 1 and 3 answering and none open before, the counts go 0 to 1, 1 to 2, then
        // stay at 2, which ends the sweep after three requests.
        const int before = OpenCardCount(controller);
        controller.SetUSBportactive(true);
        if (OpenCardCount(controller) == before) break;
    }
    // Collected before the close below, which clears the slots. Slot 0 is card 1, so the numbers
    // come out ascending.
    for (int slot = 0; slot < TVantrel::kCardCount; ++slot) {
        if (controller.Card(slot).Active) cards.push_back(slot + 1);
    }
    controller.SetUSBportactive(false);
    controller.SetUSBportconnect(TQUSBConnect::user);
    return cards;
}

}  // namespace zoda::cli
