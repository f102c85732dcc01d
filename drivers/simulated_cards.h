#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "controller/qlib.h"
#include "drivers/drivers_export.h"

namespace zoda {

// A fault on one line of a simulated card, to show what the loopback line test finds.
struct ZODA_DRIVERS_EXPORT TSimulatedLineFault {
    enum class TKind { None, StuckAt0, StuckAt1, TiedTo };
    TKind Kind = TKind::None;
    int OtherLine = -1;  // TiedTo: the line it is shorted to
    bool operator==(const TSimulatedLineFault&) const = default;
};

// Eight simulated ZODA-TTL24 cards behind the driver interface, for running without hardware.
//
// A card has 24 output lines and 24 input lines; the direction job 154 sets it to output or to
// input (it powers up as input):
//   - a card set to output drives its output latch;
//   - a card set to input drives nothing: its latch keeps the last word written, shown as not
//     driven, and is driven again as soon as the card is set to output;
//   - the input lines carry the input switches (`Inputs`), or, with the loopback plug on (the
//     default), the output latch, as a test plug wired from the outputs to the inputs shows it.
// A read returns, masked to 24 bits, the read-back of the latch on an output card and the input
// levels on an input card (`LineLevels`).
//
// Unplugging a card is a power loss: latch, input levels and direction go back to their power-up
// state. An unplugged card refuses to open. A handle that was open across the power loss stays
// dead, even after the card is plugged in again: it reads 0 and its writes and direction jobs are
// ignored, until it is closed; opening the card again gives a fresh, working handle.
//
// How the last driver call went (LastCallOutcome): an open that gives no handle is refused ("card
// 3 is not plugged in"), and so is a call on a handle that outlived a power loss ("card 3 was
// unplugged"); everything else is done. Like the maker's library, the cards cannot tell their
// direction, so there is no HandleDirection.
//
// Line faults act on the lines themselves, so both a read of the input lines and the read-back of
// an output card see them: a line stuck at 0 or 1 reads that level, and two tied lines both read
// the AND of their levels (the one driving low wins, as on a short between TTL outputs).
//
// Thread-safe: driver calls, the plugging and input setters and the state getters may come from
// any thread. The change handler runs on the thread that made the change, after the state lock
// is released, so it may call back into this object.
class ZODA_DRIVERS_EXPORT TSimulatedCards {
public:
    static constexpr int kCardCount = 8;
    static constexpr std::uint32_t kLineMask = 0x00FFFFFF;
    static constexpr int kLineCount = 24;

    struct Card {
        bool Present = true;
        bool Open = false;             // a handle is out (also while unplugged: the program still holds it)
        std::int32_t Handle = 0;
        bool Output = false;           // direction job 154: 0 = input, 7 = output
        std::uint32_t Latch = 0;       // last word written, 24 lines; driven only while Output
        std::uint32_t Inputs = 0;      // levels of the input switches (without the loopback plug)
        bool Dead = false;             // the open handle outlived a power loss and does nothing
        std::array<TSimulatedLineFault, kLineCount> Faults{};
    };

    TSimulatedCards();
    ~TSimulatedCards();
    TSimulatedCards(const TSimulatedCards&) = delete;
    TSimulatedCards& operator=(const TSimulatedCards&) = delete;

    // The table for controllers; valid while this object lives.
    const TQLibDriver& Driver() const;

    // A snapshot of the card in `slot` (0..7).
    Card card(int slot) const;
    // Plugs a card in, or pulls it (a power loss, see above).
    void SetPresent(int slot, bool present);
    // Sets the input switches of `slot`; ignored while the card is unplugged.
    void SetInputs(int slot, std::uint32_t levels);
    bool Loopback() const;
    void SetLoopback(bool on);
    // The levels on the lines of `slot`, as a read sees them; 0 while unplugged.
    std::uint32_t LineLevels(int slot) const;
    // The levels on the input lines of `slot`, whatever its direction.
    std::uint32_t InputLevels(int slot) const;
    // Puts a fault on `line` (0..23) of `slot`, replacing the fault it had; a tie is set on both
    // lines (and first clears whatever either was tied to). Kind None clears the line's fault.
    // Faults outlast unplugging: they are on the card, not in its power-up state.
    void SetLineFault(int slot, int line, TSimulatedLineFault fault);
    TSimulatedLineFault LineFault(int slot, int line) const;
    void ClearLineFaults(int slot);

    // Called after every change, from whatever caused it (driver call, panel, another thread),
    // one call at a time. It may read and change the cards, but must not wait for another
    // thread that changes them. Once this returns, the previous handler is no longer running
    // on any other thread.
    void SetChangeHandler(std::function<void()> handler);

    // The driver calls.
    std::int32_t OpenCard(std::int32_t card_type, std::int32_t card_no);
    void CloseCard(std::int32_t handle);
    void Special(std::int32_t handle, std::int32_t job, std::int32_t parameter1, std::int32_t parameter2);
    std::uint32_t ReadDI32(std::int32_t handle, std::int32_t channel, std::int32_t mode);
    void WriteDO32(std::int32_t handle, std::int32_t channel, std::uint32_t value, std::int32_t mode);
    // Whether `handle` no longer reaches a card: it outlived a power loss, or it was never given.
    bool HandleLost(std::int32_t handle);
    // QLIB_CALL_DONE or _REFUSED for the most recent of the five calls above, made from any
    // thread, and why in `reason` (empty when done), cut to `size` bytes and terminated.
    std::int32_t LastCallOutcome(char* reason, std::int32_t size) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

// What a setting of the simulated cards asks for (ZODA_SIM_CARDS, --sim): which cards answer at
// start-up and the line faults to fake on them, written CARDS[;FAULTS]:
//   CARDS   "2,6" (card numbers 1 to 8), "all", "none", or empty (all eight)
//   FAULTS  a comma-separated list, lines numbered 0 to 23 as the line test names them:
//             C:L=0  line L of card C stuck at 0      C:L=1  stuck at 1
//             C:L-M  lines L and M of card C tied (both read the AND of their levels)
// For example "2,6;2:5=0,2:7=1,2:3-4": cards 2 and 6 answer; on card 2 line 5 is stuck at 0,
// line 7 at 1, and lines 3 and 4 are tied. A line has at most one fault, and a fault's card
// must answer.
struct ZODA_DRIVERS_EXPORT TSimulatedCardsSetting {
    struct TFault {
        int Slot = 0;  // 0..7: card number - 1
        int Line = 0;
        TSimulatedLineFault Fault;
        bool operator==(const TFault&) const = default;
    };
    std::array<bool, TSimulatedCards::kCardCount> Present{true, true, true, true, true, true, true, true};
    std::vector<TFault> Faults;  // in the setting's order

    // Plugs in the cards that answer, pulls the others, and puts on the faults.
    void ApplyTo(TSimulatedCards& cards) const;
};

// Reads a setting as above. Unset or empty means all eight cards, no faults. A bad setting is
// reported on `errors`, one line for each thing wrong, and gives all eight cards, no faults.
ZODA_DRIVERS_EXPORT TSimulatedCardsSetting ParseSimulatedCardsSetting(const char* setting, std::ostream& errors);

// Which cards answer at start-up (the Present of ParseSimulatedCardsSetting).
ZODA_DRIVERS_EXPORT std::array<bool, TSimulatedCards::kCardCount> ParseSimulatedCards(const char* setting, std::ostream& errors);

}  // namespace zoda
