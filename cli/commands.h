#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "cli/reporter.h"
#include "cli/session.h"
#include "cli/words.h"
#include "controller/types.h"
#include "platform/console/console_application.h"

namespace zoda::cli {

// What every command works with. The session's controller is the only user of the driver.
struct TCommandContext {
    TCardSession& Session;
    TConsoleApplication& Application;
    TReporter& Report;
    std::ostream& Errors;
    // Standard output and whether results go there as JSON, for commands that write more than
    // the reporter's lines.
    std::ostream& Out;
    bool Json = false;
};

// Each command opens its card, does its work and closes the card again, and returns the exit
// status (see exit_status.h). A card that is not ready for the command (not open, did not
// answer, lost) is status 1 with a line naming the card and why, never a word read as 0.
int ListCards(TCommandContext& context);
// Opens the card, set to `direction` when one is given (else it keeps the direction it has where
// the driver can tell: looking changes nothing), and prints the word it reads: its inputs, or
// the output latch read back.
int ReadCard(TCommandContext& context, int card, std::optional<TQUSBcommand> direction);
// Opens the card set to output (the first job after the open, so no input phase) and writes the
// word; with a mask, only the bits of the mask change: the rest are those of the output latch
// read back first. A write the driver says was refused, or may not have happened, fails.
int WriteCard(TCommandContext& context, int card, std::uint32_t word, std::optional<std::uint32_t> mask = {});
int SetDirection(TCommandContext& context, int card, TQUSBcommand direction);
// The window's timed self-test sequence; it exchanges nothing with the card's lines.
int SelfTest(TCommandContext& context, int card);
// `set`: the named lines of the output word to their levels, the others as the output latch
// read back with the card set to output.
int SetLines(TCommandContext& context, int card, const std::vector<TLineLevel>& levels);
// `get`: the level of each line, as the card reads it (its inputs, or with output its latch);
// `direction` as for ReadCard.
int GetLines(TCommandContext& context, int card, const std::vector<int>& lines,
             std::optional<TQUSBcommand> direction);
// `linetest`: the loopback test of `lines` lines; status 1 when any line fails.
int LineTest(TCommandContext& context, int card, int lines);

}  // namespace zoda::cli
