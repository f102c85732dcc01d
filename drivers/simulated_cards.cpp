/*
 * Simulates digital I/O cards in memory behind a driver table, and reads from text which cards are
 * present and which lines are faulty. A driver call takes the state lock, turns its handle into a
 * card, records its outcome and works on the card; a call that changed something runs the change
 * handler once that lock is released. Levels are not stored but worked out on demand from the
 * latch or the inputs, with the line faults laid over them. Live handles are mirrored in atomics,
 * so that a question about one needs no lock. Parsing only builds a setting, which ApplyTo then
 * puts on the cards.
 */
#include "drivers/simulated_cards.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>

#include "controller/driver_adapter.h"
#include "drivers/open_arguments.h"
#include "platform/numbers.h"

namespace zoda {
namespace {

using Card = TSimulatedCards::Card;
constexpr int kLineCount = TSimulatedCards::kLineCount;

// Whether every line of the card is as it powers up, without a fault: then a read needs no walk
// over the lines (a watch reads on every poll). A cleared line is exactly such a line; one that was
// given Kind None otherwise only takes the walk, which finds nothing.
bool FaultFree(const Card& c) {
    static constexpr std::array<TSimulatedLineFault, kLineCount> kNoFaults{};
    // Padding could differ between equal faults and spoil the byte comparison below; a size of
    // exactly two ints a line rules it out. A field added to the fault stops the build here.
    static_assert(sizeof kNoFaults == kLineCount * 2 * sizeof(int), "faults without padding compare as bytes");
    return std::memcmp(c.Faults.data(), kNoFaults.data(), sizeof kNoFaults) == 0;
}

// The levels a card's faulty lines make of the levels driven on them.
std::uint32_t WithFaults(const Card& c, std::uint32_t levels) {
    using TKind = TSimulatedLineFault::TKind;
    if (FaultFree(c)) return levels;
    // Ties look at this copy, so a line sees what its partner is driven to and not what an earlier
    // step of the loop made of it.
    const std::uint32_t driven = levels;
    for (int line = 0; line < kLineCount; ++line) {
        const TSimulatedLineFault& fault = c.Faults[static_cast<std::size_t>(line)];
        const std::uint32_t bit = std::uint32_t{1} << line;
        bool level = (driven & bit) != 0;
        switch (fault.Kind) {
        case TKind::None:
            continue;
        case TKind::StuckAt0:
            level = false;
            break;
        case TKind::StuckAt1:
            level = true;
            break;
        case TKind::TiedTo:
            level = level && (driven & (std::uint32_t{1} << fault.OtherLine)) != 0;
            break;
        }
        levels = level ? levels | bit : levels & ~bit;
    }
    return levels;
}

// A tie is stored on both of its lines, so clearing one end must clear the other. The far end goes
// first, while OtherLine can still be read.
void ClearFault(Card& c, int line) {
    TSimulatedLineFault& fault = c.Faults[static_cast<std::size_t>(line)];
    if (fault.Kind == TSimulatedLineFault::TKind::TiedTo) c.Faults[static_cast<std::size_t>(fault.OtherLine)] = {};
    fault = {};
}

}  // namespace

// The cards' state under one lock, and the change handler under another.
struct ZODA_DRIVERS_NO_EXPORT TSimulatedCards::TImpl {
    // The owner is still being constructed here and its impl_ is not set yet, so the table may
    // keep a reference to it but must not call through it.
    explicit TImpl(TSimulatedCards& owner) : Driver(MakeDriverTable(owner)) {}

    // Guards the cards, Loopback, NextHandle and LastReason. It is not recursive, so the helpers
    // below that need it expect the caller to hold it.
    mutable std::mutex StateMutex;
    std::array<Card, kCardCount> Cards{};
    bool Loopback = true;
    // Counted up before use, so the first handle is 0x5A01. Each open takes a new number, and a
    // stale handle does not match a card that was opened again.
    std::int32_t NextHandle = 0x5A00;
    // Written under the state lock; read without it first, so that asking after a call that
    // was done (nearly every call) takes no lock.
    std::atomic<std::int32_t> LastOutcome = QLIB_CALL_DONE;
    std::string LastReason;
    // Held while the handler runs, so replacing it waits for a running call on another thread;
    // recursive because a handler may cause another change on its own thread.
    std::recursive_mutex HandlerMutex;
    std::function<void()> OnChange;
    TQLibDriver Driver{};
    // Each card's handle while it is open, plugged in and alive, else 0; written under the state
    // lock whenever one of those changes, so that asking whether a handle is lost (after every
    // data call) takes no lock while it is not.
    std::array<std::atomic<std::int32_t>, kCardCount> LiveHandles{};

    // The slot is worked out from the card's place in Cards, so this must be given the element
    // itself and never a copy of it.
    void PublishLiveHandle(const Card& c) {
        const bool live = c.Open && c.Present && !c.Dead;
        LiveHandles[static_cast<std::size_t>(&c - Cards.data())].store(live ? c.Handle : 0, std::memory_order_release);
    }
    // True needs no further check; false is not final, and the caller has to look again under the
    // state lock. Handle 0 is turned away first because 0 marks the entries without a live handle.
    bool KnownLive(std::int32_t handle) const {
        if (handle == 0) return false;
        for (const auto& live : LiveHandles) {
            if (live.load(std::memory_order_acquire) == handle) return true;
        }
        return false;
    }

    // A slot outside the cards throws std::out_of_range; a negative one does too, as the cast
    // makes it huge.
    Card& At(int slot) { return Cards.at(static_cast<std::size_t>(slot)); }
    const Card& At(int slot) const { return Cards.at(static_cast<std::size_t>(slot)); }

    // Call this with the state lock released: a handler that asks for the cards' state takes that
    // lock itself and would otherwise deadlock.
    void Changed() {
        const std::lock_guard lock(HandlerMutex);
        if (OnChange) OnChange();
    }

    std::uint32_t InputLevels(const Card& c) const {
        if (!c.Present) return 0;
        // With loopback on, the latch comes back on the inputs whatever the card's direction. An
        // absent card has already returned 0, even if a line of it is stuck at 1.
        return WithFaults(c, (Loopback ? c.Latch : c.Inputs) & kLineMask);
    }
    std::uint32_t LineLevels(const Card& c) const {
        if (!c.Present) return 0;
        return c.Output ? WithFaults(c, c.Latch & kLineMask) : InputLevels(c);
    }

    Card* CardOf(std::int32_t handle) {
        if (handle == 0) return nullptr;
        // A live handle is found in the compact table first, so that a data call looks at its own
        // card alone rather than at every card's state (a watch's poll finds them out of cache).
        for (std::size_t slot = 0; slot < Cards.size(); ++slot) {
            Card& c = Cards[slot];
            // Relaxed is enough here, since the entries are written under the lock that the caller
            // holds.
            if (LiveHandles[slot].load(std::memory_order_relaxed) == handle && c.Open && c.Handle == handle) return &c;
        }
        // A dead handle is published as 0 and so missed above, but it must still be found here, to
        // be closed or to be refused with its reason.
        for (auto& c : Cards) {
            if (c.Open && c.Handle == handle) return &c;
        }
        return nullptr;
    }
    Card* LiveCardOf(std::int32_t handle) {
        Card* c = CardOf(handle);
        return c != nullptr && c->Present && !c->Dead ? c : nullptr;
    }

    // The outcome of the driver call under way, with the state lock held.
    // Release stores: the lock orders them among the calls, and the lock-free reader of a done
    // call needs only to see the outcome stored (a full fence on every data call costs more).
    void Done() {
        LastOutcome.store(QLIB_CALL_DONE, std::memory_order_release);
        LastReason.clear();
    }
    void Refuse(std::string why) {
        // A reader that sees the refusal takes the state lock before it copies the reason, so it
        // cannot meet a half-written string.
        LastReason = std::move(why);
        LastOutcome.store(QLIB_CALL_REFUSED, std::memory_order_release);
    }
    // Like LiveCardOf, and the call's outcome: refused on a handle that outlived a power loss.
    Card* UsableCardOf(std::int32_t handle) {
        Card* c = CardOf(handle);
        Card* live = c != nullptr && c->Present && !c->Dead ? c : nullptr;
        if (c != nullptr && live == nullptr) {
            Refuse("card " + std::to_string(c - Cards.data() + 1) + " was unplugged");
        } else {
            // An unknown handle gets here too: the call counts as done although the caller
            // receives no card.
            Done();
        }
        return live;
    }
    std::int32_t Open(std::int32_t card_type, std::int32_t card_no) {
        if (auto refused = RefusedOpenArguments(card_type, card_no, kCardCount)) {
            Refuse(std::move(*refused));
            return 0;
        }
        Card& c = At(card_no);
        // Calls count cards from 0 and reasons from 1, so card_no 2 is reported as card 3.
        const std::string name = "card " + std::to_string(card_no + 1);
        if (!c.Present) {
            Refuse(name + " is not plugged in");
            return 0;
        }
        // A dead handle keeps its card open, so a card that was pulled and put back refuses a new
        // open until the old handle is closed. That close also clears Dead, which is why nothing
        // resets it below.
        if (c.Open) {
            Refuse(name + " is already open");
            return 0;
        }
        c.Open = true;
        c.Handle = ++NextHandle;
        PublishLiveHandle(c);
        Done();
        return c.Handle;
    }
};

TSimulatedCards::TSimulatedCards() : impl_(std::make_unique<TImpl>(*this)) {}

TSimulatedCards::~TSimulatedCards() = default;

const TQLibDriver& TSimulatedCards::Driver() const { return impl_->Driver; }

void TSimulatedCards::SetChangeHandler(std::function<void()> handler) {
    // Called from outside the handler, this returns only when the old handler is no longer
    // running, so what it refers to may then be destroyed.
    const std::lock_guard lock(impl_->HandlerMutex);
    impl_->OnChange = std::move(handler);
}

TSimulatedCards::Card TSimulatedCards::card(int slot) const {
    const std::lock_guard lock(impl_->StateMutex);
    return impl_->At(slot);
}

void TSimulatedCards::SetPresent(int slot, bool present) {
    {
        const std::lock_guard lock(impl_->StateMutex);
        Card& c = impl_->At(slot);
        // Without a change the handler is not run, and a card that is already absent or present
        // keeps its state.
        if (c.Present == present) return;
        c.Present = present;
        if (!present) {
            // Power loss: the card comes back as it powers up, and an open handle never recovers.
            c.Output = false;
            c.Latch = 0;
            c.Inputs = 0;
            // Plugging the card back in leaves this set; only CloseCard clears it. Line faults are
            // not touched and outlast the power loss.
            c.Dead = c.Open;
        }
        impl_->PublishLiveHandle(c);
    }
    impl_->Changed();
}

void TSimulatedCards::SetInputs(int slot, std::uint32_t levels) {
    {
        const std::lock_guard lock(impl_->StateMutex);
        Card& c = impl_->At(slot);
        if (!c.Present) return;
        // With loopback on, the levels are kept but do not show until it is turned off.
        c.Inputs = levels & kLineMask;
    }
    impl_->Changed();
}

bool TSimulatedCards::Loopback() const {
    const std::lock_guard lock(impl_->StateMutex);
    return impl_->Loopback;
}

void TSimulatedCards::SetLoopback(bool on) {
    {
        const std::lock_guard lock(impl_->StateMutex);
        impl_->Loopback = on;
    }
    impl_->Changed();
}

std::uint32_t TSimulatedCards::LineLevels(int slot) const {
    const std::lock_guard lock(impl_->StateMutex);
    return impl_->LineLevels(impl_->At(slot));
}

std::uint32_t TSimulatedCards::InputLevels(int slot) const {
    const std::lock_guard lock(impl_->StateMutex);
    return impl_->InputLevels(impl_->At(slot));
}

void TSimulatedCards::SetLineFault(int slot, int line, TSimulatedLineFault fault) {
    using TKind = TSimulatedLineFault::TKind;
    const bool tie = fault.Kind == TKind::TiedTo;
    if (line < 0 || line >= kLineCount) return;
    // OtherLine serves as an array index and a shift count, so its range is checked before it is
    // stored. A bad request is dropped without running the handler.
    if (tie && (fault.OtherLine < 0 || fault.OtherLine >= kLineCount || fault.OtherLine == line)) return;
    {
        const std::lock_guard lock(impl_->StateMutex);
        Card& c = impl_->At(slot);
        ClearFault(c, line);
        if (tie) ClearFault(c, fault.OtherLine);
        c.Faults[static_cast<std::size_t>(line)] = fault;
        if (tie) c.Faults[static_cast<std::size_t>(fault.OtherLine)] = {TKind::TiedTo, line};
    }
    impl_->Changed();
}

TSimulatedLineFault TSimulatedCards::LineFault(int slot, int line) const {
    const std::lock_guard lock(impl_->StateMutex);
    if (line < 0 || line >= kLineCount) return {};
    return impl_->At(slot).Faults[static_cast<std::size_t>(line)];
}

void TSimulatedCards::ClearLineFaults(int slot) {
    {
        const std::lock_guard lock(impl_->StateMutex);
        impl_->At(slot).Faults = {};
    }
    impl_->Changed();
}

bool TSimulatedCards::HandleLost(std::int32_t handle) {
    if (impl_->KnownLive(handle)) return false;
    const std::lock_guard lock(impl_->StateMutex);
    // A handle that was never opened or is already closed counts as lost too. LiveCardOf is used
    // because UsableCardOf would overwrite the last call's outcome.
    return impl_->LiveCardOf(handle) == nullptr;
}

std::int32_t TSimulatedCards::LastCallOutcome(char* reason, std::int32_t size) const {
    if (impl_->LastOutcome.load(std::memory_order_acquire) == QLIB_CALL_DONE) {
        if (reason != nullptr && size > 0) reason[0] = '\0';
        return QLIB_CALL_DONE;
    }
    const std::lock_guard lock(impl_->StateMutex);
    if (reason != nullptr && size > 0) {
        // One byte is kept for the terminator: with size 8, a longer reason gives 7 characters and
        // the zero at index 7. The test for size above 0 keeps the subtraction from wrapping.
        const std::size_t length = std::min(impl_->LastReason.size(), static_cast<std::size_t>(size) - 1);
        impl_->LastReason.copy(reason, length);
        reason[length] = '\0';
    }
    // Read again under the lock, so that it matches the reason just copied even if another call
    // ended after the first look.
    return impl_->LastOutcome;
}

std::int32_t TSimulatedCards::OpenCard(std::int32_t card_type, std::int32_t card_no) {
    std::int32_t handle = 0;
    {
        const std::lock_guard lock(impl_->StateMutex);
        handle = impl_->Open(card_type, card_no);
        if (handle == 0) return 0;
    }
    impl_->Changed();
    return handle;
}

void TSimulatedCards::CloseCard(std::int32_t handle) {
    {
        const std::lock_guard lock(impl_->StateMutex);
        // Set before the lookup, because closing counts as done for an unknown or a dead handle as
        // well.
        impl_->Done();
        Card* c = impl_->CardOf(handle);
        if (c == nullptr) return;
        // Latch and direction stay as they are, so the lines hold their levels after the close and
        // the next open finds them.
        c->Open = false;
        c->Handle = 0;
        c->Dead = false;
        impl_->PublishLiveHandle(*c);
    }
    impl_->Changed();
}

void TSimulatedCards::Special(std::int32_t handle, std::int32_t job, std::int32_t parameter1, std::int32_t) {
    {
        const std::lock_guard lock(impl_->StateMutex);
        Card* c = impl_->UsableCardOf(handle);
        if (c == nullptr || job != QLIB_JOB_DIRECTION) return;
        if (parameter1 != QLIB_DIRECTION_INPUT && parameter1 != QLIB_DIRECTION_OUTPUT) return;
        // The latch is kept on a change of direction, so a card turned to input and back drives
        // the same word again.
        c->Output = parameter1 == QLIB_DIRECTION_OUTPUT;
    }
    impl_->Changed();
}

std::uint32_t TSimulatedCards::ReadDI32(std::int32_t handle, std::int32_t channel, std::int32_t) {
    const std::lock_guard lock(impl_->StateMutex);
    const Card* c = impl_->UsableCardOf(handle);
    if (c == nullptr || channel != 0) return 0;
    return impl_->LineLevels(*c);
}

void TSimulatedCards::WriteDO32(std::int32_t handle, std::int32_t channel, std::uint32_t value, std::int32_t) {
    {
        const std::lock_guard lock(impl_->StateMutex);
        Card* c = impl_->UsableCardOf(handle);
        if (c == nullptr || channel != 0) return;
        // Stored whatever the direction is, so a word written to an input card is driven once the
        // card is turned to output.
        c->Latch = value & kLineMask;
    }
    impl_->Changed();
}

namespace {

// A whole decimal number in [low, high], or nothing.
std::optional<int> Number(std::string_view text, int low, int high) {
    // The ranges asked for end at 23 at most, so two digits are enough and the sum cannot
    // overflow. "07" is read as 7, "007" is refused.
    if (text.empty() || text.size() > 2) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

// Empty items are kept, and empty text gives one empty item, so a setting that ends in ';' is
// reported as a bad fault. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> items;
    for (std::size_t begin = 0;;) {
        const std::size_t end = text.find(separator, begin);
        items.push_back(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (end == std::string_view::npos) return items;
        begin = end + 1;
    }
}

constexpr const char* kFaultForm = "a fault is CARD:LINE=0, CARD:LINE=1 or CARD:LINE-LINE, with lines 0 to 23";

// One fault item such as "2:5=0" or "2:3-4"; the reason it is not one otherwise.
std::optional<TSimulatedCardsSetting::TFault> ParseFault(std::string_view item, std::string& why) {
    using TKind = TSimulatedLineFault::TKind;
    const std::size_t colon = item.find(':');
    const std::optional<int> card = Number(item.substr(0, colon), 1, TSimulatedCards::kCardCount);
    if (colon == std::string_view::npos || !card) {
        why = "does not start with a card number 1 to 8 and ':'";
        return std::nullopt;
    }
    const std::string_view rest = item.substr(colon + 1);
    const std::size_t mark = rest.find_first_of("=-");
    const std::optional<int> line = Number(rest.substr(0, mark), 0, TSimulatedCards::kLineCount - 1);
    if (mark == std::string_view::npos || !line) {
        why = "names no line 0 to 23 with =0, =1 or -LINE";
        return std::nullopt;
    }
    const std::string_view value = rest.substr(mark + 1);
    TSimulatedCardsSetting::TFault fault{*card - 1, *line, {}};
    if (rest[mark] == '=') {
        if (value != "0" && value != "1") {
            why = "sets a line to neither 0 nor 1";
            return std::nullopt;
        }
        fault.Fault.Kind = value == "0" ? TKind::StuckAt0 : TKind::StuckAt1;
        return fault;
    }
    const std::optional<int> other = Number(value, 0, TSimulatedCards::kLineCount - 1);
    if (!other) {
        why = "ties a line to no line 0 to 23";
        return std::nullopt;
    }
    if (*other == *line) {
        why = "ties a line to itself";
        return std::nullopt;
    }
    fault.Fault = {TKind::TiedTo, *other};
    return fault;
}

}  // namespace

void TSimulatedCardsSetting::ApplyTo(TSimulatedCards& cards) const {
    for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) {
        cards.SetPresent(slot, Present[static_cast<std::size_t>(slot)]);
        cards.ClearLineFaults(slot);
    }
    // Faults come last because the loop above clears them. The handler runs for the single steps,
    // so it can see the cards half set up.
    for (const TFault& fault : Faults) cards.SetLineFault(fault.Slot, fault.Line, fault.Fault);
}

TSimulatedCardsSetting ParseSimulatedCardsSetting(const char* setting, std::ostream& errors) {
    TSimulatedCardsSetting all;
    if (setting == nullptr) return all;
    const std::string text(setting);
    const std::string head = "ZODA_SIM_CARDS=\"" + text + "\" ";
    const std::string tail = "\n";
    const std::size_t semicolon = text.find(';');
    const std::string_view cards = std::string_view(text).substr(0, semicolon);

    TSimulatedCardsSetting chosen;
    // An empty list, as in ";2:5=0", keeps the default cards and adds only faults.
    if (!cards.empty()) {
        const std::optional<std::uint32_t> listed = ParseCardList(cards, TSimulatedCards::kCardCount);
        if (!listed) {
            errors << head
                   << (cards.back() == ',' ? "ends in a comma" : "is not understood (expected card numbers 1 to 8 such as "
                                                                 "\"2,6\", \"all\" or \"none\")")
                   << tail;
            return all;
        }
        for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) {
            // Bit 0 stands for card 1: a mask of 0x22 makes slots 1 and 5 present, which are cards
            // 2 and 6.
            chosen.Present[static_cast<std::size_t>(slot)] = (*listed >> slot & 1U) != 0;
        }
    }
    if (semicolon == std::string::npos) return chosen;

    // Every fault is looked at, so one reading names all that is wrong.
    bool wrong = false;
    // Marks the lines of accepted faults only, so a refused fault does not make a later one on the
    // same line wrong too.
    std::array<std::array<bool, TSimulatedCards::kLineCount>, TSimulatedCards::kCardCount> faulted{};
    for (std::string_view item : Split(std::string_view(text).substr(semicolon + 1), ',')) {
        std::string why;
        std::optional<TSimulatedCardsSetting::TFault> fault = ParseFault(item, why);
        if (fault && !chosen.Present[static_cast<std::size_t>(fault->Slot)]) {
            why = "is on card " + std::to_string(fault->Slot + 1) + ", which does not answer";
            fault.reset();
        }
        if (fault) {
            auto& lines = faulted[static_cast<std::size_t>(fault->Slot)];
            const int other = fault->Fault.Kind == TSimulatedLineFault::TKind::TiedTo ? fault->Fault.OtherLine : fault->Line;
            for (int line : {fault->Line, other}) {
                if (lines[static_cast<std::size_t>(line)]) {
                    why = "gives line " + std::to_string(line) + " of card " + std::to_string(fault->Slot + 1) +
                          " a second fault";
                    fault.reset();
                    break;
                }
            }
            if (fault) {
                lines[static_cast<std::size_t>(fault->Line)] = lines[static_cast<std::size_t>(other)] = true;
                chosen.Faults.push_back(*fault);
                continue;
            }
        }
        wrong = true;
        errors << head << "is not understood: the fault \"" << item << "\" " << why << " (" << kFaultForm
               << ", after the cards and a ';')" << tail;
    }
    // One wrong fault drops the whole setting, the card list included, and the caller gets the
    // default.
    return wrong ? all : chosen;
}

std::array<bool, TSimulatedCards::kCardCount> ParseSimulatedCards(const char* setting, std::ostream& errors) {
    // The faults are still parsed and reported, so a wrong one turns the presence back to the
    // default here too.
    return ParseSimulatedCardsSetting(setting, errors).Present;
}

}  // namespace zoda
