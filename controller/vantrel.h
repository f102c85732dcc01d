#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "controller/card_result.h"
#include "controller/controller_export.h"
#include "controller/qlib.h"
#include "controller/types.h"
#include "platform/component.h"
#include "platform/exception.h"
#include "platform/properties.h"

namespace zoda {

// Raised by message code 4 instead of showing a box.
class ZODA_CONTROLLER_EXPORT EVantrelComponentExists : public Exception {
public:
    using Exception::Exception;
};

class TVantrelAbout;
class TVantrelPrivate;

// Controller of up to eight ZODA-TTL24 cards behind the driver bound at its construction.
// Failures are reported to the user through the application's message box, not to the caller.
// Boxes and the self-test's waits process window events, so any operation may be called again
// from inside another one; the flags USBprocess, the abort request and USBportTest guard that.
//
// A driver may process window events inside any of its calls too. Whatever a host does there
// (requests of either mode, selection, reads, writes, direction changes, self-test requests,
// a cancel, destroying the controller), the controller stays sound:
// - a handle the driver returns is stored in its slot before anything else runs; if the
//   controller was destroyed during the open call, the late handle is closed at once;
// - an open request for a card whose open call is still under way fails without a driver
//   call (user mode: code 11; auto mode: the card is passed over), so one slot never gets two
//   handles;
// - a slot reads closed (no handle, not Active, IOActive false) before its close call begins,
//   so nothing inside that call closes or uses the handle again;
// - once the destructor has begun closing, open/close, self-test and cancel requests do
//   nothing, so the handles it closes are all there are;
// - an operation interrupted by the controller's destruction returns without touching it.
class ZODA_CONTROLLER_EXPORT TVantrel : public TComponent {
public:
    static constexpr int kCardCount = 8;

    // On the process-wide current driver: for controllers made by the form reader and by hosts
    // that never name a driver.
    explicit TVantrel(TComponent* owner);
    // On `driver`, which must outlive the controller.
    TVantrel(TComponent* owner, const TQLibDriver& driver);
    // Waits for a transaction, and for every other operation, of another thread, then closes
    // every handle in slot order.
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
    TVantrelAbout* About() const;
    TQUSBLanguage USBLanguage() const;
    void SetUSBLanguage(TQUSBLanguage language);
    // Whether the current card is open.
    bool USBportactive() const;
    // The open (true) or close (false) request for the current card, or in auto mode for all.
    void SetUSBportactive(bool value);
    TQUSBConnect USBportconnect() const;
    void SetUSBportconnect(TQUSBConnect connect);
    std::int32_t USBportAddr() const;
    // Selects the current card; values outside 1..8 select card 1; ignored during a transaction.
    void SetUSBportAddr(std::int32_t card_number);
    TQUSBcommand USBPortCMD() const;
    void SetUSBPortCMD(TQUSBcommand command);
    bool USBportTest() const;
    // true runs the self-test on the current card and returns when it is over.
    void SetUSBportTest(bool value);
    bool USBprocess() const;

    // Public operations. Reading and writing touch nothing after the driver call returns.
    std::uint32_t USBportRead();
    void USBportWrite(std::uint32_t value);
    // Asks the running transaction to stop at its next check (shows message 9).
    void USBportCancel();
    bool USBportReady() const;
    // Builds, remembers and shows message `code`; code 4 raises EVantrelComponentExists.
    void USBMessage(int code, const std::string& detail = {});
    std::string USBMessageText(int code, const std::string& detail = {}) const;

    // Whether any operation of this controller is under way in an outer call on this thread,
    // so that whatever runs now runs inside it (a box, a self-test wait, a driver call of a
    // request, of Loaded or of a direction change; not a read or write, which never need it).
    // Stays true while a transaction's box is shown even after a refused nested request
    // cleared USBprocess. Hosts that want each operation to end as it would uninterrupted
    // destroy the controller only while it is false.
    bool OperationInProgress() const;

    // The driver this controller calls.
    const TQLibDriver& Driver() const;

    // ---- the per-card face ----
    // For hosts that hold several cards at once. Every call names its card (1..8) and answers
    // for that card alone: it shows no box, leaves the current card and the one ready flag of
    // the face above (IOActive) as they are, and never calls the driver on another card's
    // handle. Both faces share the slots: a card opened here reads open above, and the other
    // way round. A call made while an open or close request runs, or from inside one of this
    // controller's own driver calls, is answered Busy and does nothing; an operation cut short
    // by the controller's destruction answers Destroyed and touches nothing of it.
    //
    // What an open without a direction does with a card whose direction the driver cannot tell:
    // send the one the slot remembers (the card then has a known direction), or send nothing at
    // all (a host that must change no card, such as a read-only service; the slot's direction is
    // then only what it remembers, and the card may have another).
    enum class TUnknownDirection { SendRemembered, SendNothing };
    // Opens `card`. The first job after the open sets the direction: `direction` when given;
    // otherwise the direction the card has, where the driver can tell it (no job is sent then),
    // else as `unknown` says. An open card is not opened again: it is only set to `direction`
    // when one is given. NoAnswer, with the driver's reason where it gives one, when the card
    // does not open.
    TCardResult OpenCard(int card, std::optional<TQUSBcommand> direction = std::nullopt,
                         TUnknownDirection unknown = TUnknownDirection::SendRemembered);
    // Closes `card` alone. NotOpen (nothing is called) when it holds no handle.
    TCardResult CloseCard(int card);
    // Reads the card's input word into `word` (left as it was unless Done). Lost when the
    // driver says the card was gone before or after the call, Refused or Uncertain with the
    // driver's reason where it says the read got no answer.
    TCardResult ReadCard(int card, std::uint32_t& word);
    // Writes the card's output word; the word is remembered (CardWord) only when Done.
    TCardResult WriteCard(int card, std::uint32_t word);
    // Sets the card's direction; nothing is sent when it has that direction already.
    TCardResult SetCardDirection(int card, TQUSBcommand direction);
    // NotOpen, Ready, or Lost as the driver says; NotOpen for a number outside 1..8.
    TCardState CardState(int card) const;
    // The word last written to the card through either face (0 before the first, and after the
    // card was closed as lost: it lost what it held), or the word the driver says the card holds
    // when it was opened (HandleWord); 0 for a number outside 1..8.
    std::uint32_t CardWord(int card) const;
    // The direction the card's slot remembers (input for a number outside 1..8).
    TQUSBcommand CardDirection(int card) const;

    // State for hosts and tests that watch the controller.
    bool IOActive() const;
    bool AbortRequested() const;
    const TQUSBCard& Card(int slot) const;
    const std::string& MsgSource() const;
    const std::string& MsgCaption() const;
    const std::string& MsgText() const;

private:
    // The state and the helpers behind both faces; private, so that they may change without
    // changing what a host links against.
    std::unique_ptr<TVantrelPrivate> d_;
};

}  // namespace zoda
