#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controller/card_state.h"
#include "controller/controller_export.h"
#include "controller/vantrel.h"

namespace zoda {

// How a line failed the loopback test.
enum class TLineFault {
    StuckAt0,  // reads 0 whatever is written
    StuckAt1,  // reads 1 whatever is written
    TiedTo,    // follows another line too (a short); OtherLine names it, -1 when none fits alone
};

struct ZODA_CONTROLLER_EXPORT TLineFailure {
    int Line = 0;
    TLineFault Fault = TLineFault::StuckAt0;
    int OtherLine = -1;
};

struct ZODA_CONTROLLER_EXPORT TLineTestResult {
    int Lines = 24;     // lines tested, 0..Lines-1
    int Patterns = 0;   // patterns written and read back
    std::vector<TLineFailure> Failures;  // sorted by line
    bool Passed() const { return Failures.empty(); }
};

// "stuck at 0", "stuck at 1", "tied": the fault's name where a report gives the other line apart.
ZODA_CONTROLLER_EXPORT const char* LineFaultName(TLineFault fault);

// "line 5 stuck at 0", "line 7 stuck at 1", "line 3 tied to line 4", "line 3 tied to another line".
ZODA_CONTROLLER_EXPORT std::string DescribeLineFailure(const TLineFailure& failure);

// The patterns written, in order, over `lines` bits: all 0, all 1, alternating both ways, then
// walking ones and walking zeros.
ZODA_CONTROLLER_EXPORT std::vector<std::uint32_t> LineTestPatterns(int lines);

// Names each line whose observed values (bit k of observed[i] is what line k read for pattern
// i) differ from the patterns written.
ZODA_CONTROLLER_EXPORT std::vector<TLineFailure> ClassifyLineFailures(const std::vector<std::uint32_t>& patterns,
                                               const std::vector<std::uint32_t>& observed, int lines);

// The loopback test of card `card` through the controller's per-card face; the card must be open
// (else TCardCallFailed, also when the card is lost or a call is refused part-way). With the
// loopback plug on, each pattern is written with the card set to output and read back with it
// set to input, so what is read has crossed the plug. `lines` is 1..32. Leaves the card set to
// input. No other card is called.
ZODA_CONTROLLER_EXPORT TLineTestResult RunCardLineTest(TVantrel& controller, int card, int lines = 24);

}  // namespace zoda
