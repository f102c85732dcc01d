#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The script's syntax: its actions, what a line stands for, and the canonical text of a step.
namespace zoda::cli {

// One line of a script, an action of the test window or a check of a test bench:
//   card N | mode user|auto | language english|german | open | close | direction input|output
//   read | write WORD | test | expect WORD [mask MASK] | sleep MS
//   linetest [lines 24|32] | set LINE=V ... | get LINE | wait WORD [mask MASK] within MS
// '#' starts a comment; blank lines do nothing. An expect right after a get compares that line
// (0 or 1) instead of the word.
struct TScriptStep {
    enum class TAction { Card, Mode, Language, Open, Close, Direction, Read, Write, Test, Expect, Sleep,
                         LineTest, Set, Get, Wait };

    std::uint64_t Line = 0;
    TAction Action = TAction::Open;
    // The card number, word, milliseconds, the ordinal of the mode, language or direction; the
    // lines of linetest; the values of the lines set (bits of Mask); the line of get.
    std::uint32_t Value = 0;
    // expect's and wait's mask; the lines that set names.
    std::uint32_t Mask = 0xFFFFFFFFu;
    bool Masked = false;         // a mask was written
    std::uint32_t WithinMs = 0;  // wait's time
    int ExpectLine = -1;         // an expect after `get LINE`: LINE

    bool operator==(const TScriptStep&) const = default;
};

// The action's name as a script writes it: "expect".
std::string_view ActionName(TScriptStep::TAction action);

// A step that is a check of a test bench (a test case of the reports): expect, wait, linetest.
bool IsCheck(const TScriptStep& step);

// The canonical text of a step, which reads back as the same step: "expect 0x00AA55 mask 0x0000FF".
std::string FormatStep(const TScriptStep& step);

// The length of the UTF-8 character at `at` (1 for ASCII), 0 when the bytes there are none (a
// stray or overlong sequence, a surrogate, U+FFFE, U+FFFF).
std::size_t Utf8CharLength(std::string_view text, std::size_t at);

// `text` with every byte that a terminal could take for a control (C0, DEL, C1, and bytes that
// are not UTF-8) written as \xNN, and backslashes and quotes escaped, between quotes.
std::string QuotedText(std::string_view text);

// `text` with those bytes written as \xNN and nothing else changed: a file name in a message.
std::string PrintableText(std::string_view text);

// What the reader keeps between lines: an expect refers to a get just before it.
struct TParseState {
    int LastGetLine = -1;
};

// A line that is not understood.
class TLineError {
public:
    explicit TLineError(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const { return message_; }

private:
    std::string message_;
};

// The step a line stands for, nothing for a blank or comment line; throws TLineError.
std::optional<TScriptStep> ParseLine(std::string_view line, TParseState& state);

}  // namespace zoda::cli
