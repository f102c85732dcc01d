#include "cli/session.h"

#include <string>
#include <utility>
#include <vector>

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

bool TCardSession::OpenCard(int card, std::optional<TQUSBcommand> direction, const char* action) {
    if (!controller_) return false;
    // The open's result says how the open and its direction job went; the state after it, a card
    // that went away meanwhile where the driver keeps the direction and sends nothing.
    return Succeeded(controller_->OpenCard(card, direction), card, action) && RequireReady(card, action);
}

void TCardSession::CloseCard(int card) {
    if (controller_) controller_->CloseCard(card);
}

bool TCardSession::Succeeded(const TCardResult& result, int card, const char* action) {
    if (!controller_) return false;
    if (result.Done()) return true;
    errors_ << "vantrel: " << DescribeCardResult(result, card, action) << '\n';
    return false;
}

bool TCardSession::RequireReady(int card, const char* action) {
    if (!controller_) return false;
    switch (controller_->CardState(card)) {
        case TCardState::Ready:
            return true;
        case TCardState::Lost:
            return Succeeded({TCardError::Lost, {}}, card, action);
        default:
            return Succeeded({TCardError::NotOpen, {}}, card, action);
    }
}

void TCardSession::ThrowUnlessReady() const {
    if (controller_) RequireCurrentCardReady(*controller_);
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
