#include "vantrel.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "controller/driver.h"
#include "controller/messages.h"
#include "platform/application.h"

namespace zoda {

namespace {

struct TSharedState {
    std::atomic<bool> Alive = true;
    std::atomic<bool> Process = false;  // USBprocess
    std::atomic<std::thread::id> ProcessThread{};
    std::atomic<int> Operations = 0;    // call scopes open on all threads
};

enum class TOpenOutcome { opened, failed, destroyed };

// Counts an operation as in progress for its lifetime and tells, after every point where
// events ran, whether the controller survived them. It holds the shared state, never the
// controller: its end is the operation's last step and must be safe after the destructor
// (of this thread, or of another one that waited for Operations) went on.
class TCallScope {
public:
    explicit TCallScope(const std::shared_ptr<TSharedState>& shared) : shared_(shared), outer_(innermost_) {
        shared_->Operations.fetch_add(1);
        innermost_ = this;
    }
    ~TCallScope() {
        innermost_ = outer_;
        shared_->Operations.fetch_sub(1);
    }
    TCallScope(const TCallScope&) = delete;
    TCallScope& operator=(const TCallScope&) = delete;

    bool Destroyed() const { return !shared_->Alive; }

    // Scopes of the controller owning `shared` that are open on the calling thread.
    static int OnThisThread(const TSharedState* shared) {
        int count = 0;
        for (const TCallScope* scope = innermost_; scope != nullptr; scope = scope->outer_) {
            if (scope->shared_.get() == shared) ++count;
        }
        return count;
    }

private:
    std::shared_ptr<TSharedState> shared_;
    const TCallScope* outer_;
    static thread_local const TCallScope* innermost_;
};

thread_local const TCallScope* TCallScope::innermost_ = nullptr;

// Marks the driver calls a controller makes on this thread, so that a host running events inside
// one cannot start a per-card call of the same controller there. Only this thread's memory is
// touched when the call returns, so a controller destroyed inside the call is never used again;
// its destruction on this thread marks the frames of its calls under way, which lets the data
// calls of the per-card face tell that without a call scope's shared state.
struct TDriverCallFrame {
    const void* Owner;
    TDriverCallFrame* Outer;
    bool OwnerGone = false;
};
thread_local TDriverCallFrame* t_driver_calls = nullptr;

class TInDriverCall {
public:
    explicit TInDriverCall(const void* owner) : TInDriverCall(owner, ThisThread()) {}
    // On frames already looked up: in a library loaded by dlopen every access of a thread_local
    // is a call of __tls_get_addr, so the data path looks them up once for its check and its call.
    TInDriverCall(const void* owner, TDriverCallFrame*& calls) : calls_(calls), frame_{owner, calls} {
        calls_ = &frame_;
    }
    ~TInDriverCall() { calls_ = frame_.Outer; }
    TInDriverCall(const TInDriverCall&) = delete;
    TInDriverCall& operator=(const TInDriverCall&) = delete;

    // Whether the controller was destroyed inside this call.
    bool OwnerGone() const { return frame_.OwnerGone; }

    // The innermost driver call of any controller on the calling thread.
    static TDriverCallFrame*& ThisThread() { return t_driver_calls; }

    static bool Inside(const void* owner, const TDriverCallFrame* calls = ThisThread()) {
        for (const TDriverCallFrame* frame = calls; frame != nullptr; frame = frame->Outer) {
            if (frame->Owner == owner) return true;
        }
        return false;
    }
    static void MarkOwnerGone(const void* owner) {
        for (TDriverCallFrame* frame = t_driver_calls; frame != nullptr; frame = frame->Outer) {
            if (frame->Owner == owner) frame->OwnerGone = true;
        }
    }

private:
    TDriverCallFrame*& calls_;
    TDriverCallFrame frame_;
};

constexpr int kFirstCard = 1;

std::int32_t DirectionParameter(TQUSBcommand command) {
    return command == TQUSBcommand::output ? QLIB_DIRECTION_OUTPUT : QLIB_DIRECTION_INPUT;
}

// States during which the name given by the framework is the message source.
const TComponentState kFrameworkStates{
    TComponentStateFlag::csLoading,  TComponentStateFlag::csReading,  TComponentStateFlag::csDestroying,
    TComponentStateFlag::csDesigning, TComponentStateFlag::csAncestor, TComponentStateFlag::csUpdating,
    TComponentStateFlag::csFixups,   TComponentStateFlag::csFreeNotification, TComponentStateFlag::csInline,
};

}  // namespace

// Everything the controller keeps and does behind its published face, so that the installed
// header shows only what hosts call.
class TVantrelPrivate {
public:
    TVantrelPrivate(TVantrel& q, const TQLibDriver& driver);

    void Destroy();
    void LoadedClose();
    void Notification();
    void SetUSBportAddr(std::int32_t card_number);
    bool USBprocess() const { return FShared->Process; }
    bool OperationInProgress() const { return TCallScope::OnThisThread(FShared.get()) > 0; }
    bool USBportactive() const;
    bool USBportReady() const { return FIOActive && USBportactive(); }
    std::string USBMessageText(int code, const std::string& detail = {}) const;
    void USBMessage(int code, const std::string& detail = {});
    void SetUSBportactive(bool value);
    void USBportCancel();
    TQUSBcommand USBPortCMD() const;
    void SetUSBPortCMD(TQUSBcommand command);
    std::uint32_t USBportRead();
    void USBportWrite(std::uint32_t value);
    void SetUSBportTest(bool value);

    TCardResult OpenCard(int card, std::optional<TQUSBcommand> direction, TVantrel::TUnknownDirection unknown);
    TCardResult CloseCard(int card);
    TCardResult ReadCard(int card, std::uint32_t& word);
    TCardResult WriteCard(int card, std::uint32_t word);
    TCardResult SetCardDirection(int card, TQUSBcommand direction);
    TCardState CardState(int card) const;
    std::uint32_t CardWord(int card) const;
    TQUSBcommand CardDirection(int card) const;

    static constexpr int kCardCount = TVantrel::kCardCount;
    static constexpr bool IsCardNumber(std::int32_t n) { return n >= 1 && n <= kCardCount; }

    void UserRequest(bool value);
    void AutoRequest(bool value);
    TOpenOutcome OpenAttempt(int slot, const TCallScope& scope);
    bool CloseSlot(int slot, const TCallScope& scope);
    bool MarkOpened(int slot, const TCallScope& scope);
    bool ApplyRememberedDirection(int slot, const TCallScope& scope);
    void BeginTransaction();
    void Finish();
    bool TransactionOnCallingThread() const;
    bool Delay(int n, const TCallScope& scope);
    bool WaitPhase(const TCallScope& scope);
    TQUSBCard* CurrentOpenCard();
    const TQUSBCard* CurrentOpenCard() const;
    const TQUSBCard* ReadyCard() const;
    bool InsideOwnDriverCall() const;
    std::optional<TCardResult> RefusedPerCardCall(int card) const;
    bool DataCallRefused(int card, const TDriverCallFrame* calls) const;
    TCardResult DataCallRefusal(int card) const;
    std::int32_t LastCallOutcome(char* reason, std::int32_t size) const;
    TCardResult OutcomeOfLastCall() const;
    bool HandleLost(std::int32_t handle) const;
    bool LostAfterCall(int slot, std::int32_t handle) const;
    TCardResult DataCallResult(int slot, std::int32_t handle) const;
    TCardResult WithLoss(TCardResult outcome, int slot, std::int32_t handle) const;
    TCardResult SendCardDirection(int slot, TQUSBcommand direction, const TCallScope& scope);

    TVantrel& q_;
    TVantrelAbout* FAbout = nullptr;
    TQUSBLanguage FUSBLanguage = TQUSBLanguage::English;
    std::string FMsgSource;
    std::string FMsgCaption;
    std::string FMsgText;
    bool FIOActive = false;
    std::array<TQUSBCard, kCardCount> FCards{};
    // The word last written to each card, for hosts that change some of its lines.
    std::array<std::uint32_t, kCardCount> FWords{};
    TQUSBConnect FUSBportconnect = TQUSBConnect::auto_;
    std::int32_t FUSBportAddr = 1;  // 1..8
    bool FUSBportTest = false;
    bool FAbort = false;

    const TQLibDriver& FDriver;
    // Slots whose open call is under way (the handle is not known yet).
    std::array<bool, kCardCount> FOpening{};
    // Set once the destructor has waited and begins closing the handles.
    bool FDestroying = false;
    // USBprocess, the transaction's thread and the liveness seen by running operations: the
    // state that outlives the controller while an interrupted operation unwinds, and that
    // another thread's transaction touches.
    std::shared_ptr<TSharedState> FShared;
};

TVantrelPrivate::TVantrelPrivate(TVantrel& q, const TQLibDriver& driver)
    : q_(q), FDriver(driver), FShared(std::make_shared<TSharedState>()) {}

TVantrel::TVantrel(TComponent* owner) : TVantrel(owner, CurrentDriver()) {}

TVantrel::TVantrel(TComponent* owner, const TQLibDriver& driver)
    : TComponent(owner), d_(std::make_unique<TVantrelPrivate>(*this, driver)) {
    d_->FMsgSource = ComponentState().ContainsAny(kFrameworkStates) ? Name() : "SELF TVantrel";
}

// The private part goes with the controller: an operation interrupted by this destruction finds
// it gone through its call scope and touches nothing of it again.
TVantrel::~TVantrel() { d_->Destroy(); }

void TVantrelPrivate::Destroy() {
    // A transaction of this thread cannot end while we wait here: it is suspended below us.
    // Another thread's operation is waited for to its very end, not only to its finish, since
    // it may still touch the controller after clearing USBprocess.
    auto other_threads_inside = [this] {
        return FShared->Operations - TCallScope::OnThisThread(FShared.get()) > 0;
    };
    while ((USBprocess() && !TransactionOnCallingThread()) || other_threads_inside()) {
        Application().ProcessMessages();
    }
    FDestroying = true;
    TInDriverCall::MarkOwnerGone(FShared.get());
    const TQLibDriver& driver = FDriver;
    for (auto& card : FCards) {
        // Cleared first: a host running events inside the close call finds no handle to use.
        const std::int32_t handle = std::exchange(card.Handle, 0);
        if (handle == 0) continue;
        const TInDriverCall in_call(FShared.get());
        driver.QAPIExtCloseCard(driver.context, handle);
    }
    FShared->Alive = false;
}

const TPropertyList& TVantrel::Properties() {
    static const TPropertyList properties{
        PlaceholderProperty("About", "TVantrelAbout"),
        EnumProperty("USBLanguage", "TQUSBLanguage", {"English", "German"}, &TVantrel::USBLanguage,
                     &TVantrel::SetUSBLanguage),
        BooleanProperty("USBportactive", &TVantrel::USBportactive, &TVantrel::SetUSBportactive),
        EnumProperty("USBportconnect", "TQUSBConnect", {"auto", "user"}, &TVantrel::USBportconnect,
                     &TVantrel::SetUSBportconnect),
        IntegerProperty("USBportAddr", &TVantrel::USBportAddr, &TVantrel::SetUSBportAddr),
        EnumProperty("USBPortCMD", "TQUSBcommand", {"input", "output"}, &TVantrel::USBPortCMD, &TVantrel::SetUSBPortCMD),
        BooleanProperty("USBportTest", &TVantrel::USBportTest, &TVantrel::SetUSBportTest),
        BooleanProperty<TVantrel>("USBprocess", &TVantrel::USBprocess, nullptr),
    };
    return properties;
}

void TVantrel::Loaded() {
    TComponent::Loaded();
    d_->LoadedClose();
}

void TVantrelPrivate::LoadedClose() {
    TCallScope scope(FShared);
    SetUSBportactive(false);
    // A host may have destroyed us inside the close call.
    if (scope.Destroyed()) return;
    FUSBportconnect = TQUSBConnect::auto_;
}

void TVantrel::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove) d_->Notification();
    TComponent::Notification(component, operation);
}

void TVantrelPrivate::Notification() {
    while (USBprocess() && !TransactionOnCallingThread()) Sleep(1);
}

void TVantrel::SetName(const std::string& name) { TComponent::SetName(name); }

// ---- card selection and state ------------------------------------------------------------

void TVantrelPrivate::SetUSBportAddr(std::int32_t card_number) {
    const std::int32_t wanted = IsCardNumber(card_number) ? card_number : kFirstCard;
    if (USBprocess() || wanted == FUSBportAddr) return;
    FUSBportAddr = wanted;
}

bool TVantrelPrivate::USBportactive() const {
    return IsCardNumber(FUSBportAddr) && FCards[static_cast<std::size_t>(FUSBportAddr - 1)].Active;
}

// One lookup serves both the readiness test (IOActive and the current card open) and the
// handle test of the data path.
const TQUSBCard* TVantrelPrivate::CurrentOpenCard() const {
    if (!IsCardNumber(FUSBportAddr)) return nullptr;
    const TQUSBCard& card = FCards[static_cast<std::size_t>(FUSBportAddr - 1)];
    return card.Active && card.Handle != 0 ? &card : nullptr;
}

TQUSBCard* TVantrelPrivate::CurrentOpenCard() {
    return const_cast<TQUSBCard*>(static_cast<const TVantrelPrivate&>(*this).CurrentOpenCard());
}

const TQUSBCard* TVantrelPrivate::ReadyCard() const { return FIOActive ? CurrentOpenCard() : nullptr; }

// ---- messages ----------------------------------------------------------------------------

std::string TVantrelPrivate::USBMessageText(int code, const std::string& detail) const {
    return CatalogueBody(FUSBLanguage, code, FUSBportAddr, detail) + kMsgBreak;
}

void TVantrelPrivate::USBMessage(int code, const std::string& detail) {
    TCallScope scope(FShared);
    FMsgCaption = (FMsgSource.empty() ? q_.Name() : FMsgSource) + " " +
                  (IsTestMessage(code) ? "- Component test message." : "Component - Error");
    FMsgText = USBMessageText(code, detail);
    if (RaisesException(code)) throw EVantrelComponentExists(FMsgText);
    // Copies: the box may outlive this controller if a host destroys it from inside.
    const std::string text = FMsgText;
    const std::string caption = FMsgCaption;
    Application().MessageBox(text, caption, MB_ICONERROR | MB_OK, code);
}

// ---- open and close requests -------------------------------------------------------------

void TVantrelPrivate::BeginTransaction() {
    FShared->ProcessThread = std::this_thread::get_id();
    FShared->Process = true;
}

void TVantrelPrivate::Finish() {
    FAbort = false;
    FShared->Process = false;
}

bool TVantrelPrivate::TransactionOnCallingThread() const {
    return USBprocess() && FShared->ProcessThread.load() == std::this_thread::get_id();
}

void TVantrelPrivate::SetUSBportactive(bool value) {
    if (FDestroying) return;
    switch (FUSBportconnect) {
        case TQUSBConnect::user:
            UserRequest(value);
            break;
        case TQUSBConnect::auto_:
            AutoRequest(value);
            break;
    }
}

// The slot is marked as opening for the length of the driver call, so that a request made
// inside it cannot open the same card a second time and have its handle overwritten here.
TOpenOutcome TVantrelPrivate::OpenAttempt(int slot, const TCallScope& scope) {
    TQUSBCard& card = FCards[static_cast<std::size_t>(slot)];
    bool& opening = FOpening[static_cast<std::size_t>(slot)];
    if (card.Handle != 0 || opening) return TOpenOutcome::failed;
    // Cleared however the call ends, even by an exception a host raised inside it, unless
    // the controller is gone.
    class TOpeningMark {
    public:
        TOpeningMark(bool& flag, const TCallScope& scope) : flag_(flag), scope_(scope) { flag_ = true; }
        ~TOpeningMark() {
            if (!scope_.Destroyed()) flag_ = false;
        }
        TOpeningMark(const TOpeningMark&) = delete;
        TOpeningMark& operator=(const TOpeningMark&) = delete;

    private:
        bool& flag_;
        const TCallScope& scope_;
    };
    const TQLibDriver& driver = FDriver;
    const TOpeningMark mark(opening, scope);
    const std::int32_t handle = [&] {
        const TInDriverCall in_call(FShared.get());
        return driver.QAPIExtOpenCard(driver.context, QLIB_CARD_TYPE_ZODA_TTL24, slot);
    }();
    if (scope.Destroyed()) {
        // The destructor could not know this handle, and no slot is left to hold it.
        if (handle != 0) driver.QAPIExtCloseCard(driver.context, handle);
        return TOpenOutcome::destroyed;
    }
    card.Handle = handle;
    return handle != 0 ? TOpenOutcome::opened : TOpenOutcome::failed;
}

// Returns false when the controller was destroyed inside the direction call.
bool TVantrelPrivate::MarkOpened(int slot, const TCallScope& scope) {
    TQUSBCard& card = FCards[static_cast<std::size_t>(slot)];
    FIOActive = true;
    card.Active = true;
    card.CardNo = slot;
    FUSBportAddr = slot + 1;
    return ApplyRememberedDirection(slot, scope);
}

bool TVantrelPrivate::ApplyRememberedDirection(int slot, const TCallScope& scope) {
    TQUSBCard& card = FCards[static_cast<std::size_t>(slot)];
    card.CMD = USBPortCMD();
    {
        const TInDriverCall in_call(FShared.get());
        FDriver.QAPIExtSpecial(FDriver.context, card.Handle, QLIB_JOB_DIRECTION, DirectionParameter(card.CMD), 0);
    }
    return !scope.Destroyed();
}

// The slot reads closed, and IOActive false, before the driver hears of it: whatever runs
// inside the close call (a nested request, a read, the destructor) finds no handle to close
// or use again, and what it changes stands. Returns false when the controller was destroyed
// inside the call.
bool TVantrelPrivate::CloseSlot(int slot, const TCallScope& scope) {
    TQUSBCard& card = FCards[static_cast<std::size_t>(slot)];
    const std::int32_t handle = std::exchange(card.Handle, 0);
    card.Active = false;
    card.CardNo = 0;
    FIOActive = false;
    if (handle == 0) return true;
    {
        const TInDriverCall in_call(FShared.get());
        FDriver.QAPIExtCloseCard(FDriver.context, handle);
    }
    return !scope.Destroyed();
}

void TVantrelPrivate::UserRequest(bool value) {
    TCallScope scope(FShared);
    const std::int32_t n = FUSBportAddr;
    const int slot = n - 1;
    if (!IsCardNumber(n) || USBprocess() || FAbort) {
        FIOActive = false;
        if (FAbort) {
            Finish();
            return;
        }
        USBMessage(msg::RequestRefused);
        if (scope.Destroyed()) return;
        FShared->Process = false;
        return;
    }
    BeginTransaction();
    TQUSBCard& card = FCards[static_cast<std::size_t>(slot)];
    if (value && !card.Active) {
        switch (OpenAttempt(slot, scope)) {
            case TOpenOutcome::destroyed:
                return;
            case TOpenOutcome::failed:
                USBMessage(msg::DriverNotFound);
                if (scope.Destroyed()) return;
                FIOActive = false;
                Finish();
                return;
            case TOpenOutcome::opened:
                if (!MarkOpened(slot, scope)) return;
                Finish();
                return;
        }
    }
    if (value) {
        FShared->Process = false;
        return;
    }
    if (!CloseSlot(slot, scope)) return;
    Finish();
}

void TVantrelPrivate::AutoRequest(bool value) {
    TCallScope scope(FShared);
    if (USBprocess()) return;
    BeginTransaction();
    for (int slot = kCardCount - 1; slot >= 0; --slot) {
        if (FAbort) {
            Finish();
            return;
        }
        if (!USBprocess()) continue;
        TQUSBCard& card = FCards[static_cast<std::size_t>(slot)];
        if (!value) {
            if (!CloseSlot(slot, scope)) return;
            continue;
        }
        if (card.Active) continue;
        const TOpenOutcome outcome = OpenAttempt(slot, scope);
        if (outcome == TOpenOutcome::destroyed) return;
        if (outcome == TOpenOutcome::opened) {
            if (!MarkOpened(slot, scope)) return;
            Finish();
            return;
        }
        FIOActive = false;
        if (FAbort) {
            Finish();
            USBMessage(msg::DriverNotFound);
            return;
        }
    }
    FShared->Process = false;
}

void TVantrelPrivate::USBportCancel() {
    TCallScope scope(FShared);
    if (FDestroying || !USBprocess()) return;
    FAbort = true;
    USBMessage(msg::WaitForDriver);
}

// ---- direction and data ------------------------------------------------------------------

TQUSBcommand TVantrelPrivate::USBPortCMD() const {
    const TQUSBCard* card = CurrentOpenCard();
    return card != nullptr ? card->CMD : TQUSBcommand::input;
}

void TVantrelPrivate::SetUSBPortCMD(TQUSBcommand command) {
    TCallScope scope(FShared);  // the direction call may run events; nothing is touched after it
    TQUSBCard* card = CurrentOpenCard();
    if (card == nullptr || command == card->CMD) return;
    if (command != TQUSBcommand::input && command != TQUSBcommand::output) return;
    card->CMD = command;
    const TInDriverCall in_call(FShared.get());
    FDriver.QAPIExtSpecial(FDriver.context, card->Handle, QLIB_JOB_DIRECTION, DirectionParameter(command), 0);
}

// The data path holds no call scope (it is the hot path): it reads everything it needs before
// the driver call and touches nothing after it, so even a host that destroys the controller
// inside the call leaves it sound.
std::uint32_t TVantrelPrivate::USBportRead() {
    const TQUSBCard* card = ReadyCard();
    if (card == nullptr) return 0;
    const TInDriverCall in_call(FShared.get());
    return FDriver.QAPIExtReadDI32(FDriver.context, card->Handle, 0, 0);
}

void TVantrelPrivate::USBportWrite(std::uint32_t value) {
    const TQUSBCard* card = ReadyCard();
    if (card == nullptr) return;
    FWords[static_cast<std::size_t>(FUSBportAddr - 1)] = value;
    const TInDriverCall in_call(FShared.get());
    FDriver.QAPIExtWriteDO32(FDriver.context, card->Handle, 0, value, 0);
}

// ---- the per-card face -------------------------------------------------------------------

bool TVantrelPrivate::InsideOwnDriverCall() const { return TInDriverCall::Inside(FShared.get()); }

// The checks every per-card call makes first: the number, the other face's transaction, and
// a driver call of ours that the call would run inside.
std::optional<TCardResult> TVantrelPrivate::RefusedPerCardCall(int card) const {
    if (!IsCardNumber(card)) return TCardResult{TCardError::NoSuchCard, {}};
    if (FDestroying) return TCardResult{TCardError::Destroyed, {}};
    if (USBprocess() || InsideOwnDriverCall() || FOpening[static_cast<std::size_t>(card - 1)]) {
        return TCardResult{TCardError::Busy, {}};
    }
    return std::nullopt;
}

// Whether a data call is refused (RefusedPerCardCall tells why): the same checks as one test, with
// this thread's driver calls already looked up and no result made on the way.
bool TVantrelPrivate::DataCallRefused(int card, const TDriverCallFrame* calls) const {
    return !IsCardNumber(card) || FDestroying || USBprocess() || TInDriverCall::Inside(FShared.get(), calls) ||
           FOpening[static_cast<std::size_t>(card - 1)];
}

// Why DataCallRefused refused: the conditions another thread may change (its transaction's
// end) are all Busy, so the answer cannot change between the test and this.
TCardResult TVantrelPrivate::DataCallRefusal(int card) const {
    if (!IsCardNumber(card)) return {TCardError::NoSuchCard, {}};
    if (FDestroying) return {TCardError::Destroyed, {}};
    return {TCardError::Busy, {}};
}

// The driver's outcome of its most recent call, QLIB_CALL_DONE where it cannot tell; `reason`
// is written, terminated, only for a call that was not done, so the usual answer costs no text.
std::int32_t TVantrelPrivate::LastCallOutcome(char* reason, std::int32_t size) const {
    if (FDriver.LastCallOutcome == nullptr) return QLIB_CALL_DONE;
    reason[0] = '\0';
    const std::int32_t outcome = FDriver.LastCallOutcome(FDriver.context, reason, size);
    reason[size - 1] = '\0';
    return outcome;
}

namespace {

TCardResult OutcomeResult(std::int32_t outcome, const char* reason) {
    switch (outcome) {
    case QLIB_CALL_DONE:
        return {};
    case QLIB_CALL_UNCERTAIN:
        return {TCardError::Uncertain, reason};
    default:
        return {TCardError::Refused, reason};
    }
}

}  // namespace

TCardResult TVantrelPrivate::OutcomeOfLastCall() const {
    char reason[160];
    const std::int32_t outcome = LastCallOutcome(reason, sizeof reason);
    return OutcomeResult(outcome, reason);
}

bool TVantrelPrivate::HandleLost(std::int32_t handle) const {
    return FDriver.HandleLost != nullptr && FDriver.HandleLost(FDriver.context, handle) != 0;
}

// Whether the card went during a call on `handle`. A host may have closed the slot inside the
// call; the driver is then not asked about a handle it took back (and may have given again).
bool TVantrelPrivate::LostAfterCall(int slot, std::int32_t handle) const {
    return FCards[static_cast<std::size_t>(slot)].Handle == handle && HandleLost(handle);
}

// What a data call did: a call that may have taken effect says so whatever else is true; a card
// gone during it is lost, even where the driver also refused the call on its dead handle.
TCardResult TVantrelPrivate::DataCallResult(int slot, std::int32_t handle) const {
    char reason[160];
    const std::int32_t outcome = LastCallOutcome(reason, sizeof reason);
    // The usual answer, made without passing a result through the general case.
    if (outcome == QLIB_CALL_DONE) {
        return LostAfterCall(slot, handle) ? TCardResult{TCardError::Lost, {}} : TCardResult{};
    }
    return WithLoss(OutcomeResult(outcome, reason), slot, handle);
}

TCardResult TVantrelPrivate::WithLoss(TCardResult outcome, int slot, std::int32_t handle) const {
    if (outcome.Error != TCardError::Uncertain && LostAfterCall(slot, handle)) outcome.Error = TCardError::Lost;
    return outcome;
}

TCardState TVantrelPrivate::CardState(int card) const {
    if (!IsCardNumber(card)) return TCardState::NotOpen;
    const TQUSBCard& slot = FCards[static_cast<std::size_t>(card - 1)];
    if (!slot.Active || slot.Handle == 0) return TCardState::NotOpen;
    return HandleLost(slot.Handle) ? TCardState::Lost : TCardState::Ready;
}

std::uint32_t TVantrelPrivate::CardWord(int card) const {
    return IsCardNumber(card) ? FWords[static_cast<std::size_t>(card - 1)] : 0;
}

TQUSBcommand TVantrelPrivate::CardDirection(int card) const {
    return IsCardNumber(card) ? FCards[static_cast<std::size_t>(card - 1)].CMD : TQUSBcommand::input;
}

// The slot takes the new direction before the call, as a change of the face above does; a
// refusal puts the old one back unless something inside the call changed it meanwhile.
TCardResult TVantrelPrivate::SendCardDirection(int slot, TQUSBcommand direction, const TCallScope& scope) {
    TQUSBCard& card = FCards[static_cast<std::size_t>(slot)];
    const TQUSBcommand before = card.CMD;
    const std::int32_t handle = card.Handle;
    card.CMD = direction;
    {
        const TInDriverCall in_call(FShared.get());
        FDriver.QAPIExtSpecial(FDriver.context, handle, QLIB_JOB_DIRECTION, DirectionParameter(direction), 0);
    }
    if (scope.Destroyed()) return {TCardError::Destroyed, {}};
    TCardResult result = OutcomeOfLastCall();
    if (result.Error == TCardError::Refused && card.CMD == direction) card.CMD = before;
    return WithLoss(std::move(result), slot, handle);
}

TCardResult TVantrelPrivate::OpenCard(int card, std::optional<TQUSBcommand> direction,
                                      TVantrel::TUnknownDirection unknown) {
    TCallScope scope(FShared);
    if (auto refused = RefusedPerCardCall(card)) return *refused;
    if (direction && *direction != TQUSBcommand::input && *direction != TQUSBcommand::output) {
        return {TCardError::Refused, "no such direction"};
    }
    const int slot = card - 1;
    TQUSBCard& state = FCards[static_cast<std::size_t>(slot)];
    if (state.Active && state.Handle != 0) {
        if (HandleLost(state.Handle)) return {TCardError::Lost, {}};
        if (!direction || *direction == state.CMD) return {};
        return SendCardDirection(slot, *direction, scope);
    }
    switch (OpenAttempt(slot, scope)) {
    case TOpenOutcome::destroyed:
        return {TCardError::Destroyed, {}};
    case TOpenOutcome::failed: {
        TCardResult result = OutcomeOfLastCall();
        result.Error = TCardError::NoAnswer;
        return result;
    }
    case TOpenOutcome::opened:
        break;
    }
    state.Active = true;
    state.CardNo = slot;
    // The word the card holds, where the driver knows it, is the one a host changes lines of:
    // a card opened again keeps driving it, and a later write of some lines must not clear the rest.
    if (std::uint32_t held = 0; FDriver.HandleWord != nullptr && FDriver.HandleWord(FDriver.context, state.Handle, &held) != 0) {
        FWords[static_cast<std::size_t>(slot)] = held;
    }
    if (direction) return SendCardDirection(slot, *direction, scope);
    const std::int32_t known =
        FDriver.HandleDirection != nullptr ? FDriver.HandleDirection(FDriver.context, state.Handle) : -1;
    if (known == QLIB_DIRECTION_INPUT || known == QLIB_DIRECTION_OUTPUT) {
        // The card keeps the lines it has: nothing is sent.
        state.CMD = known == QLIB_DIRECTION_OUTPUT ? TQUSBcommand::output : TQUSBcommand::input;
        return {};
    }
    if (unknown == TVantrel::TUnknownDirection::SendNothing) return {};
    return SendCardDirection(slot, state.CMD, scope);
}

TCardResult TVantrelPrivate::CloseCard(int card) {
    TCallScope scope(FShared);
    if (auto refused = RefusedPerCardCall(card)) return *refused;
    const std::size_t slot = static_cast<std::size_t>(card - 1);
    TQUSBCard& state = FCards[slot];
    // Read closed before the driver hears of it, as a close of the face above does.
    const std::int32_t handle = std::exchange(state.Handle, 0);
    const bool was_open = state.Active;
    state.Active = false;
    state.CardNo = 0;
    if (handle == 0) return was_open ? TCardResult{} : TCardResult{TCardError::NotOpen, {}};
    if (HandleLost(handle)) FWords[slot] = 0;
    {
        const TInDriverCall in_call(FShared.get());
        FDriver.QAPIExtCloseCard(FDriver.context, handle);
    }
    if (scope.Destroyed()) return {TCardError::Destroyed, {}};
    return {};
}

// The data calls are the hot path: they hold no call scope (whose shared state costs atomic
// operations) but learn from their driver-call frame whether the controller was destroyed inside
// the call. The card is not asked whether it is lost before the call: a lost handle reads 0 and
// takes nothing, and the question after the call tells it.
TCardResult TVantrelPrivate::ReadCard(int card, std::uint32_t& word) {
    TDriverCallFrame*& calls = TInDriverCall::ThisThread();
    if (DataCallRefused(card, calls)) return DataCallRefusal(card);
    const TQUSBCard& slot = FCards[static_cast<std::size_t>(card - 1)];
    if (!slot.Active || slot.Handle == 0) return {TCardError::NotOpen, {}};
    const std::int32_t handle = slot.Handle;
    std::uint32_t value = 0;
    {
        const TInDriverCall in_call(FShared.get(), calls);
        value = FDriver.QAPIExtReadDI32(FDriver.context, handle, 0, 0);
        if (in_call.OwnerGone()) return {TCardError::Destroyed, {}};
    }
    TCardResult result = DataCallResult(card - 1, handle);
    if (result.Done()) word = value;
    return result;
}

TCardResult TVantrelPrivate::WriteCard(int card, std::uint32_t word) {
    TDriverCallFrame*& calls = TInDriverCall::ThisThread();
    if (DataCallRefused(card, calls)) return DataCallRefusal(card);
    const std::size_t slot = static_cast<std::size_t>(card - 1);
    if (!FCards[slot].Active || FCards[slot].Handle == 0) return {TCardError::NotOpen, {}};
    const std::int32_t handle = FCards[slot].Handle;
    {
        const TInDriverCall in_call(FShared.get(), calls);
        FDriver.QAPIExtWriteDO32(FDriver.context, handle, 0, word, 0);
        if (in_call.OwnerGone()) return {TCardError::Destroyed, {}};
    }
    TCardResult result = DataCallResult(static_cast<int>(slot), handle);
    if (result.Done()) FWords[slot] = word;
    return result;
}

TCardResult TVantrelPrivate::SetCardDirection(int card, TQUSBcommand direction) {
    TCallScope scope(FShared);
    if (auto refused = RefusedPerCardCall(card)) return *refused;
    if (direction != TQUSBcommand::input && direction != TQUSBcommand::output) {
        return {TCardError::Refused, "no such direction"};
    }
    const TCardState before = CardState(card);
    if (before == TCardState::NotOpen) return {TCardError::NotOpen, {}};
    if (before == TCardState::Lost) return {TCardError::Lost, {}};
    if (FCards[static_cast<std::size_t>(card - 1)].CMD == direction) return {};
    return SendCardDirection(card - 1, direction, scope);
}

// ---- self-test ---------------------------------------------------------------------------

bool TVantrelPrivate::Delay(int n, const TCallScope& scope) {
    for (int i = 0; i <= n; ++i) {
        Sleep(1);
        Application().ProcessMessages();
        if (scope.Destroyed()) return false;
    }
    return true;
}

bool TVantrelPrivate::WaitPhase(const TCallScope& scope) {
    for (int call = 0; call < 8; ++call) {
        if (!Delay(32, scope)) return false;
    }
    return true;
}

void TVantrelPrivate::SetUSBportTest(bool value) {
    TCallScope scope(FShared);
    if (FDestroying) return;
    if (USBprocess()) {
        USBMessage(msg::WaitForDriver);
        return;
    }
    if (value == FUSBportTest) return;
    FUSBportTest = value;
    const std::int32_t n = FUSBportAddr;
    if (IsCardNumber(n)) {
        if (FCards[static_cast<std::size_t>(n - 1)].Active && value) {
            Application().ProcessMessages();
            if (scope.Destroyed()) return;
            USBMessage(msg::SelfTestStarted);
            if (scope.Destroyed()) return;
            for (int phase = 0; phase < 3; ++phase) {
                if (!WaitPhase(scope)) return;
            }
            USBMessage(msg::SelfTestClosed);
        } else {
            USBMessage(msg::PortNotOpen);
        }
        if (scope.Destroyed()) return;
    }
    FUSBportTest = false;
}

// ---- the published face, on the private part ---------------------------------------------

TVantrelAbout* TVantrel::About() const { return d_->FAbout; }
TQUSBLanguage TVantrel::USBLanguage() const { return d_->FUSBLanguage; }
void TVantrel::SetUSBLanguage(TQUSBLanguage language) { d_->FUSBLanguage = language; }
bool TVantrel::USBportactive() const { return d_->USBportactive(); }
void TVantrel::SetUSBportactive(bool value) { d_->SetUSBportactive(value); }
TQUSBConnect TVantrel::USBportconnect() const { return d_->FUSBportconnect; }
void TVantrel::SetUSBportconnect(TQUSBConnect connect) { d_->FUSBportconnect = connect; }
std::int32_t TVantrel::USBportAddr() const { return d_->FUSBportAddr; }
void TVantrel::SetUSBportAddr(std::int32_t card_number) { d_->SetUSBportAddr(card_number); }
TQUSBcommand TVantrel::USBPortCMD() const { return d_->USBPortCMD(); }
void TVantrel::SetUSBPortCMD(TQUSBcommand command) { d_->SetUSBPortCMD(command); }
bool TVantrel::USBportTest() const { return d_->FUSBportTest; }
void TVantrel::SetUSBportTest(bool value) { d_->SetUSBportTest(value); }
bool TVantrel::USBprocess() const { return d_->USBprocess(); }
std::uint32_t TVantrel::USBportRead() { return d_->USBportRead(); }
void TVantrel::USBportWrite(std::uint32_t value) { d_->USBportWrite(value); }
void TVantrel::USBportCancel() { d_->USBportCancel(); }
bool TVantrel::USBportReady() const { return d_->USBportReady(); }
void TVantrel::USBMessage(int code, const std::string& detail) { d_->USBMessage(code, detail); }
std::string TVantrel::USBMessageText(int code, const std::string& detail) const {
    return d_->USBMessageText(code, detail);
}
bool TVantrel::OperationInProgress() const { return d_->OperationInProgress(); }
const TQLibDriver& TVantrel::Driver() const { return d_->FDriver; }
bool TVantrel::IOActive() const { return d_->FIOActive; }
bool TVantrel::AbortRequested() const { return d_->FAbort; }
const TQUSBCard& TVantrel::Card(int slot) const { return d_->FCards.at(static_cast<std::size_t>(slot)); }
const std::string& TVantrel::MsgSource() const { return d_->FMsgSource; }
const std::string& TVantrel::MsgCaption() const { return d_->FMsgCaption; }
const std::string& TVantrel::MsgText() const { return d_->FMsgText; }

TCardResult TVantrel::OpenCard(int card, std::optional<TQUSBcommand> direction, TUnknownDirection unknown) {
    return d_->OpenCard(card, direction, unknown);
}
TCardResult TVantrel::CloseCard(int card) { return d_->CloseCard(card); }
TCardResult TVantrel::ReadCard(int card, std::uint32_t& word) { return d_->ReadCard(card, word); }
TCardResult TVantrel::WriteCard(int card, std::uint32_t word) { return d_->WriteCard(card, word); }
TCardResult TVantrel::SetCardDirection(int card, TQUSBcommand direction) { return d_->SetCardDirection(card, direction); }
TCardState TVantrel::CardState(int card) const { return d_->CardState(card); }
std::uint32_t TVantrel::CardWord(int card) const { return d_->CardWord(card); }
TQUSBcommand TVantrel::CardDirection(int card) const { return d_->CardDirection(card); }

}  // namespace zoda
