/*
 * Reads words, line numbers, line levels, line lists and durations from text, and turns line
 * levels into masks or changed words. A refusal is an empty optional, with its cause in `why` or
 * `error` where the caller passes one. Single lines, LINE=V texts and ranges all go through
 * ParseLine, which keeps them within 0 to 31 before a bit is shifted by them. Nothing is kept
 * between calls.
 */
#include "cli/words.h"

#include <algorithm>
#include <cmath>


namespace zoda::cli {
namespace {

constexpr std::uint64_t kLargestWord = 0xFFFFFFFFu;

// Plain range checks give the same answer in every locale and accept a negative char, which
// std::isdigit does not allow.
bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBinaryDigit(char c) { return c == '0' || c == '1'; }
bool IsHexLetter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsHexDigit(char c) { return IsDecimalDigit(c) || IsHexLetter(c); }
// Needs a character that IsHexDigit accepts, as it checks nothing itself: 'a' and 'A' give 10, 'F'
// gives 15.
int HexValue(char c) {
    if (IsDecimalDigit(c)) return c - '0';
    return (c >= 'a' ? c - 'a' : c - 'A') + 10;
}

template <class Predicate>
bool AllOf(std::string_view text, Predicate predicate) {
    // std::all_of is true of an empty range, so the first test is what refuses a bare "0x" or an
    // empty text.
    return !text.empty() && std::all_of(text.begin(), text.end(), predicate);
}

// Accumulates the digits in `base` up to `most`, refusing as soon as the value passes it, so
// that any number of leading zeros is fine and no digit string can overflow.
std::optional<std::uint32_t> Accumulate(std::string_view digits, unsigned base, std::uint64_t most = kLargestWord) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        // The value is at most `most` before this step, so times 16 plus 15 stays far inside 64
        // bits. For 0x100000000 the ninth digit takes 0x10000000 to 0x100000000, and the check
        // below refuses it.
        value = value * base + static_cast<std::uint64_t>(HexValue(c));
        if (value > most) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

bool HasPrefix(std::string_view text, char letter) {
    // `letter` is given in lower case; the arithmetic makes its capital, so "0X1F" matches 'x' as
    // well.
    return text.size() >= 2 && text[0] == '0' && (text[1] == letter || text[1] == letter - 'a' + 'A');
}

std::optional<std::uint32_t> Refuse(std::string& why, std::string reason) {
    why = std::move(reason);
    return std::nullopt;
}

}  // namespace

const char kWordRule[] =
    "a word is 0x and hex digits (0x00AA55), 0b and binary digits (0b1010), or decimal digits (43605), "
    "at most 32 bits; hex needs its 0x";

std::optional<std::uint32_t> ParseWord(std::string_view text, std::string& why) {
    // A caller that reuses one string for many words must not find the reason of an earlier
    // refusal after a success.
    why.clear();
    // Made into a string only when refused: a word is read on nearly every line of a script.
    const char* const too_big = "too big (at most 0xFFFFFFFF)";
    // The prefixes come before the plain digits because "0b1010" is also made of hex digits only:
    // tested later, it would be answered with "write 0x0b1010 for hex".
    if (HasPrefix(text, 'x') || HasPrefix(text, 'b')) {
        const bool hex = HasPrefix(text, 'x');
        const std::string_view digits = text.substr(2);
        if (!AllOf(digits, hex ? IsHexDigit : IsBinaryDigit)) {
            return Refuse(why, std::string("not a word (") + kWordRule + ")");
        }
        // The digits are checked by now, so an empty result here can only mean a value above 32
        // bits.
        const auto word = Accumulate(digits, hex ? 16 : 2);
        if (!word) return Refuse(why, too_big);
        return word;
    }
    if (AllOf(text, IsDecimalDigit)) {
        const auto word = ParseDecimal(text);
        if (!word) return Refuse(why, "too big (at most 4294967295)");
        return word;
    }
    // Hex digits with a letter are most likely hex without its prefix, but "1e3" may as well
    // mean a thousand: neither is guessed.
    if (AllOf(text, IsHexDigit)) return Refuse(why, "write 0x" + std::string(text) + " for hex");
    return Refuse(why, std::string("not a word (") + kWordRule + ")");
}

std::optional<std::uint32_t> ParseWord(std::string_view text) {
    std::string why;
    return ParseWord(text, why);
}

std::optional<double> ParseSeconds(std::string_view text) {
    const std::size_t point = text.find('.');
    // Without a point, `point` is npos and substr takes the whole text, so "2" is read here in
    // full.
    const auto whole = ParseDecimal(text.substr(0, point));
    if (!whole) return std::nullopt;
    double seconds = *whole;
    if (point != std::string_view::npos) {
        // Nine places are nanoseconds, finer than any wait here.
        const std::string_view fraction = text.substr(point + 1);
        // Nine digits come to at most 999999999, which still fits in 32 bits.
        const auto digits = fraction.size() <= 9 ? ParseDecimal(fraction) : std::nullopt;
        if (!digits) return std::nullopt;
        // Dividing by the length of the fraction keeps its leading zeros: "25" adds 25/100 and
        // "05" adds 5/100.
        seconds += *digits / std::pow(10.0, static_cast<double>(fraction.size()));
    }
    // Catches "0" and "0.0", which are well formed but no time to wait.
    if (seconds <= 0) return std::nullopt;
    return seconds;
}

std::optional<int> ParseLine(std::string_view text, std::string& why) {
    const auto line = ParseBounded(text, 0, kLineCount - 1, why);
    if (!line) {
        // Overwrites what `why` holds by now, so that each refusal of a line reads the same,
        // whatever was wrong with the text.
        why = "lines are 0 to 31";
        return std::nullopt;
    }
    return static_cast<int>(*line);
}

// Splits at the first '=' and reports the first wrong part from the left: "40=7" is Line although
// its level is wrong too, and "5=1=0" is Level because "1=0" is left after the split. The reason
// ParseLine gives is dropped, as callers word the error themselves.
std::optional<TLineLevel> ParseLineLevel(std::string_view text, TLineLevelError& error) {
    error = TLineLevelError::None;
    const std::size_t equals = text.find('=');
    std::string why;
    const auto line = equals == std::string_view::npos ? std::nullopt : ParseLine(text.substr(0, equals), why);
    const std::string_view level = equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1);
    if (equals == std::string_view::npos) {
        error = TLineLevelError::NoEquals;
    } else if (!line) {
        error = TLineLevelError::Line;
    } else if (level != "0" && level != "1") {
        error = TLineLevelError::Level;
    } else {
        return TLineLevel{*line, level == "1"};
    }
    return std::nullopt;
}

std::optional<TLineLevel> ParseLineLevel(std::string_view text, std::string& why) {
    TLineLevelError error = TLineLevelError::None;
    const auto level = ParseLineLevel(text, error);
    switch (error) {
        case TLineLevelError::None: why.clear(); break;
        case TLineLevelError::NoEquals: why = "write LINE=0 or LINE=1 (5=1)"; break;
        case TLineLevelError::Line: why = "lines are 0 to 31"; break;
        case TLineLevelError::Level: why = "a line's level is 0 or 1"; break;
    }
    return level;
}

// `level.Line` must be 0 to 31 for the shift to be defined. High stays a subset of Mask: adding
// 5=1 sets 0x20 in both, and a later 5=0 returns false and changes neither.
bool TLineLevels::Add(TLineLevel level) {
    const std::uint32_t bit = 1u << level.Line;
    if (Mask & bit) return false;
    Mask |= bit;
    if (level.High) High |= bit;
    return true;
}

// Works through the levels in order, which is why the last one wins. Word 0x21 with 5=0 and then
// 1=1 becomes 0x01 and then 0x03.
std::uint32_t ApplyLineLevels(std::uint32_t word, const std::vector<TLineLevel>& levels) {
    for (const TLineLevel& level : levels) {
        const std::uint32_t bit = 1u << level.Line;
        word = level.High ? word | bit : word & ~bit;
    }
    return word;
}

std::uint32_t LineMask(const std::vector<TLineLevel>& levels) {
    std::uint32_t mask = 0;
    for (const TLineLevel& level : levels) mask |= 1u << level.Line;
    return mask;
}

// Takes one comma-separated item per round and collects its lines with OR, so repeated or
// overlapping items do no harm. "0,3,8-15" gives 0x1, 0x8 and 0xFF00, together 0xFF09. The first
// bad item ends the reading, and no partial mask is returned.
std::optional<std::uint32_t> ParseLineList(std::string_view text, std::string& why) {
    why.clear();
    if (text.empty()) return Refuse(why, "a list of lines such as 0,3,8-15 is needed");
    std::uint32_t mask = 0;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const std::size_t dash = item.find('-');
        const auto first = ParseLine(item.substr(0, dash), why);
        if (!first) return std::nullopt;
        // A single line is a range that ends where it starts, so the loop below serves both forms.
        int last = *first;
        if (dash != std::string_view::npos) {
            const auto end = ParseLine(item.substr(dash + 1), why);
            if (!end) return std::nullopt;
            if (*end < *first) return Refuse(why, "a range of lines goes upwards (" + std::string(item) + ")");
            last = *end;
        }
        for (int line = *first; line <= last; ++line) mask |= 1u << line;
        if (comma == std::string_view::npos) break;
        text = text.substr(comma + 1);
    }
    return mask;
}

}  // namespace zoda::cli
