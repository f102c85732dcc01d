#pragma once

#include <array>
#include <cstdint>
#include <ostream>

#include "controller/types.h"
#include "controller/vantrel.h"

namespace zoda::service {

// The cards one controller holds open for the service, in user mode, and the output word the
// service keeps for each (what coil and holding-register reads answer).
//
// A card is opened only after the driver has shown that it answers (a probe open and close
// straight on the driver), so a card that is not there costs no message box and leaves the
// controller's data path as it was. A card the driver reports lost is closed at once; the
// controller's close of one card leaves every card not ready for data until the next open,
// so another open card is then closed and opened again, its direction and output word put back.
// Not thread-safe: one thread makes every call, as the controller requires.
class TCardTable {
public:
    static constexpr int kCardCount = TVantrel::kCardCount;

    enum class TPresence { NotServed, Absent, Lost, Open };

    // `served[n-1]`: whether card n is answered for. `log` gets one line per card that opens,
    // does not answer or is lost.
    // The probes go straight to the controller's driver.
    TCardTable(TVantrel& controller, const std::array<bool, kCardCount>& served, std::ostream& log,
               bool quiet = false);
    // Closes every card.
    ~TCardTable();
    TCardTable(const TCardTable&) = delete;
    TCardTable& operator=(const TCardTable&) = delete;

    // Cards are numbered 1..8; other numbers are not served.
    TPresence Presence(int card) const;
    bool Served(int card) const { return card >= 1 && card <= kCardCount && served_[Slot(card)]; }
    // Opens every served card that is not open and answers now.
    void OpenAnswering();
    void CloseAll();

    // On an open card. Each returns false, and the card is lost (and closed), when the driver
    // says the card went away during the call or the controller did not find it ready.
    bool ReadInputs(int card, std::uint32_t& word);
    bool WriteOutputs(int card, std::uint32_t word);
    // A card set to output drives the word the service holds for it, unless `drive_held` is
    // false because the same request writes a new one next.
    bool SetDirection(int card, TQUSBcommand direction, bool drive_held = true);

    TQUSBcommand Direction(int card) const;
    std::uint32_t Outputs(int card) const { return Valid(card) ? outputs_[Slot(card)] : 0; }
    // The card-state register: absent, open input or open output.
    std::uint16_t StateRegister(int card) const;

private:
    static std::size_t Slot(int card) { return static_cast<std::size_t>(card - 1); }
    static bool Valid(int card) { return card >= 1 && card <= kCardCount; }
    bool Answers(int card) const;
    bool Open(int card);
    void CloseSlot(int card);
    bool Select(int card);
    bool Check(int card);
    void MarkLost(int card);
    void Forget(int card);
    void ReviveDataPath();

    TVantrel& controller_;
    const TQLibDriver& driver_;
    std::array<bool, kCardCount> served_{};
    std::array<bool, kCardCount> lost_{};
    std::array<bool, kCardCount> told_absent_{};
    std::array<std::uint32_t, kCardCount> outputs_{};
    std::ostream& log_;
    bool quiet_;
};

}  // namespace zoda::service
