/*
 * Writes each result as one line, in plain text or JSON by the flag given at construction. Nothing
 * here flushes or checks the stream, so a caller that must know whether a line went out tests the
 * stream from Out().
 */
#include "cli/reporter.h"

#include <string>

#include <nlohmann/json.hpp>

#include "cli/words.h"

namespace zoda::cli {
namespace {

const char* DirectionName(TQUSBcommand direction) {
    return direction == TQUSBcommand::output ? "output" : "input";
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
        // The word goes out both as formatted text and as a plain number; ordered_json keeps the
        // keys in the order given here.
        out_ << nlohmann::ordered_json{{"card", card}, {"word", FormatWord6(word)}, {"value", word}}.dump() << '\n';
    } else {
        out_ << FormatWord6(word) << '\n';
    }
}

void TReporter::Written(int card, std::uint32_t word) {
    if (json_) {
        out_ << nlohmann::ordered_json{{"card", card}, {"written", FormatWord6(word)}, {"value", word}}.dump() << '\n';
    }
}

void TReporter::Direction(int card, TQUSBcommand direction) {
    if (json_) out_ << nlohmann::ordered_json{{"card", card}, {"direction", DirectionName(direction)}}.dump() << '\n';
}

void TReporter::SelfTest(int card) {
    if (json_) out_ << nlohmann::ordered_json{{"card", card}, {"selftest", "done"}}.dump() << '\n';
}

}  // namespace zoda::cli

