/*
 * Keeps the tool's commands in one constant table that pairs a name and help text with the
 * function describing the command to the parser. Commands() gives a view of the table and
 * CommandNames() builds its phrase from the same rows, so a new row reaches both.
 */
#include "cli/command_table.h"

#include <iterator>

#include "cli/serve_command.h"

namespace zoda::cli {
namespace {

constexpr TCommand kCommands[] = {
    {"list", "list the cards that answer (the controller's auto sweep), then close them", &DescribeList},
    {"read", "print the word the card reads (its direction kept unless told)", &DescribeRead},
    {"write", "open the card set to output and write the word", &DescribeWrite},
    {"direction", "open the card set to this direction of its lines", &DescribeDirection},
    {"watch", "print the starting word, then a line per change of the card's inputs", &DescribeWatch},
    {"selftest", "the test window's timed TEST sequence (messages on stderr); it exchanges nothing with the lines",
     &DescribeSelfTest},
    {"linetest", "the loopback line test (plug on): each line stuck at 0, stuck at 1 or tied to another is named",
     &DescribeLineTest},
    {"set", "open the card set to output and set the named lines (LINE=0|1), the others as their latch reads back",
     &DescribeSet},
    {"get", "print the level of each named line (5=1 7=0)", &DescribeGet},
    {"run", "run a script of the test window's actions and a bench's checks on one controller", &DescribeRun},
    {"serve", "hold the cards open and answer Modbus TCP on them until SIGINT, SIGTERM, SIGHUP or SIGQUIT",
     &DescribeServe},
};

}  // namespace

// The array has static storage, so the span stays valid for the whole run.
std::span<const TCommand> Commands() { return kCommands; }

std::string CommandNames() {
    std::string names;
    const std::size_t count = std::size(kCommands);
    for (std::size_t i = 0; i < count; ++i) {
        // The separator goes before the name, and the last name gets the word: with 11 rows, i =
        // 10 adds " or ", giving "run or serve".
        if (i > 0) names += i + 1 == count ? " or " : ", ";
        names += kCommands[i].Name;
    }
    return names;
}

}  // namespace zoda::cli
