/*
 * Drives a real TVantrel controller through random or given steps on a scripted driver and a
 * scripted application, and checks it against a reference model. For each step the host scripts
 * the open answers, lets Model predict state, driver calls, boxes and answer from a snapshot, then
 * applies the action and compares. Hooks in driver calls, boxes and event processing may start
 * further actions inside the running one, even the controller's destruction. The prediction must
 * be made before the action, since both start from the same state. The first failure sticks and
 * stops the run; ShortenFailingSteps replays a failing sequence on new hosts to make it smaller.
 */
#include "controller_host.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "controller/messages.h"

namespace zoda::testing {
namespace {

constexpr int kCards = TVantrel::kCardCount;
// Bounds that keep every step finite: nested actions per top-level step, and boxes in boxes.
constexpr int kMaxNestedPerStep = 16;
constexpr int kMaxBoxDepth = 6;
// Sleeps between the self-test's two boxes: three phases of eight waits of 33 sleeps.
constexpr int kSelfTestSleeps = 3 * 8 * 33;

const char* ActionName(HostAction action) {
    switch (action) {
        case HostAction::SelectCard: return "SelectCard";
        case HostAction::SetConnect: return "SetConnect";
        case HostAction::Request: return "Request";
        case HostAction::Cancel: return "Cancel";
        case HostAction::SetDirection: return "SetDirection";
        case HostAction::Write: return "Write";
        case HostAction::Read: return "Read";
        case HostAction::SelfTest: return "SelfTest";
        case HostAction::Loaded: return "Loaded";
        case HostAction::SetLanguage: return "SetLanguage";
        case HostAction::OpenCard: return "OpenCard";
        case HostAction::CloseCard: return "CloseCard";
        case HostAction::ReadCard: return "ReadCard";
        case HostAction::WriteCard: return "WriteCard";
        case HostAction::SetCardDirection: return "SetCardDirection";
        case HostAction::CardState: return "CardState";
        case HostAction::LoseCard: return "LoseCard";
        case HostAction::DriverOutcome: return "DriverOutcome";
        case HostAction::Destroy: return "Destroy";
        // Count is the number of actions and not an action itself, so it shares the "?" that a
        // value outside the enum gets. With no default label a compiler can warn when a new action
        // lacks its name here.
        case HostAction::Count: break;
    }
    return "?";
}

// The direction an open card has, as far as the driver can tell.
std::optional<TQUSBcommand> OpenCardDirection(std::uint32_t payload) {
    // Remainder 0 asks for no direction, which leaves the choice to the open rules: payload 3
    // gives none, 4 gives input and 5 gives output.
    switch (payload % 3) {
        case 1: return TQUSBcommand::input;
        case 2: return TQUSBcommand::output;
        default: return std::nullopt;
    }
}

// Unlike OpenCardDirection this must name a direction, so the lowest bit alone decides: 4 is
// input, 5 is output.
TQUSBcommand CardDirectionOf(std::uint32_t payload) { return payload & 1 ? TQUSBcommand::output : TQUSBcommand::input; }

// The call DriverOutcome's payload names, and the outcome it gives it.
const char* OutcomeCallName(std::uint32_t payload) {
    // ScriptOutcome hands these names to the driver and Model::AfterCall looks outcomes up by the
    // same spelling. A name changed in one place would make the model miss the scripted outcome.
    static constexpr const char* kNames[] = {"QAPIExtReadDI32", "QAPIExtWriteDO32", "QAPIExtSpecial", "QAPIExtOpenCard"};
    return kNames[payload % 4];
}
// Takes the part of the payload that the name did not use. Payload 6 picks name 6 % 4 = 2,
// QAPIExtSpecial, and code 6 / 4 % 3 = 1.
std::int32_t OutcomeCode(std::uint32_t payload) { return static_cast<std::int32_t>(payload / 4 % 3); }

// "OpenCard(card 5, output)", "WriteCard(card 9, 0x1f)", "Request(1)".
std::string ActionText(HostAction action, std::int32_t arg) {
    std::ostringstream out;
    out << ActionName(action) << '(';
    // The arg of a per-card action packs a card and a payload and has to be unpacked to be
    // readable; the other actions show their plain number.
    if (!IsPerCard(action)) {
        out << arg << ')';
        return out.str();
    }
    const std::uint32_t payload = PayloadOfArg(arg);
    out << "card " << CardOfArg(arg);
    if (action == HostAction::OpenCard) {
        const auto direction = OpenCardDirection(payload);
        out << (!direction ? "" : *direction == TQUSBcommand::output ? ", output" : ", input");
    }
    if (action == HostAction::SetCardDirection) out << (CardDirectionOf(payload) == TQUSBcommand::output ? ", output" : ", input");
    // std::hex stays set on the stream, so std::dec has to follow or later numbers in the same
    // text would print in hexadecimal.
    if (action == HostAction::WriteCard) out << ", 0x" << std::hex << payload << std::dec;
    if (action == HostAction::DriverOutcome) out << ", " << OutcomeCallName(payload) << ' ' << OutcomeCode(payload);
    out << ')';
    return out.str();
}

// Mostly the eight cards, now and then a number that is none.
std::int32_t RandomPerCardArg(std::uint32_t r) {
    static constexpr int kNoCards[] = {0, 9, -1};
    // The low four bits choose between a card and a non-card, 14 to 2, and the bits above pick
    // which one. For r = 0x35 the low bits are 5, so the card is 1 + 3 % 8 = 4; for r = 0x1E they
    // are 14, so the result is kNoCards[1] = 9.
    const int card = r % 16 < 14 ? 1 + static_cast<int>((r >> 4) % kCards) : kNoCards[(r >> 4) % 3];
    return PerCardArg(card, r >> 8);
}

// The unsigned product wraps, and since the factor is odd two different handles never share a
// value. A read that went to the wrong handle therefore shows up as a wrong word.
std::uint32_t ReadValue(std::int32_t handle) { return static_cast<std::uint32_t>(handle) * 2654435761u; }

// The driver knows the direction of two handles in three.
std::int32_t KnownDirection(std::int32_t handle) {
    // Indexed by remainder, so the handle must not be negative. Handle 6 is known as input, 7 as
    // output, and 8 gives -1, for which the model expects the direction to be sent.
    static constexpr std::int32_t kKnown[] = {QLIB_DIRECTION_INPUT, QLIB_DIRECTION_OUTPUT, -1};
    return kKnown[handle % 3];
}

// Maps the controller's direction to the driver's parameter, so that the calls the model expects
// carry the same number as the recorded ones.
std::int32_t DirectionParameter(TQUSBcommand command) {
    return command == TQUSBcommand::output ? QLIB_DIRECTION_OUTPUT : QLIB_DIRECTION_INPUT;
}

bool Contains(const std::vector<std::int32_t>& handles, std::int32_t handle) {
    return std::find(handles.begin(), handles.end(), handle) != handles.end();
}

// Needs an operator<< for T; it serves handles, driver calls, boxes and trace lines alike, and
// gives "[]" for an empty list.
template <class T>
std::string Listed(const std::vector<T>& items) {
    std::ostringstream out;
    out << '[';
    for (std::size_t i = 0; i < items.size(); ++i) out << (i ? ", " : "") << items[i];
    out << ']';
    return out.str();
}

// The controller's state as the open and close rules see it.
struct ModelState {
    // Indexed by slot from 0, while Addr below counts cards from 1: slot 2 belongs to Addr 3.
    std::array<TQUSBCard, kCards> Cards{};
    bool IOActive = false;
    std::int32_t Addr = 1;
    TQUSBConnect Connect = TQUSBConnect::auto_;
    bool Abort = false;
    TQUSBLanguage Language = TQUSBLanguage::English;
    bool Test = false;
    bool Process = false;  // USBprocess: a transaction runs (only ever true for nested actions)
    std::array<std::uint32_t, kCards> Words{};  // CardWord
};

// Copies by value through the public getters, so the model can change its copy without touching
// the controller. A field added to ModelState must be filled here too, or both sides would compare
// equal on its default.
ModelState Snapshot(const TVantrel& c) {
    ModelState s;
    for (int slot = 0; slot < kCards; ++slot) s.Cards[static_cast<std::size_t>(slot)] = c.Card(slot);
    s.IOActive = c.IOActive();
    s.Addr = c.USBportAddr();
    s.Connect = c.USBportconnect();
    s.Abort = c.AbortRequested();
    s.Language = c.USBLanguage();
    s.Test = c.USBportTest();
    s.Process = c.USBprocess();
    // CardWord takes a card number from 1, whereas Card above takes a slot from 0, hence the shift
    // by one when storing.
    for (int card = 1; card <= kCards; ++card) s.Words[static_cast<std::size_t>(card - 1)] = c.CardWord(card);
    return s;
}

std::string Describe(const ModelState& s) {
    std::ostringstream out;
    out << "IOActive=" << s.IOActive << " USBportAddr=" << s.Addr << " connect=" << static_cast<int>(s.Connect)
        << " abort=" << s.Abort << " language=" << static_cast<int>(s.Language) << " test=" << s.Test << " process=" << s.Process << " slots:";
    for (const auto& card : s.Cards) {
        out << " {" << card.Active << ',' << card.CardNo << ',' << static_cast<int>(card.CMD) << ',' << card.Handle << '}';
    }
    out << " words:" << std::hex;
    for (const std::uint32_t word : s.Words) out << ' ' << word;
    out << std::dec;
    return out.str();
}

// Cards are compared field by field, so a new member of TQUSBCard takes no part in the check until
// it is added here and to Describe.
bool operator==(const ModelState& a, const ModelState& b) {
    for (std::size_t i = 0; i < a.Cards.size(); ++i) {
        const TQUSBCard& x = a.Cards[i];
        const TQUSBCard& y = b.Cards[i];
        if (x.Active != y.Active || x.CardNo != y.CardNo || x.CMD != y.CMD || x.Handle != y.Handle) return false;
    }
    return a.IOActive == b.IOActive && a.Addr == b.Addr && a.Connect == b.Connect && a.Abort == b.Abort &&
           a.Language == b.Language && a.Test == b.Test && a.Process == b.Process && a.Words == b.Words;
}

struct Box {
    std::string Text;
    std::string Caption;
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Box& box) {
    // Prints the first line of the text to keep failure messages short. Without a newline find
    // gives npos and the whole text is printed; equality still compares the full text.
    return out << '"' << box.Text.substr(0, box.Text.find('\n')) << "\" (" << box.Caption << ')';
}

}  // namespace

// After starts as the snapshot taken before the action and is changed in place into the expected
// end state. Calls and boxes are separate lists, so each one's order is checked but not how calls
// and boxes interleave.
struct ControllerHost::Expectation {
    ModelState After;
    std::vector<DriverCall> Calls;
    std::vector<Box> Boxes;
    Answer Result;
    // Set when the self-test is expected to run through, which makes CompareWithModel count the
    // sleeps between its two boxes as well.
    bool SelfTestRuns = false;
};

std::ostream& operator<<(std::ostream& out, const ControllerHost::Answer& a) {
    return out << "{word " << a.Word << ", " << CardErrorText(a.Error) << ", state " << CardStateText(a.State) << '}';
}

namespace {

// The reference model: what one top-level action does by the open and close rules, given the
// state before it and the handle (or 0) each card's open call answers with.
class Model {
public:
    // Keeps references only, so everything passed in must outlive the model. Predict uses it as a
    // temporary within one statement.
    Model(ControllerHost::Expectation& e, const std::array<std::int32_t, kCards>& answers,
          const std::vector<std::int32_t>& lost, const std::map<std::string, std::int32_t>& outcomes,
          bool inside_driver_call)
        : e_(e), answers_(answers), lost_(lost), outcomes_(outcomes), inside_driver_call_(inside_driver_call) {}

    // Turns one action into changes of After plus the expected calls, boxes and answer. Nothing
    // reaches the real controller or driver from here.
    void Do(HostAction action, std::int32_t arg) {
        if (IsPerCard(action)) {
            PerCard(action, CardOfArg(arg), PayloadOfArg(arg));
            return;
        }
        ModelState& s = e_.After;
        const bool odd = (arg & 1) != 0;
        switch (action) {
            case HostAction::SelectCard: {
                // A running transaction keeps its card, so a selection then has no effect. Outside
                // one, a number that is no card falls back to card 1: both 9 and -2 select 1.
                if (!s.Process) s.Addr = arg >= 1 && arg <= kCards ? arg : 1;
                break;
            }
            case HostAction::SetConnect: s.Connect = odd ? TQUSBConnect::user : TQUSBConnect::auto_; break;
            case HostAction::Request: Request(odd); break;
            case HostAction::Cancel:
                // Without a running transaction there is nothing to cancel: no flag is left behind
                // that would stop a later request, and no box appears.
                if (s.Process) {
                    s.Abort = true;
                    ShowBox(msg::WaitForDriver);
                }
                break;
            case HostAction::SetDirection: Direction(odd ? TQUSBcommand::output : TQUSBcommand::input); break;
            case HostAction::Write:
                if (TQUSBCard* card = Ready()) {
                    e_.Calls.push_back(WriteCall(card->Handle, static_cast<std::uint32_t>(arg)));
                    // This word is recorded whenever the current card is ready, without asking for
                    // the call's outcome. PerCard differs: there a write changes the word only
                    // when it succeeds.
                    s.Words[static_cast<std::size_t>(s.Addr - 1)] = static_cast<std::uint32_t>(arg);
                }
                break;
            case HostAction::Read:
                if (TQUSBCard* card = Ready()) {
                    e_.Calls.push_back(ReadCall(card->Handle));
                    e_.Result.Word = ReadValue(card->Handle);
                }
                break;
            case HostAction::SelfTest: SelfTest(odd); break;
            case HostAction::Loaded:
                // The request must come before the mode is reset, because it runs under the old
                // mode: in user mode it closes just the current card, in auto mode it walks all
                // slots.
                Request(false);
                s.Connect = TQUSBConnect::auto_;
                break;
            case HostAction::SetLanguage: s.Language = odd ? TQUSBLanguage::German : TQUSBLanguage::English; break;
            case HostAction::Destroy:
                // Destruction closes in rising slot order, while an automatic close request goes
                // from the highest slot down. The call lists are compared in order, so the two
                // must not be merged.
                for (const auto& card : s.Cards) {
                    if (card.Handle != 0) e_.Calls.push_back(CloseCall(card.Handle));
                }
                break;
            default: break;
        }
    }

private:
    bool Lost(std::int32_t handle) const { return Contains(lost_, handle); }

    // The error of a call that reached the card: the driver's outcome, else whether it is lost.
    TCardError AfterCall(const char* name, std::int32_t handle) const {
        // A call without a scripted outcome counts as done. The order of the tests is a rule: an
        // uncertain outcome wins over a lost card, and a lost card wins over a refusal.
        const auto it = outcomes_.find(name);
        const std::int32_t outcome = it != outcomes_.end() ? it->second : QLIB_CALL_DONE;
        if (outcome == QLIB_CALL_UNCERTAIN) return TCardError::Uncertain;
        if (Lost(handle)) return TCardError::Lost;
        return outcome == QLIB_CALL_REFUSED ? TCardError::Refused : TCardError::None;
    }

    // The per-card face: by its own rules, never touching IOActive, the current card or boxes.
    void PerCard(HostAction action, int card, std::uint32_t payload) {
        const bool is_card = card >= 1 && card <= kCards;
        // The host changes lost_ or outcomes_ while applying these two, after the prediction was
        // made. The controller itself is expected to stay as it was and the answer to hold no
        // error.
        if (action == HostAction::LoseCard || action == HostAction::DriverOutcome) return;  // the driver's business
        if (action == HostAction::CardState) {
            const TQUSBCard* slot = is_card ? &Slot(card - 1) : nullptr;
            // A state query is answered even during a transaction or inside a driver call, which
            // is why it comes before the Busy test. A number that is no card answers NotOpen here,
            // not NoSuchCard.
            e_.Result.State = slot == nullptr || !slot->Active ? TCardState::NotOpen
                              : Lost(slot->Handle)             ? TCardState::Lost
                                                               : TCardState::Ready;
            return;
        }
        TCardError& error = e_.Result.Error;
        if (!is_card) {
            error = TCardError::NoSuchCard;
            return;
        }
        // Checked after the card number, so card 9 during a transaction still answers NoSuchCard.
        // A Busy answer means no driver call and no change of state.
        if (e_.After.Process || inside_driver_call_) {
            error = TCardError::Busy;
            return;
        }
        const int slot = card - 1;
        TQUSBCard& state = Slot(slot);
        if (action == HostAction::OpenCard) {
            OpenCard(slot, OpenCardDirection(payload));
            return;
        }
        if (!state.Active) {
            error = TCardError::NotOpen;
            return;
        }
        if (action == HostAction::CloseCard) {
            // The word of a lost card is forgotten on closing, that of a working card is kept. The
            // test needs the handle, so it must run before the slot is cleared.
            if (Lost(state.Handle)) e_.After.Words[static_cast<std::size_t>(slot)] = 0;
            e_.Calls.push_back(CloseCall(state.Handle));
            // CMD survives the close: a later open that names no direction, on a handle whose
            // direction the driver does not know, sends it again.
            state = TQUSBCard{.Active = false, .CardNo = 0, .CMD = state.CMD, .Handle = 0};
            return;
        }
        // A read or a write is sent even to a card already lost (its handle takes nothing), and
        // answered Lost after the call; a direction job is not sent to a lost card.
        if (action == HostAction::SetCardDirection && Lost(state.Handle)) {
            error = TCardError::Lost;
            return;
        }
        switch (action) {
            case HostAction::ReadCard:
                e_.Calls.push_back(ReadCall(state.Handle));
                error = AfterCall("QAPIExtReadDI32", state.Handle);
                // On any error the answer's word keeps its default, so a controller that hands out
                // a value from a failed read would differ from the model.
                if (error == TCardError::None) e_.Result.Word = ReadValue(state.Handle);
                break;
            case HostAction::WriteCard:
                e_.Calls.push_back(WriteCall(state.Handle, payload));
                error = AfterCall("QAPIExtWriteDO32", state.Handle);
                if (error == TCardError::None) e_.After.Words[static_cast<std::size_t>(slot)] = payload;
                break;
            case HostAction::SetCardDirection:
                // Asking for the direction the card already has makes no driver call and answers
                // without an error.
                if (state.CMD != CardDirectionOf(payload)) SendDirection(state, CardDirectionOf(payload));
                break;
            default: break;
        }
    }

    void OpenCard(int slot, std::optional<TQUSBcommand> direction) {
        TQUSBCard& state = Slot(slot);
        if (state.Active) {
            // Opening a card that is already open never opens it twice. A lost one answers Lost
            // and stays in its slot until it is closed; otherwise a different direction is sent,
            // and the same or none does nothing.
            if (Lost(state.Handle)) {
                e_.Result.Error = TCardError::Lost;
            } else if (direction && *direction != state.CMD) {
                SendDirection(state, *direction);
            }
            return;
        }
        // The open call is recorded even when the card does not answer, because the controller is
        // expected to have tried.
        const std::int32_t handle = OpenAttempt(slot);
        if (handle == 0) {
            e_.Result.Error = TCardError::NoAnswer;
            return;
        }
        // The slot is filled before any direction is sent, so a failing direction job reports its
        // error but leaves the card open.
        state.Active = true;
        state.Handle = handle;
        state.CardNo = slot;
        if (direction) {
            // Three cases: a requested direction is sent; else one the driver knows is taken over
            // without a call; else the slot's own is sent. With none requested, handle 7 (7 % 3 =
            // 1) becomes output with no call, while handle 8 gets a direction call.
            SendDirection(state, *direction);
        } else if (const std::int32_t known = KnownDirection(handle); known != -1) {
            state.CMD = known == QLIB_DIRECTION_OUTPUT ? TQUSBcommand::output : TQUSBcommand::input;
        } else {
            SendDirection(state, state.CMD);
        }
    }

    // A refused job leaves the direction the slot had; one that may have taken effect does not.
    void SendDirection(TQUSBCard& state, TQUSBcommand direction) {
        // Saved because CMD is overwritten before the outcome is known. After Uncertain or Lost
        // the new direction stays, and a refusal alone brings the old one back.
        const TQUSBcommand before = state.CMD;
        state.CMD = direction;
        e_.Calls.push_back(DirectionCall(state.Handle, DirectionParameter(direction)));
        e_.Result.Error = AfterCall("QAPIExtSpecial", state.Handle);
        if (e_.Result.Error == TCardError::Refused) state.CMD = before;
    }

    TQUSBCard& Slot(int slot) { return e_.After.Cards[static_cast<std::size_t>(slot)]; }
    TQUSBCard& Current() { return Slot(e_.After.Addr - 1); }
    // Gives null unless I/O is active and the current card is open, so callers use the result as
    // their condition and otherwise expect no call at all.
    TQUSBCard* Ready() {
        TQUSBCard& card = Current();
        return e_.After.IOActive && card.Active && card.Handle != 0 ? &card : nullptr;
    }

    void ShowBox(int code) {
        const std::string prefix = "SELF TVantrel ";
        // Language and card number are read at this moment, so a box shown before a change of Addr
        // names the old card. The place of ShowBox within a rule therefore matters.
        e_.Boxes.push_back({CatalogueBody(e_.After.Language, code, e_.After.Addr, {}) + kMsgBreak,
                            prefix + (IsTestMessage(code) ? "- Component test message." : "Component - Error")});
    }

    // The end of a successful open on the window side. It makes the slot the current card, so slot
    // 2 sets Addr to 3, and sends the slot's own direction without asking what the driver knows,
    // unlike OpenCard above.
    void Opened(int slot, std::int32_t handle) {
        TQUSBCard& card = Slot(slot);
        e_.After.IOActive = true;
        card.Active = true;
        card.Handle = handle;
        card.CardNo = slot;
        e_.After.Addr = slot + 1;
        e_.Calls.push_back(DirectionCall(handle, DirectionParameter(card.CMD)));
    }

    // Turns IOActive off even if the slot was already empty; just the close call depends on a
    // handle. CMD and the card's word are left alone.
    void Close(int slot) {
        TQUSBCard& card = Slot(slot);
        if (card.Handle != 0) e_.Calls.push_back(CloseCall(card.Handle));
        card.Handle = 0;
        card.Active = false;
        card.CardNo = 0;
        e_.After.IOActive = false;
    }

    // Gives the handle the card answers with, or 0.
    std::int32_t OpenAttempt(int slot) {
        e_.Calls.push_back(OpenCall(slot));
        return answers_[static_cast<std::size_t>(slot)];
    }

    void Request(bool value) {
        ModelState& s = e_.After;
        // User mode deals with the current card alone and reports trouble in boxes. Auto mode
        // below walks over the slots and shows none.
        if (s.Connect == TQUSBConnect::user) {
            const int slot = s.Addr - 1;
            if (s.Process || s.Abort) {
                s.IOActive = false;
                // A pending abort suppresses the box, so the flag has to be tested before it is
                // reset. The refusal also ends the transaction state, and the next request can go
                // ahead.
                if (!s.Abort) ShowBox(msg::RequestRefused);
                s.Abort = false;
                s.Process = false;
                return;
            }
            // Requesting a card that is already open does nothing: neither this branch nor the
            // closing one below applies.
            if (value && !Slot(slot).Active) {
                if (const std::int32_t handle = OpenAttempt(slot)) {
                    Opened(slot, handle);
                } else {
                    ShowBox(msg::DriverNotFound);
                    s.IOActive = false;
                }
            } else if (!value) {
                Close(slot);
            }
            return;
        }
        if (s.Process) return;
        // Goes from the highest slot down and stops at the first one that opens. With no card open
        // and answering 0x05 (slots 0 and 2), slots 7 to 3 are tried in vain, slot 2 opens, Addr
        // becomes 3 and slot 0 is never asked.
        for (int slot = kCards - 1; slot >= 0; --slot) {
            // An abort left from before is used up on the first pass, so no slot is touched by
            // that request and the next one works normally.
            if (s.Abort) {
                s.Abort = false;
                return;
            }
            if (!value) {
                Close(slot);
                continue;
            }
            // Open cards are skipped without a call, so repeated requests open one further card
            // each. When all are open nothing changes.
            if (Slot(slot).Active) continue;
            if (const std::int32_t handle = OpenAttempt(slot)) {
                Opened(slot, handle);
                return;
            }
            // An unanswered attempt switches I/O off; if a lower slot answers, Opened switches it
            // on again.
            s.IOActive = false;
        }
    }

    void Direction(TQUSBcommand command) {
        TQUSBCard& card = Current();
        // Does not look at IOActive, unlike Ready: an open card takes a new direction even while
        // I/O is off. The direction it already has causes no call.
        if (!card.Active || card.Handle == 0 || card.CMD == command) return;
        card.CMD = command;
        e_.Calls.push_back(DirectionCall(card.Handle, DirectionParameter(command)));
    }

    void SelfTest(bool value) {
        ModelState& s = e_.After;
        if (s.Process) {
            ShowBox(msg::WaitForDriver);
            return;
        }
        // Asking for the state the test is already in shows no box. This matters for actions
        // nested in a running self-test, where Test is true.
        if (value == s.Test) return;
        if (Current().Active && value) {
            ShowBox(msg::SelfTestStarted);
            ShowBox(msg::SelfTestClosed);
            // Both boxes are predicted in one go although the real test waits between them; the
            // flag asks for that wait to be checked too.
            e_.SelfTestRuns = true;
        } else {
            ShowBox(msg::PortNotOpen);
        }
        s.Test = false;
    }

    ControllerHost::Expectation& e_;
    const std::array<std::int32_t, kCards>& answers_;
    const std::vector<std::int32_t>& lost_;
    const std::map<std::string, std::int32_t>& outcomes_;
    bool inside_driver_call_;
};

}  // namespace

// Relies on the enum keeping the per-card actions together, with OpenCard first and DriverOutcome
// last. One placed outside that range would have its arg read as a plain number.
bool IsPerCard(HostAction action) { return action >= HostAction::OpenCard && action <= HostAction::DriverOutcome; }

std::string Describe(const HostStep& step) {
    std::ostringstream out;
    out << ActionText(step.Action, step.Arg);
    out << " answering=0x" << std::hex << static_cast<int>(step.Answering) << std::dec;
    if (step.Nesting != 0) {
        std::vector<std::string> where;
        if (step.Nesting & InsideDriverCalls) where.emplace_back("driver-calls");
        if (step.Nesting & InsideBoxes) where.emplace_back("boxes");
        if (step.Nesting & InsideEvents) where.emplace_back("events");
        if (step.Nesting & DestroyWhileNested) where.emplace_back("destroy");
        if (step.Nesting & NestPerCard) where.emplace_back("per-card");
        out << " nesting=";
        // Joins the places with plus signs, as in "boxes+events". Together with the seed the line
        // holds all that is needed to rebuild the step.
        for (std::size_t i = 0; i < where.size(); ++i) out << (i ? "+" : "") << where[i];
        out << " seed=" << step.Seed;
    }
    return out.str();
}

HostStep RandomStep(std::mt19937& rng) {
    // Weights of the actions, in HostAction order: requests and card selection most often.
    // Then the per-card face, about one step in three, losing a card and scripting outcomes rarely.
    static const std::vector<int> weights{6, 3, 10, 1, 2, 2, 2, 2, 1, 1, 1, 3, 2, 2, 2, 2, 1, 1, 1};
    // The drawn index is cast straight to HostAction, so the list needs one weight per action in
    // enum order. An action inserted without a weight would shift the meaning of those after it.
    std::discrete_distribution<int> action(weights.begin(), weights.end());
    HostStep step;
    step.Action = static_cast<HostAction>(action(rng));
    const std::uint32_t r = rng();
    switch (step.Action) {
        // Gives -2 to 10: eight of the thirteen values are cards, the rest test the fallback to
        // card 1.
        case HostAction::SelectCard: step.Arg = static_cast<std::int32_t>(r % 13) - 2; break;
        case HostAction::Write: step.Arg = static_cast<std::int32_t>(r); break;
        case HostAction::Request:
        // Two in three ask for opening or starting, because closing and stopping have little to do
        // while nothing is open.
        case HostAction::SelfTest: step.Arg = r % 3 != 0 ? 1 : 0; break;
        default: step.Arg = IsPerCard(step.Action) ? RandomPerCardArg(r) : static_cast<std::int32_t>(r % 2); break;
    }
    step.Answering = static_cast<std::uint8_t>(rng() & rng());  // each card answers one time in four
    if (rng() % 3 == 0) {
        // Gives 1 to 7, so at least one of the three lowest bits is set.
        step.Nesting = static_cast<std::uint8_t>(1 + rng() % 7);
        if (rng() % 4 == 0) step.Nesting |= DestroyWhileNested;
        if (rng() % 2 == 0) step.Nesting |= NestPerCard;
        // The nested choices are drawn from this seed and not from rng, so a step behaves the same
        // when replayed in another sequence.
        step.Seed = rng();
    }
    return step;
}

ControllerHost::ControllerHost() {
    // The call that runs is the last one recorded (no hook of this host makes calls before it).
    driver_.OnEveryCall([this](const std::string&) { OnDriverCall(DriverCall(driver_.Calls().back())); });
    app_.InsideEveryBox([this] { OnBox(); });
    app_.InsideEveryProcessMessages([this] { OnEvents(); });
    driver_.SetHandleLost(0, false);  // the driver can tell a lost card from the start
}

ControllerHost::~ControllerHost() {
    nesting_ = 0;
    failure_ = "finished";  // the hooks do nothing from now on
    // The controller is destroyed here by hand, while the driver and application it still uses are
    // whole. Its destructor may make close calls, which run the hooks, so failure_ has to be set
    // before this.
    controller_.reset();
}

// The kind is the text before the first colon, such as "handle never closed", or all of it when
// there is none. Shortening compares kinds, so a new message should put its fixed part first and
// changing numbers after the colon.
std::string ControllerHost::FailureKind() const { return failure_.substr(0, failure_.find(':')); }

// The first failure wins: later ones are often its consequences and would hide the cause. The
// nested actions so far are added because they are drawn at random and do not appear in the step
// itself.
void ControllerHost::Fail(const std::string& what) {
    if (!failure_.empty()) return;
    failure_ = what;
    if (!trace_.empty()) failure_ += "; nested in this step: " + Listed(trace_);
}

void ControllerHost::CreateControllerIfNone() {
    // One controller lives through many steps, and a new one is made just when an earlier step
    // destroyed it. Outcomes and lost handles belong to the host and carry over.
    if (!controller_) controller_ = std::make_unique<TVantrel>(nullptr, driver_.Driver());
}

// Bit n of answering belongs to slot n. With 0x05 and next_handle_ at 20, slot 0 gets handle 20,
// slot 2 gets 21 and the others get 0, which means no answer. The counter only rises, so two steps
// never script the same handle.
void ControllerHost::ScriptCards(std::uint8_t answering) {
    for (int card = 0; card < kCards; ++card) {
        const std::int32_t handle = (answering >> card) & 1 ? next_handle_++ : 0;
        answers_[static_cast<std::size_t>(card)] = handle;
        driver_.ScriptOpen(card, {handle});
        if (handle != 0) {
            // The driver and the model take these values from the same two functions; setting them
            // another way would make correct reads and opens look wrong.
            driver_.SetReadResult(handle, ReadValue(handle));
            driver_.SetHandleDirection(handle, KnownDirection(handle));
        }
    }
}

bool ControllerHost::Run(const HostStep& step) {
    if (Failed()) return false;
    CreateControllerIfNone();
    ScriptCards(step.Answering);
    driver_.ClearCalls();
    app_.Clear();
    // Must run before Apply, as it starts from the controller's present state and the present list
    // of lost handles. The recorded calls and boxes were cleared just above, so the comparison can
    // start at index 0.
    const Expectation expected = Predict(step.Action, step.Arg, false);

    nesting_ = step.Nesting;
    // Seeding per step keeps nested choices independent of earlier steps. Otherwise removing a
    // step while shortening would change what the remaining ones do.
    nested_rng_.seed(step.Seed);
    nested_in_step_ = 0;
    trace_.clear();
    destroyed_in_step_ = false;
    const Answer answer = Apply(step.Action, step.Arg);
    nesting_ = 0;
    if (Failed()) return false;

    if (controller_) {
        CheckInvariants(true);
        // The model knows nothing of actions nested in this one, so after any nesting only the
        // invariants are checked here. NestedAction makes its own comparisons.
        if (!Failed() && nested_in_step_ == 0 && CompareWithModel(expected, answer, 0, 0, "")) ++compared_;
    } else {
        // The controller is gone, by this action or a nested one, so there is no state to compare.
        // What remains is that no handle stayed open and, without nesting, that the closes came in
        // the expected order.
        if (!driver_.OpenHandles().empty()) {
            Fail("handle never closed: " + Listed(driver_.OpenHandles()) + " still open after the controller was destroyed");
        }
        if (!Failed() && nested_in_step_ == 0 && driver_.Calls() != expected.Calls) {
            Fail("destruction closed " + Listed(driver_.Calls()) + ", the model closes " + Listed(expected.Calls));
        }
    }
    return !Failed();
}

bool ControllerHost::Finish() {
    if (Failed()) return false;
    nesting_ = 0;
    if (controller_) DestroyController();
    if (!driver_.OpenHandles().empty()) Fail("handle never closed: " + Listed(driver_.OpenHandles()) + " still open at the end");
    // Counts misuse over the whole sequence and so catches a bad call made during the final
    // destruction. If an earlier check has already failed, Fail keeps that message.
    if (driver_.Misuses() != 0) Fail("call on a closed handle: the driver counted " + std::to_string(driver_.Misuses()));
    return !Failed();
}

ControllerHost::Answer ControllerHost::Apply(HostAction action, std::int32_t arg) {
    if (IsPerCard(action)) return ApplyPerCard(action, arg);
    // A nested action may destroy the controller during the call, so c must not be used once the
    // call has returned.
    TVantrel& c = *controller_;
    const bool odd = (arg & 1) != 0;
    switch (action) {
        case HostAction::SelectCard: c.SetUSBportAddr(arg); break;
        case HostAction::SetConnect: c.SetUSBportconnect(odd ? TQUSBConnect::user : TQUSBConnect::auto_); break;
        case HostAction::Request: c.SetUSBportactive(odd); break;
        case HostAction::Cancel: c.USBportCancel(); break;
        case HostAction::SetDirection: c.SetUSBPortCMD(odd ? TQUSBcommand::output : TQUSBcommand::input); break;
        case HostAction::Write: c.USBportWrite(static_cast<std::uint32_t>(arg)); break;
        case HostAction::Read: return {.Word = c.USBportRead()};
        case HostAction::SelfTest: c.SetUSBportTest(odd); break;
        case HostAction::Loaded: c.Loaded(); break;
        case HostAction::SetLanguage: c.SetUSBLanguage(odd ? TQUSBLanguage::German : TQUSBLanguage::English); break;
        case HostAction::Destroy: DestroyController(); break;
        default: break;
    }
    return {};
}

// A per-card call answers Destroyed exactly when the controller was destroyed inside it.
ControllerHost::Answer ControllerHost::ApplyPerCard(HostAction action, std::int32_t arg) {
    TVantrel& c = *controller_;
    const int card = CardOfArg(arg);
    const std::uint32_t payload = PayloadOfArg(arg);
    Answer answer;
    switch (action) {
        case HostAction::OpenCard: answer.Error = c.OpenCard(card, OpenCardDirection(payload)).Error; break;
        case HostAction::CloseCard: answer.Error = c.CloseCard(card).Error; break;
        case HostAction::ReadCard: answer.Error = c.ReadCard(card, answer.Word).Error; break;
        case HostAction::WriteCard: answer.Error = c.WriteCard(card, payload).Error; break;
        case HostAction::SetCardDirection: answer.Error = c.SetCardDirection(card, CardDirectionOf(payload)).Error; break;
        case HostAction::CardState: answer.State = c.CardState(card); break;
        case HostAction::LoseCard: LoseCard(card); break;
        case HostAction::DriverOutcome: ScriptOutcome(payload); break;
        default: break;
    }
    // After the call c may refer to a destroyed object, so its address alone is compared and
    // nothing is read through it.
    const bool gone = !controller_ || controller_.get() != &c;
    if ((answer.Error == TCardError::Destroyed) != gone) {
        Fail(std::string("per-card result: ") + ActionText(action, arg) + " answered " + CardErrorText(answer.Error) +
             (gone ? " although the controller was destroyed inside it" : ""));
    }
    return answer;
}

// Stores the outcome for the model and sets it in the driver; both must change together. It stays
// in force for later steps until the same call is scripted again.
void ControllerHost::ScriptOutcome(std::uint32_t payload) {
    static constexpr const char* kReasons[] = {"", "refused by the host", "no answer in time"};
    const std::int32_t code = OutcomeCode(payload);
    outcomes_[OutcomeCallName(payload)] = code;
    driver_.SetOutcome(OutcomeCallName(payload), {code, kReasons[code]});
}

void ControllerHost::LoseCard(int card) {
    if (card < 1 || card > kCards) return;
    const std::int32_t handle = controller_->Card(card - 1).Handle;
    // A closed slot has no handle to lose, and a handle is entered in lost_ once at most.
    if (handle == 0 || Contains(lost_, handle)) return;
    lost_.push_back(handle);
    driver_.SetHandleLost(handle, true);
}

void ControllerHost::DestroyController() {
    destroying_ = true;
    // Releasing first makes controller_ null while the destructor runs, so hooks cannot reach the
    // half-destroyed object through it. destroying_ lets them tell this phase, where closing calls
    // are expected, from the time after it.
    TVantrel* doomed = controller_.release();
    delete doomed;
    destroying_ = false;
    destroyed_in_step_ = true;
    if (!driver_.OpenHandles().empty()) {
        Fail("handle never closed: " + Listed(driver_.OpenHandles()) + " still open after the destructor returned");
    }
}

// ---- the host inside the controller -------------------------------------------------------

void ControllerHost::OnDriverCall(const DriverCall& call) {
    if (Failed()) return;
    const bool is_open = call.Name == "QAPIExtOpenCard";
    const bool is_close = call.Name == "QAPIExtCloseCard";
    // An open call has no handle yet; for the others the first argument is taken as the handle,
    // and at() throws if there is none.
    const std::int32_t handle = is_open ? 0 : call.Args.at(0);
    // Named only when needed: this runs for every call of every step.
    auto named = [&call] {
        std::ostringstream out;
        out << call;
        return out.str();
    };
    // The fake checks each call as it begins (a close takes the handle out before its hook
    // runs): a handle the host closes from inside a call on it is the driver's own business
    // once that call returns. A card opened again inside the close (the per-card face closes
    // outside any transaction) may get the same number back: that is a new handle.
    if (!is_open && Contains(closing_, handle) && !Contains(driver_.OpenHandles(), handle)) {
        Fail("call on a closing handle: " + named() + " while its close call runs");
        return;
    }
    if (driver_.Misuses() != 0) {
        Fail("call on a closed handle: " + named() + (is_close ? " (closed twice)" : ""));
        return;
    }
    // Only a handle the driver gave the destroyed controller too late may still be closed.
    if (!controller_ && !destroying_ && !is_close) {
        Fail("driver call after destruction: " + named());
        return;
    }
    // Works as a stack, since a close can run inside another one. The push comes before the check
    // below so that the handle being closed is left out of it, and no return lies between push and
    // pop.
    if (is_close) closing_.push_back(handle);
    // Runs as each call begins, so a new handle must be in its slot before the controller makes
    // its next driver call, not merely by the end of the action.
    if (controller_ && !destroying_) CheckHandlesRecorded();
    // NestedAction reads the depth to tell whether it runs inside a driver call, so it must be
    // raised around the nested action alone.
    ++driver_depth_;
    if (ShouldNest(InsideDriverCalls, 2)) NestedAction(named());
    --driver_depth_;
    if (is_close) closing_.pop_back();
}

void ControllerHost::OnBox() {
    if (Failed()) return;
    if (!controller_ && !destroying_) {
        Fail("box after destruction: \"" + app_.Boxes().back().Text + "\" shown by a destroyed controller");
        return;
    }
    // Nested actions can show boxes that nest again. From depth 7 on no action is started, which
    // ends the chain.
    if (app_.BoxDepth() <= kMaxBoxDepth) {
        const std::string& text = app_.Boxes().back().Text;
        if (ShouldNest(InsideBoxes, 2)) {
            NestedAction("box \"" + text.substr(0, text.find('\n')) + "\" at depth " + std::to_string(app_.BoxDepth()));
        }
    }
}

void ControllerHost::OnEvents() {
    if (Failed()) return;
    // A wait that goes on after the destructor has finished is caught here, because it would be
    // running on a destroyed object.
    if (!controller_ && !destroying_ && destroyed_in_step_) {
        Fail("events after destruction: the destroyed controller went on waiting");
        return;
    }
    // One chance in 64, against one in two for calls and boxes, so that a long wait does not use
    // up the step's sixteen nested actions at once.
    if (ShouldNest(InsideEvents, 64)) NestedAction("event processing");
}

bool ControllerHost::ShouldNest(std::uint8_t where, int one_in) {
    // The random number is drawn last, after all fixed conditions, so hooks that may not nest do
    // not shift the sequence a seed gives.
    if ((nesting_ & where) == 0 || !controller_ || destroying_ || Failed()) return false;
    if (nested_in_step_ >= kMaxNestedPerStep) return false;
    return nested_rng_() % static_cast<unsigned>(one_in) == 0;
}

void ControllerHost::NestedAction(const std::string& inside) {
    ++nested_in_step_;
    ++nested_total_;
    // Counts the actions up to and including Destroy; the per-card ones come after it in the enum
    // and are drawn only with NestPerCard.
    constexpr unsigned kWindowActions = static_cast<unsigned>(HostAction::Destroy) + 1;
    const unsigned choices = nesting_ & NestPerCard ? static_cast<unsigned>(HostAction::Count) : kWindowActions;
    auto action = static_cast<HostAction>(nested_rng_() % choices);
    // A drawn Destroy goes through one time in three, and just when the step allows it; otherwise
    // it becomes a Request, so most nested actions still have a controller to work on.
    if (action == HostAction::Destroy && ((nesting_ & DestroyWhileNested) == 0 || nested_rng_() % 3 != 0)) {
        action = HostAction::Request;
    }
    const std::uint32_t r = nested_rng_();
    std::int32_t arg = static_cast<std::int32_t>(r % 2);
    if (action == HostAction::SelectCard) arg = static_cast<std::int32_t>(r % 13) - 2;
    if (action == HostAction::Write) arg = static_cast<std::int32_t>(r);
    if (IsPerCard(action)) arg = RandomPerCardArg(r);
    if (action == HostAction::Destroy) ++nested_destructions_;
    deepest_box_ = std::max(deepest_box_, app_.BoxDepth());
    trace_.push_back("inside " + inside + ": " + ActionText(action, arg));
    // Outside driver calls the rules decide a nested action too, as long as nothing runs
    // nested inside it in turn; inside them they decide the per-card face's (it is refused).
    const bool decided = (driver_depth_ == 0 || IsPerCard(action)) && action != HostAction::Destroy;
    // Taken after this action's own increment, so an equal count after Apply means that nothing
    // ran nested inside it.
    const int nested_before = nested_in_step_;
    // The recorded lists hold the whole step so far, including the surrounding action's entries.
    // These sizes mark where this action's own part begins.
    const std::size_t calls_from = driver_.Calls().size();
    const std::size_t boxes_from = app_.Boxes().size();
    std::optional<Expectation> expected;
    if (decided) expected = Predict(action, arg, driver_depth_ != 0);
    const Answer answer = Apply(action, arg);
    // The controller may be gone by now, and the checks below read it, so this return has to come
    // first.
    if (!controller_ || destroying_ || Failed()) return;
    CheckInvariants(false);
    if (expected && nested_in_step_ == nested_before && !Failed() &&
        CompareWithModel(*expected, answer, calls_from, boxes_from, " (" + trace_.back() + ")")) {
        ++compared_nested_;
    }
}

// ---- checks --------------------------------------------------------------------------------

void ControllerHost::CheckInvariants(bool top_level) {
    const TVantrel& c = *controller_;
    const std::string where = top_level ? " at top level" : " after a nested action";
    if (c.USBportAddr() < 1 || c.USBportAddr() > kCards) {
        Fail("card number out of range: USBportAddr " + std::to_string(c.USBportAddr()) + where);
        return;
    }
    for (int slot = 0; slot < kCards; ++slot) {
        const TQUSBCard& card = c.Card(slot);
        if (card.Active != (card.Handle != 0)) {
            Fail("handle exactly while Active: slot " + std::to_string(slot) + " Active " + std::to_string(card.Active) +
                 " with handle " + std::to_string(card.Handle) + where);
            return;
        }
        // An open card stores its slot and a closed one 0. Slot 0 therefore holds 0 either way,
        // and Active has to tell the two apart.
        if (card.CardNo != (card.Active ? slot : 0)) {
            Fail("CardNo: slot " + std::to_string(slot) + " holds " + std::to_string(card.CardNo) + where);
            return;
        }
    }
    if (driver_.Misuses() != 0) {
        Fail("call on a closed handle: the driver counted " + std::to_string(driver_.Misuses()) + where);
        return;
    }
    for (const DriverQuery& query : driver_.Queries()) {
        // LastCallOutcome is the one query accepted without an open handle.
        if (query.Name != "LastCallOutcome" && !query.HandleOpen) {
            std::ostringstream out;
            out << query;
            Fail("query on a closed handle: " + out.str() + where);
            return;
        }
    }
    CheckHandlesRecorded();
    if (!top_level || Failed()) return;
    if (c.OperationInProgress() || c.USBprocess() || c.USBportTest() || app_.BoxDepth() != 0) {
        Fail(std::string("operation in progress at top level:") + (c.OperationInProgress() ? " OperationInProgress" : "") +
             (c.USBprocess() ? " USBprocess" : "") + (c.USBportTest() ? " USBportTest" : ""));
    }
}

// Each open handle must sit in exactly one slot: none means that nobody would close it, two that
// it would be closed twice. A handle whose close call is running is skipped, as its slot may be
// cleared before or after that call.
void ControllerHost::CheckHandlesRecorded() {
    const TVantrel& c = *controller_;
    for (std::int32_t handle : driver_.OpenHandles()) {
        if (Contains(closing_, handle)) continue;
        int holders = 0;
        for (int slot = 0; slot < kCards; ++slot) holders += c.Card(slot).Handle == handle ? 1 : 0;
        if (holders != 1) {
            Fail("handle not recorded: open handle " + std::to_string(handle) + " is held by " + std::to_string(holders) +
                 " slots");
            return;
        }
    }
}

ControllerHost::Expectation ControllerHost::Predict(HostAction action, std::int32_t arg, bool inside_driver_call) const {
    Expectation e;
    // The model works on this copy, and the method is const, so predicting has no effect on the
    // run.
    e.After = Snapshot(*controller_);
    Model(e, answers_, lost_, outcomes_, inside_driver_call).Do(action, arg);
    return e;
}

// Checks state, calls, boxes and answer in that order and reports the first difference. The two
// offsets cut this action's part out of lists that may also hold entries of the surrounding
// action.
bool ControllerHost::CompareWithModel(const Expectation& expected, const Answer& answer, std::size_t calls_from,
                                      std::size_t boxes_from, const std::string& where) {
    const ModelState actual = Snapshot(*controller_);
    if (!(actual == expected.After)) {
        Fail("state differs from the model" + where + ": controller " + Describe(actual) + "; model " +
             Describe(expected.After));
        return false;
    }
    const std::vector<DriverCall> calls(driver_.Calls().begin() + static_cast<std::ptrdiff_t>(calls_from),
                                        driver_.Calls().end());
    if (calls != expected.Calls) {
        Fail("driver calls differ from the model" + where + ": controller " + Listed(calls) + "; model " +
             Listed(expected.Calls));
        return false;
    }
    std::vector<Box> boxes;
    for (std::size_t i = boxes_from; i < app_.Boxes().size(); ++i) boxes.push_back({app_.Boxes()[i].Text, app_.Boxes()[i].Caption});
    if (boxes != expected.Boxes) {
        Fail("boxes differ from the model" + where + ": controller " + Listed(boxes) + "; model " + Listed(expected.Boxes));
        return false;
    }
    if (!(answer == expected.Result)) {
        std::ostringstream out;
        out << "answer differs from the model" << where << ": " << answer << " instead of " << expected.Result;
        Fail(out.str());
        return false;
    }
    // The boxes matched above, and a predicted self-test has two of them, so both indices exist.
    // The difference of their sleep counts must be 3 * 8 * 33 = 792.
    if (expected.SelfTestRuns) {
        const auto& shown = app_.Boxes();
        const int sleeps = shown[boxes_from + 1].SleepsBefore - shown[boxes_from].SleepsBefore;
        if (sleeps != kSelfTestSleeps) {
            Fail("self-test waits: " + std::to_string(sleeps) + " sleeps between its boxes instead of " +
                 std::to_string(kSelfTestSleeps));
        }
    }
    return !Failed();
}

// ---- sequences -----------------------------------------------------------------------------

namespace {

struct Outcome {
    // Index of the failing step, or the number of steps when they all passed and Finish failed.
    std::size_t Step = 0;
    std::string Kind;
    std::string Failure;
};

// Each play starts with a new host, so no handles, outcomes or failures carry over and the same
// steps can be tried again and again.
std::optional<Outcome> Play(const std::vector<HostStep>& steps) {
    ControllerHost host;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        if (!host.Run(steps[k])) return Outcome{k, host.FailureKind(), host.Failure()};
    }
    if (!host.Finish()) return Outcome{steps.size(), host.FailureKind(), host.Failure()};
    return std::nullopt;
}

}  // namespace

std::optional<std::string> PlaySteps(const std::vector<HostStep>& steps) {
    const auto outcome = Play(steps);
    if (!outcome) return std::nullopt;
    return "step " + std::to_string(outcome->Step) + ": " + outcome->Failure;
}

// Cuts out ever smaller pieces and keeps a cut if the rest still fails in the same way. Steps that
// do not fail come back unchanged. The result is no longer than the input, but it is the shortest
// neither by promise nor by proof.
std::vector<HostStep> ShortenFailingSteps(std::vector<HostStep> steps, int max_plays) {
    auto first = Play(steps);
    if (!first) return steps;
    const std::string kind = first->Kind;
    // Steps after the failing one never ran. If Finish failed, Step equals the size and nothing
    // can be cut.
    if (first->Step + 1 < steps.size()) steps.resize(first->Step + 1);
    int plays = 1;
    // Twelve steps are tried in pieces of 6, then 3, then 1. The first play already counts, so
    // max_plays limits all plays together; when it is reached, the best result so far is returned.
    for (std::size_t chunk = std::max<std::size_t>(1, steps.size() / 2); plays < max_plays;) {
        bool removed_any = false;
        for (std::size_t at = 0; at < steps.size() && plays < max_plays;) {
            std::vector<HostStep> shorter = steps;
            const std::size_t end = std::min(steps.size(), at + chunk);
            shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(at), shorter.begin() + static_cast<std::ptrdiff_t>(end));
            const auto outcome = Play(shorter);
            ++plays;
            // A shorter sequence that fails in another way is rejected, since it would lead to a
            // different problem than the one being looked for.
            if (outcome && outcome->Kind == kind) {
                if (outcome->Step + 1 < shorter.size()) shorter.resize(outcome->Step + 1);
                // The position stays where it is after a successful cut, because the following
                // steps have moved into the gap and are tried next.
                steps = std::move(shorter);
                removed_any = true;
            } else {
                at += chunk;
            }
        }
        // Passes with single steps repeat until one removes nothing, as one removal can make
        // another step needless.
        if (chunk == 1 && !removed_any) break;
        if (chunk > 1) chunk /= 2;
    }
    return steps;
}

}  // namespace zoda::testing
