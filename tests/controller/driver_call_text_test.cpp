/*
 * Checks the text DescribeDriverCall writes into a caller's buffer: the full wording for each row,
 * then the bare wording, then the cut made by a buffer that is too small.
 */
#include "controller/driver_call_text.h"

#include <gtest/gtest.h>

#include <utility>

namespace zoda {
namespace {

using TKind = TDriverCall::TKind;

// The text that names a driver call which does not return, for each kind of call, as a signal
// handler formats it.
TEST(DriverCallText, NamesEachKindOfCallWithItsArguments) {
    // The lowest handle is written as a subtraction because 2147483648 does not fit an int before
    // the minus sign is applied. In the WriteDO32 text the value stands before the mode, although
    // the initializer must name Mode first.
    const std::pair<TDriverCall, const char*> calls[] = {
        {{.Kind = TKind::OpenCard, .CardType = 92, .CardNo = 7}, "the driver call QAPIExtOpenCard(92, 7)"},
        {{.Kind = TKind::CloseCard, .Handle = 23040}, "the driver call QAPIExtCloseCard(23040)"},
        {{.Kind = TKind::Special, .Handle = -1, .Job = 154, .Parameter1 = 7, .Parameter2 = 0},
         "the driver call QAPIExtSpecial(-1, 154, 7, 0)"},
        {{.Kind = TKind::ReadDI32, .Handle = 2147483647, .Channel = 0, .Mode = 0},
         "the driver call QAPIExtReadDI32(2147483647, 0, 0)"},
        {{.Kind = TKind::WriteDO32, .Handle = -2147483647 - 1, .Channel = 0, .Mode = 0, .Value = 0x80A5C301u},
         "the driver call QAPIExtWriteDO32(-2147483648, 0, 0x80A5C301, 0)"},
        {{.Kind = TKind::HandleLost, .Handle = 5}, "the driver call HandleLost(5)"},
    };
    for (const auto& [call, text] : calls) {
        char described[112];
        DescribeDriverCall(call, described, sizeof described);
        EXPECT_STREQ(described, text);
    }
    char bare[112];
    // Index 4 is the WriteDO32 row, so a row added above it would break this check.
    DescribeDriverCall(calls[4].first, bare, sizeof bare, TDriverCallWording::Bare);
    EXPECT_STREQ(bare, "QAPIExtWriteDO32(-2147483648, 0, 0x80A5C301, 0)") << "as a trace line shows it";
    // 20 bytes hold 19 characters and the terminator, which ends the text after "QAP".
    char short_text[20];
    DescribeDriverCall(calls[0].first, short_text, sizeof short_text);
    EXPECT_STREQ(short_text, "the driver call QAP") << "cut to the buffer, always terminated";
}

}  // namespace
}  // namespace zoda
