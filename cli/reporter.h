#pragma once

#include <cstdint>
#include <ostream>

#include "controller/types.h"

namespace zoda::cli {

// The results on standard output: one line each, as plain text or as one JSON object a line.
// Plain text shows what a shell script needs (a word, a card number); commands that only act
// (write, direction, selftest) print nothing there, and a JSON object saying what was done.
class TReporter {
public:
    // `out` must outlive the reporter.
    TReporter(std::ostream& out, bool json) : out_(out), json_(json) {}

    // A card that answered the sweep of `list`.
    void Card(int card);
    // A word read from `card`.
    void Word(int card, std::uint32_t word);
    void Written(int card, std::uint32_t word);
    void Direction(int card, TQUSBcommand direction);
    void SelfTest(int card);
    // Where the lines go, for a report that checks they could be written.
    std::ostream& Out() { return out_; }

private:
    std::ostream& out_;
    bool json_;
};

}  // namespace zoda::cli
