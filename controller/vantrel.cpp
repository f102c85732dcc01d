#include "vantrel.h"

#include "controller/driver.h"
#include "controller/messages.h"
#include "platform/application.h"

namespace zoda {

// Counts an operation as in progress for its lifetime and tells, after every point where
// events ran, whether the controller survived them.
class TVantrel::TCallScope {
public:
    explicit TCallScope(TVantrel& controller) : controller_(controller), alive_(controller.FAlive) {
        ++controller_.FCallDepth;
    }
    ~TCallScope() {
        if (*alive_) --controller_.FCallDepth;
    }
    TCallScope(const TCallScope&) = delete;
    TCallScope& operator=(const TCallScope&) = delete;

    bool Destroyed() const { return !*alive_; }

private:
    TVantrel& controller_;
    std::shared_ptr<bool> alive_;
};

namespace {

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

TVantrel::TVantrel(TComponent* owner) : TComponent(owner), FDriver(CurrentDriver()) {
    FMsgSource = ComponentState().ContainsAny(kFrameworkStates) ? Name() : "SELF TVantrel";
}

TVantrel::~TVantrel() {
    // A transaction of this thread cannot end while we wait here: it is suspended below us.
    while (FUSBprocess && !TransactionOnCallingThread()) Application().ProcessMessages();
    for (auto& card : FCards) {
        if (card.Handle != 0) {
            FDriver.QAPIExtCloseCard(FDriver.context, card.Handle);
            card.Handle = 0;
        }
    }
    *FAlive = false;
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
    SetUSBportactive(false);
    FUSBportconnect = TQUSBConnect::auto_;
}

void TVantrel::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove) {
        while (FUSBprocess && !TransactionOnCallingThread()) Sleep(1);
    }
    TComponent::Notification(component, operation);
}

void TVantrel::SetName(const std::string& name) { TComponent::SetName(name); }

// ---- card selection and state ------------------------------------------------------------

void TVantrel::SetUSBportAddr(std::int32_t card_number) {
    const std::int32_t wanted = IsCardNumber(card_number) ? card_number : kFirstCard;
    if (FUSBprocess || wanted == FUSBportAddr) return;
    FUSBportAddr = wanted;
}

bool TVantrel::USBportactive() const {
    return IsCardNumber(FUSBportAddr) && FCards[static_cast<std::size_t>(FUSBportAddr - 1)].Active;
}

bool TVantrel::USBportReady() const { return FIOActive && USBportactive(); }

TQUSBCard* TVantrel::CurrentOpenCard() {
    return const_cast<TQUSBCard*>(static_cast<const TVantrel&>(*this).CurrentOpenCard());
}

// ---- messages ----------------------------------------------------------------------------

std::string TVantrel::USBMessageText(int code, const std::string& detail) const {
    return CatalogueBody(FUSBLanguage, code, FUSBportAddr, detail) + kMsgBreak;
}

void TVantrel::USBMessage(int code, const std::string& detail) {
    TCallScope scope(*this);
    FMsgCaption = (FMsgSource.empty() ? Name() : FMsgSource) + " " +
                  (IsTestMessage(code) ? "- Component test message." : "Component - Error");
    FMsgText = USBMessageText(code, detail);
    if (RaisesException(code)) throw EVantrelComponentExists(FMsgText);
    // Copies: the box may outlive this controller if a host destroys it from inside.
    const std::string text = FMsgText;
    const std::string caption = FMsgCaption;
    Application().MessageBox(text, caption, MB_ICONERROR | MB_OK);
}

// ---- open and close requests -------------------------------------------------------------

void TVantrel::BeginTransaction() {
    FProcessThread = std::this_thread::get_id();
    FUSBprocess = true;
}

void TVantrel::Finish() {
    FAbort = false;
    FUSBprocess = false;
}

bool TVantrel::TransactionOnCallingThread() const {
    return FUSBprocess && FProcessThread.load() == std::this_thread::get_id();
}

void TVantrel::SetUSBportactive(bool value) {
    switch (FUSBportconnect) {
        case TQUSBConnect::user:
            UserRequest(value);
            break;
        case TQUSBConnect::auto_:
            AutoRequest(value);
            break;
    }
}

bool TVantrel::OpenAttempt(int slot) {
    TQUSBCard& card = FCards[static_cast<std::size_t>(slot)];
    if (card.Handle != 0) return false;
    card.Handle = FDriver.QAPIExtOpenCard(FDriver.context, QLIB_CARD_TYPE_ZODA_TTL24, slot);
    return card.Handle != 0;
}

void TVantrel::MarkOpened(int slot) {
    TQUSBCard& card = FCards[static_cast<std::size_t>(slot)];
    FIOActive = true;
    card.Active = true;
    card.CardNo = slot;
    FUSBportAddr = slot + 1;
    ApplyRememberedDirection(slot);
}

void TVantrel::ApplyRememberedDirection(int slot) {
    TQUSBCard& card = FCards[static_cast<std::size_t>(slot)];
    card.CMD = USBPortCMD();
    FDriver.QAPIExtSpecial(FDriver.context, card.Handle, QLIB_JOB_DIRECTION, DirectionParameter(card.CMD), 0);
}

void TVantrel::CloseSlot(int slot) {
    TQUSBCard& card = FCards[static_cast<std::size_t>(slot)];
    if (card.Handle != 0) {
        FDriver.QAPIExtCloseCard(FDriver.context, card.Handle);
        card.Handle = 0;
    }
    card.Active = false;
    card.CardNo = 0;
    FIOActive = false;
}

void TVantrel::UserRequest(bool value) {
    TCallScope scope(*this);
    const std::int32_t n = FUSBportAddr;
    const int slot = n - 1;
    if (!IsCardNumber(n) || FUSBprocess || FAbort) {
        FIOActive = false;
        if (FAbort) {
            Finish();
            return;
        }
        USBMessage(msg::RequestRefused);
        if (scope.Destroyed()) return;
        FUSBprocess = false;
        return;
    }
    BeginTransaction();
    TQUSBCard& card = FCards[static_cast<std::size_t>(slot)];
    if (value && !card.Active) {
        if (!OpenAttempt(slot)) {
            USBMessage(msg::DriverNotFound);
            if (scope.Destroyed()) return;
            FIOActive = false;
            Finish();
            return;
        }
        MarkOpened(slot);
        Finish();
        return;
    }
    if (value) {
        FUSBprocess = false;
        return;
    }
    CloseSlot(slot);
    Finish();
}

void TVantrel::AutoRequest(bool value) {
    TCallScope scope(*this);
    if (FUSBprocess) return;
    BeginTransaction();
    for (int slot = kCardCount - 1; slot >= 0; --slot) {
        if (FAbort) {
            Finish();
            return;
        }
        if (!FUSBprocess) continue;
        TQUSBCard& card = FCards[static_cast<std::size_t>(slot)];
        if (!value) {
            CloseSlot(slot);
            continue;
        }
        if (card.Active) continue;
        // A host may process events inside the driver call and destroy us there.
        const bool opened = OpenAttempt(slot);
        if (scope.Destroyed()) return;
        if (opened) {
            MarkOpened(slot);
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
    FUSBprocess = false;
}

void TVantrel::USBportCancel() {
    TCallScope scope(*this);
    if (!FUSBprocess) return;
    FAbort = true;
    USBMessage(msg::WaitForDriver);
}

// ---- direction and data ------------------------------------------------------------------

TQUSBcommand TVantrel::USBPortCMD() const {
    const TQUSBCard* card = CurrentOpenCard();
    return card != nullptr ? card->CMD : TQUSBcommand::input;
}

void TVantrel::SetUSBPortCMD(TQUSBcommand command) {
    TQUSBCard* card = CurrentOpenCard();
    if (card == nullptr || command == card->CMD) return;
    if (command != TQUSBcommand::input && command != TQUSBcommand::output) return;
    card->CMD = command;
    FDriver.QAPIExtSpecial(FDriver.context, card->Handle, QLIB_JOB_DIRECTION, DirectionParameter(command), 0);
}



// ---- self-test ---------------------------------------------------------------------------

bool TVantrel::Delay(int n, const TCallScope& scope) {
    for (int i = 0; i <= n; ++i) {
        Sleep(1);
        Application().ProcessMessages();
        if (scope.Destroyed()) return false;
    }
    return true;
}

bool TVantrel::WaitPhase(const TCallScope& scope) {
    for (int call = 0; call < 8; ++call) {
        if (!Delay(32, scope)) return false;
    }
    return true;
}

void TVantrel::SetUSBportTest(bool value) {
    TCallScope scope(*this);
    if (FUSBprocess) {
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

}  // namespace zoda
