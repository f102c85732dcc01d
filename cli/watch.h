#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/recording.h"
#include "controller/types.h"

namespace zoda::cli {

enum class TWatchTime { Relative, Absolute };
enum class TWatchEdge { Both, Rising, Falling };

struct TWatchOptions {
    int Card = 1;
    // Set only when asked: a watch keeps the direction the card has where the driver can tell.
    std::optional<TQUSBcommand> Direction;
    unsigned IntervalMs = 10;
    std::optional<std::uint32_t> Count;     // changes to report before ending
    std::optional<double> DurationSeconds;  // time to watch before ending
    TWatchTime Time = TWatchTime::Relative;
    std::uint32_t Lines = 0xFFFFFFFFu;  // the lines whose changes count
    TWatchEdge Edge = TWatchEdge::Both;
    std::optional<std::string> OutputFile;
    TRecordFormat Format = TRecordFormat::Csv;
};

// Polls the card's inputs on a grid of `IntervalMs` (one wait of the system per interval; a
// late wake-up skips the polls it missed instead of bunching them; a poll that takes longer
// than the interval, a slow card library, is said once on stderr, and again when the polls keep
// to it again) and reports the starting
// word, then each change of the watched lines, until the count of changes or the duration is
// reached, a termination signal arrives or standard output is closed. A signal is a normal end
// (status 0), as for gpiomon; a closed pipe ends it quietly with the status of SIGPIPE, as
// `head` expects; any other failed write of the results, or a card that stops being ready
// (lost), is status 1 with its reason.
int Watch(TCommandContext& context, const TWatchOptions& options);

// "2026-12-25T05:33:43.123456Z": `micros` since the epoch as ISO 8601 in UTC.
std::string IsoTime(std::int64_t micros);

}  // namespace zoda::cli
