#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format.h"
#include "platform/numbers.h"

namespace zoda::cli {

// How a data word is written on the command line and in scripts, as one line for help texts:
// "0x" followed by hex digits, "0b" followed by binary digits, or decimal digits only. Hex
// without its "0x" is refused rather than guessed: "10" is ten, and "00AA55" (or "1e3") is
// an error that says "write 0x00AA55 for hex".
extern const char kWordRule[];

// The word `text` stands for, or nothing when it follows none of the three forms or is above
// 0xFFFFFFFF.
std::optional<std::uint32_t> ParseWord(std::string_view text);
// The same, with the reason when it is not a word, for a message of the form
// "<what> \"<text>\": <why>": "write 0x00AA55 for hex", "too big (at most 0xFFFFFFFF)", or
// "not a word (<kWordRule>)".
std::optional<std::uint32_t> ParseWord(std::string_view text, std::string& why);

// A card number 1..8, written as that one digit (the platform's reader of card numbers; whole
// numbers are read by platform/numbers.h's ParseDecimal, ParsePositive and ParseBounded).
inline std::optional<int> ParseCardNumber(std::string_view text) { return zoda::ParseCardNumber(text, 8); }

// Seconds above 0: decimal digits with an optional fraction ("2", "0.25").
std::optional<double> ParseSeconds(std::string_view text);

// The lines of a card, numbered 0..31 as the bits of the word.
constexpr int kLineCount = 32;

// A line and the level to give it, written "LINE=0" or "LINE=1" ("5=1").
struct TLineLevel {
    int Line = 0;
    bool High = false;
    bool operator==(const TLineLevel&) const = default;
};

// A line number 0..31 in decimal digits; `why` says what is wrong otherwise.
std::optional<int> ParseLine(std::string_view text, std::string& why);
// The part of a "LINE=V" text that is wrong.
enum class TLineLevelError { None, NoEquals, Line, Level };
// "LINE=0" or "LINE=1"; `error` says which part is wrong otherwise (Line: the text before '=').
// The one reading of a line's level, which the commands and the scripts word each their own way.
std::optional<TLineLevel> ParseLineLevel(std::string_view text, TLineLevelError& error);
// "LINE=0" or "LINE=1"; `why` says what is wrong otherwise.
std::optional<TLineLevel> ParseLineLevel(std::string_view text, std::string& why);
// Levels of lines, each line named once: the lines named as a mask, their levels as the bits
// of a word. The commands and the scripts both refuse a line named twice through it.
struct TLineLevels {
    std::uint32_t Mask = 0;
    std::uint32_t High = 0;
    // Adds `level`; false, leaving the levels as they were, when its line is named already.
    bool Add(TLineLevel level);
};

// The word with each named line set to its level, the other bits as they were. A line named
// twice takes its last level.
std::uint32_t ApplyLineLevels(std::uint32_t word, const std::vector<TLineLevel>& levels);
// The lines set in `levels` as a mask.
std::uint32_t LineMask(const std::vector<TLineLevel>& levels);
// A list of lines and ranges, "0,3,8-15", as the mask of those lines; `why` says what is wrong
// otherwise.
std::optional<std::uint32_t> ParseLineList(std::string_view text, std::string& why);

}  // namespace zoda::cli
