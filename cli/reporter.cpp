#include "cli/reporter.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/words.h"

namespace zoda::cli {
namespace {

std::vector<int> Bits(std::uint32_t mask) {
    std::vector<int> bits;
    for (int bit = 0; bit < 32; ++bit) {
        if ((mask >> bit) & 1u) bits.push_back(bit);
    }
    return bits;
}

const char* DirectionName(TQUSBcommand direction) {
    return direction == TQUSBcommand::output ? "output" : "input";
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

}  // namespace

void TReporter::Card(int card) {
    if (json_) {
        out_ << nlohmann::ordered_json{{"card", card}}.dump() << '\n';
    } else {
        out_ << "card " << card << '\n';
    }
}

void TReporter::Word(int card, std::uint32_t word) {
    if (json_) {
        out_ << nlohmann::ordered_json{{"card", card}, {"word", FormatWord(word)}, {"value", word}}.dump() << '\n';
    } else {
        out_ << FormatWord(word) << '\n';
    }
}

void TReporter::Written(int card, std::uint32_t word) {
    if (json_) {
        out_ << nlohmann::ordered_json{{"card", card}, {"written", FormatWord(word)}, {"value", word}}.dump() << '\n';
    }
}

void TReporter::Direction(int card, TQUSBcommand direction) {
    if (json_) out_ << nlohmann::ordered_json{{"card", card}, {"direction", DirectionName(direction)}}.dump() << '\n';
}

void TReporter::SelfTest(int card) {
    if (json_) out_ << nlohmann::ordered_json{{"card", card}, {"selftest", "done"}}.dump() << '\n';
}

void TReporter::Change(int card, double seconds, std::uint32_t word, std::uint32_t changed) {
    std::vector<int> rose;
    std::vector<int> fell;
    for (int bit : Bits(changed)) ((word >> bit) & 1u ? rose : fell).push_back(bit);
    if (json_) {
        out_ << nlohmann::ordered_json{{"card", card},
                               {"time", std::round(seconds * 1e6) / 1e6},
                               {"word", FormatWord(word)},
                               {"value", word},
                               {"changed", FormatWord(changed)},
                               {"rose", rose},
                               {"fell", fell}}
                    .dump()
             << std::endl;
        return;
    }
    out_ << Seconds(seconds) << ' ' << FormatWord(word) << " changed " << FormatWord(changed) << " (";
    const char* separator = "";
    for (int bit : rose) {
        out_ << separator << '+' << bit;
        separator = " ";
    }
    for (int bit : fell) {
        out_ << separator << '-' << bit;
        separator = " ";
    }
    // Flushed at once: a watcher reads the changes as they come.
    out_ << ')' << std::endl;
}

}  // namespace zoda::cli
