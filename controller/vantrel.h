#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "controller/qlib.h"
#include "controller/types.h"
#include "platform/component.h"
#include "platform/exception.h"
#include "platform/properties.h"

namespace zoda {

// Raised by message code 4 instead of showing a box.
class EVantrelComponentExists : public Exception {
public:
    using Exception::Exception;
};

class TVantrelAbout;

// Controller of up to eight ZODA-TTL24 cards behind the driver bound at its construction.
// Failures are reported to the user through the application's message box, not to the caller.
// Boxes and the self-test's waits process window events, so any operation may be called again
// from inside another one; the flags USBprocess, the abort request and USBportTest guard that.
class TVantrel : public TComponent {
public:
    static constexpr int kCardCount = 8;

    explicit TVantrel(TComponent* owner);
    // Waits for a transaction of another thread, then closes every handle in slot order.
    // Destroying the controller from inside one of its own operations (see
    // OperationInProgress) does not wait: the handles are closed and the interrupted
    // operation returns as soon as it resumes, touching nothing of the destroyed object.
    ~TVantrel() override;

    void Loaded() override;
    void Notification(TComponent* component, TOperation operation) override;
    void SetName(const std::string& name) override;
    std::string ClassName() const override { return "TVantrel"; }
    const TPropertyList& PublishedProperties() const override { return Properties(); }
    static const TPropertyList& Properties();

    // Published properties.
    TVantrelAbout* About() const { return FAbout; }
    TQUSBLanguage USBLanguage() const { return FUSBLanguage; }
    void SetUSBLanguage(TQUSBLanguage language) { FUSBLanguage = language; }
    // Whether the current card is open.
    bool USBportactive() const;
    // The open (true) or close (false) request for the current card, or in auto mode for all.
    void SetUSBportactive(bool value);
    TQUSBConnect USBportconnect() const { return FUSBportconnect; }
    void SetUSBportconnect(TQUSBConnect connect) { FUSBportconnect = connect; }
    std::int32_t USBportAddr() const { return FUSBportAddr; }
    // Selects the current card; values outside 1..8 select card 1; ignored during a transaction.
    void SetUSBportAddr(std::int32_t card_number);
    TQUSBcommand USBPortCMD() const;
    void SetUSBPortCMD(TQUSBcommand command);
    bool USBportTest() const { return FUSBportTest; }
    // true runs the self-test on the current card and returns when it is over.
    void SetUSBportTest(bool value);
    bool USBprocess() const { return FUSBprocess.load(); }

    // Public operations.
    std::uint32_t USBportRead();
    void USBportWrite(std::uint32_t value);
    // Asks the running transaction to stop at its next check (shows message 9).
    void USBportCancel();
    bool USBportReady() const;
    // Builds, remembers and shows message `code`; code 4 raises EVantrelComponentExists.
    void USBMessage(int code, const std::string& detail = {});
    std::string USBMessageText(int code, const std::string& detail = {}) const;

    // Whether any operation of this controller is under way in an outer call on this thread,
    // so that whatever runs now runs inside it. Stays true while a transaction's box is shown
    // even after a refused nested request cleared USBprocess. Hosts must not destroy the
    // controller while it is true.
    bool OperationInProgress() const { return FCallDepth > 0; }

    // State for hosts and tests that watch the controller.
    bool IOActive() const { return FIOActive; }
    bool AbortRequested() const { return FAbort; }
    const TQUSBCard& Card(int slot) const { return FCards.at(static_cast<std::size_t>(slot)); }
    const std::string& MsgSource() const { return FMsgSource; }
    const std::string& MsgCaption() const { return FMsgCaption; }
    const std::string& MsgText() const { return FMsgText; }

private:
    class TCallScope;

    static constexpr bool IsCardNumber(std::int32_t n) { return n >= 1 && n <= kCardCount; }

    void UserRequest(bool value);
    void AutoRequest(bool value);
    bool OpenAttempt(int slot);
    void CloseSlot(int slot);
    void MarkOpened(int slot);
    void ApplyRememberedDirection(int slot);
    void BeginTransaction();
    void Finish();
    bool TransactionOnCallingThread() const;
    bool Delay(int n, const TCallScope& scope);
    bool WaitPhase(const TCallScope& scope);
    TQUSBCard* CurrentOpenCard();
    const TQUSBCard* CurrentOpenCard() const;
    const TQUSBCard* ReadyCard() const;

    TVantrelAbout* FAbout = nullptr;
    TQUSBLanguage FUSBLanguage = TQUSBLanguage::English;
    std::string FMsgSource;
    std::string FMsgCaption;
    std::string FMsgText;
    bool FIOActive = false;
    std::array<TQUSBCard, kCardCount> FCards{};
    TQUSBConnect FUSBportconnect = TQUSBConnect::auto_;
    std::int32_t FUSBportAddr = 1;  // 1..8
    bool FUSBportTest = false;
    std::atomic<bool> FUSBprocess = false;
    bool FAbort = false;

    const TQLibDriver& FDriver;
    std::atomic<std::thread::id> FProcessThread{};
    int FCallDepth = 0;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// Data words are the hot path, so their checks are inline: one lookup serves both the
// readiness test (IOActive and the current card open) and the handle test.
inline const TQUSBCard* TVantrel::CurrentOpenCard() const {
    if (!IsCardNumber(FUSBportAddr)) return nullptr;
    const TQUSBCard& card = FCards[static_cast<std::size_t>(FUSBportAddr - 1)];
    return card.Active && card.Handle != 0 ? &card : nullptr;
}

inline const TQUSBCard* TVantrel::ReadyCard() const { return FIOActive ? CurrentOpenCard() : nullptr; }

inline std::uint32_t TVantrel::USBportRead() {
    const TQUSBCard* card = ReadyCard();
    return card != nullptr ? FDriver.QAPIExtReadDI32(FDriver.context, card->Handle, 0, 0) : 0;
}

inline void TVantrel::USBportWrite(std::uint32_t value) {
    if (const TQUSBCard* card = ReadyCard()) FDriver.QAPIExtWriteDO32(FDriver.context, card->Handle, 0, value, 0);
}

}  // namespace zoda
