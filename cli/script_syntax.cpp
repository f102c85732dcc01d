#include "cli/script_syntax.h"

#include <array>
#include <iterator>
#include <vector>

#include "cli/words.h"

namespace zoda::cli {
namespace {

using TAction = TScriptStep::TAction;

// The actions in the order the help lists them, with the words after them for "needs" messages.
struct TActionSyntax {
    std::string_view Name;
    TAction Action;
    std::string_view Argument;  // "" none, "N", "WORD", "MS", "LINE", or the choices "a|b"
};

constexpr TActionSyntax kActions[] = {
    {"card", TAction::Card, "N"},
    {"mode", TAction::Mode, "user|auto"},
    {"language", TAction::Language, "english|german"},
    {"open", TAction::Open, ""},
    {"close", TAction::Close, ""},
    {"direction", TAction::Direction, "input|output"},
    {"read", TAction::Read, ""},
    {"write", TAction::Write, "WORD"},
    {"test", TAction::Test, ""},
    {"expect", TAction::Expect, "WORD"},
    {"sleep", TAction::Sleep, "MS"},
    {"linetest", TAction::LineTest, ""},
    {"set", TAction::Set, "LINE=V"},
    {"get", TAction::Get, "LINE"},
    {"wait", TAction::Wait, "WORD"},
};

// The table is in the order of the actions, so that an action's syntax is found by its number
// (every step's report names its action).
constexpr bool InActionOrder() {
    for (std::size_t i = 0; i < std::size(kActions); ++i) {
        if (static_cast<std::size_t>(kActions[i].Action) != i) return false;
    }
    return true;
}
static_assert(InActionOrder(), "kActions lists the actions in the order of TAction");

const TActionSyntax& SyntaxOf(TAction action) {
    const auto index = static_cast<std::size_t>(action);
    return index < std::size(kActions) ? kActions[index] : kActions[0];
}

const TActionSyntax* FindAction(std::string_view name) {
    for (const TActionSyntax& syntax : kActions) {
        if (syntax.Name == name) return &syntax;
    }
    return nullptr;
}

std::string UnknownActionMessage(std::string_view name) {
    std::string message = "unknown action " + QuotedText(name) + " (expected ";
    const std::size_t count = std::size(kActions);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) message += i + 1 == count ? " or " : ", ";
        message += kActions[i].Name;
    }
    return message + ")";
}

// The words of a line before its comment, into `words` (kept by the caller, so that splitting
// allocates nothing once it has grown). One pass: every line of a script is split twice, once
// when it is checked and once when it runs.
void SplitWords(std::string_view line, std::vector<std::string_view>& words) {
    enum TByte : std::uint8_t { kWordByte, kBlankByte, kCommentByte };
    static constexpr std::array<std::uint8_t, 256> kBytes = [] {
        std::array<std::uint8_t, 256> bytes{};
        for (const unsigned char blank : {' ', '\t', '\v', '\f'}) bytes[blank] = kBlankByte;
        bytes['#'] = kCommentByte;
        return bytes;
    }();
    const auto kind = [](const char* at) { return kBytes[static_cast<unsigned char>(*at)]; };
    words.clear();
    const char* at = line.data();
    const char* const end = at + line.size();
    for (;;) {
        while (at < end && kind(at) == kBlankByte) ++at;
        if (at == end || kind(at) == kCommentByte) return;
        const char* const begin = at;
        while (at < end && kind(at) == kWordByte) ++at;
        words.emplace_back(begin, static_cast<std::size_t>(at - begin));
    }
}

std::string Str(std::string_view text) { return std::string(text); }

// The two forms nearly every line of a script has, read directly; whatever else a line holds
// goes to the tool's general readers, which also say what is wrong. Each gives what its general
// reader gives for the same text.

// "0x" and one to eight hex digits, which cannot pass 32 bits.
std::optional<std::uint32_t> PlainHexWord(std::string_view text) {
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return std::nullopt;
    }
    // A byte's value as a hex digit, kNotHex for any other byte.
    static constexpr std::uint8_t kNotHex = 0xFF;
    static constexpr std::array<std::uint8_t, 256> kHexValues = [] {
        std::array<std::uint8_t, 256> values{};
        values.fill(kNotHex);
        for (int digit = 0; digit < 10; ++digit) values[static_cast<std::size_t>('0' + digit)] = static_cast<std::uint8_t>(digit);
        for (int letter = 0; letter < 6; ++letter) {
            values[static_cast<std::size_t>('a' + letter)] = values[static_cast<std::size_t>('A' + letter)] =
                static_cast<std::uint8_t>(10 + letter);
        }
        return values;
    }();
    std::uint32_t word = 0;
    for (const char c : text.substr(2)) {
        const std::uint8_t digit = kHexValues[static_cast<unsigned char>(c)];
        if (digit == kNotHex) return std::nullopt;
        word = word << 4 | digit;
    }
    return word;
}

// "L=V" or "LL=V": a line 0 to 31 in one or two digits at level 0 or 1.
std::optional<TLineLevel> PlainLineLevel(std::string_view pair) {
    const std::size_t equals = pair.size() - 2;
    if (pair.size() < 3 || pair.size() > 4 || pair[equals] != '=' || (pair.back() != '0' && pair.back() != '1')) {
        return std::nullopt;
    }
    int line = 0;
    for (const char c : pair.substr(0, equals)) {
        if (c < '0' || c > '9') return std::nullopt;
        line = line * 10 + (c - '0');
    }
    if (line > 31) return std::nullopt;
    return TLineLevel{line, pair.back() == '1'};
}

std::uint32_t WordArgument(std::string_view action, std::string_view text) {
    if (const auto word = PlainHexWord(text)) return *word;
    std::string why;
    const auto word = ParseWord(text, why);
    if (!word) throw TLineError(Str(action) + " " + QuotedText(text) + ": " + why);
    return *word;
}

std::uint32_t Milliseconds(std::string_view action, std::string_view text) {
    const auto ms = ParseDecimal(text);
    if (!ms) throw TLineError(Str(action) + " " + QuotedText(text) + ": milliseconds are decimal digits, at most 32 bits");
    return *ms;
}

std::uint32_t Choice(std::string_view action, std::string_view choices, std::string_view text) {
    std::uint32_t ordinal = 0;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t bar = choices.find('|', begin);
        if (choices.substr(begin, bar - begin) == text) return ordinal;
        if (bar == std::string_view::npos) break;
        begin = bar + 1;
        ++ordinal;
    }
    throw TLineError(Str(action) + " " + QuotedText(text) + ": expected " + Str(choices));
}

int LineArgument(std::string_view action, std::string_view text) {
    std::string why;
    const auto line = ParseLine(text, why);
    if (!line) throw TLineError(Str(action) + " " + QuotedText(text) + ": " + why);
    return *line;
}

std::string Unexpected(std::string_view action, const std::vector<std::string_view>& words, std::size_t from) {
    std::string message = Str(action) + ": unexpected";
    for (std::size_t i = from; i < words.size(); ++i) message += " " + QuotedText(words[i]);
    return message;
}

// "mask MASK" at words[used], if there.
void OptionalMask(std::string_view action, const std::vector<std::string_view>& words, std::size_t& used,
                  TScriptStep& step) {
    if (words.size() <= used || words[used] != "mask") return;
    if (words.size() < used + 2) throw TLineError(Str(action) + ": mask needs a word");
    step.Mask = WordArgument("mask", words[used + 1]);
    step.Masked = true;
    used += 2;
}

void ParseSet(const std::vector<std::string_view>& words, TScriptStep& step) {
    if (words.size() < 2) throw TLineError("set needs LINE=V (such as 5=1)");
    TLineLevels levels;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view pair = words[i];
        TLineLevelError error = TLineLevelError::None;
        auto level = PlainLineLevel(pair);
        if (!level) level = ParseLineLevel(pair, error);
        if (error == TLineLevelError::NoEquals) {
            throw TLineError("set " + QuotedText(pair) + ": expected LINE=V (such as 5=1)");
        }
        if (error == TLineLevelError::Line) {
            throw TLineError("set " + QuotedText(pair.substr(0, pair.find('='))) + ": lines are 0 to 31");
        }
        if (!level) throw TLineError("set " + QuotedText(pair) + ": a line is set to 0 or 1");
        if (!levels.Add(*level)) throw TLineError("set: line " + std::to_string(level->Line) + " is named twice");
    }
    step.Mask = levels.Mask;
    step.Value = levels.High;
}

TScriptStep ParseWords(const std::vector<std::string_view>& words, TParseState& state) {
    const TActionSyntax* found = FindAction(words[0]);
    if (!found) throw TLineError(UnknownActionMessage(words[0]));
    const std::string_view action = found->Name;
    const std::string_view syntax = found->Argument;
    TScriptStep step;
    step.Action = found->Action;
    const int last_get = state.LastGetLine;
    state.LastGetLine = -1;
    if (step.Action == TAction::Set) {
        ParseSet(words, step);
        return step;
    }
    std::size_t used = 1;
    if (!syntax.empty()) {
        if (words.size() < 2) throw TLineError(Str(action) + " needs " + Str(syntax));
        const std::string_view text = words[1];
        switch (step.Action) {
            case TAction::Card: {
                const auto card = ParseCardNumber(text);
                if (!card) throw TLineError("card " + QuotedText(text) + ": card numbers are 1 to 8");
                step.Value = static_cast<std::uint32_t>(*card);
                break;
            }
            case TAction::Write:
            case TAction::Expect:
            case TAction::Wait:
                step.Value = WordArgument(action, text);
                break;
            case TAction::Sleep:
                step.Value = Milliseconds(action, text);
                break;
            case TAction::Get:
                step.Value = static_cast<std::uint32_t>(LineArgument(action, text));
                break;
            default:
                step.Value = Choice(action, syntax, text);
                break;
        }
        used = 2;
    }
    switch (step.Action) {
        case TAction::Expect:
            if (last_get >= 0) {
                step.ExpectLine = last_get;
                if (step.Value > 1) {
                    throw TLineError("expect " + QuotedText(words[1]) + ": after get " + std::to_string(last_get) +
                                     " the line is expected as 0 or 1");
                }
                if (words.size() > used) throw TLineError(Unexpected(action, words, used));
                break;
            }
            if (words.size() > used && words[used] != "mask") {
                throw TLineError("expect: " + QuotedText(words[used]) + " where mask MASK may follow");
            }
            OptionalMask(action, words, used, step);
            break;
        case TAction::Wait:
            if (words.size() > used && words[used] != "mask" && words[used] != "within") {
                throw TLineError("wait: " + QuotedText(words[used]) + " where mask MASK or within MS may follow");
            }
            OptionalMask(action, words, used, step);
            if (words.size() <= used || words[used] != "within") throw TLineError("wait needs within MS");
            if (words.size() < used + 2) throw TLineError("wait: within needs milliseconds");
            step.WithinMs = Milliseconds("within", words[used + 1]);
            used += 2;
            break;
        case TAction::LineTest:
            step.Value = 24;
            if (words.size() > used && words[used] == "lines") {
                if (words.size() < used + 2) throw TLineError("linetest: lines needs 24 or 32");
                step.Value = Choice("lines", "24|32", words[used + 1]) == 0 ? 24 : 32;
                used += 2;
            }
            break;
        case TAction::Get:
            state.LastGetLine = static_cast<int>(step.Value);
            break;
        default:
            break;
    }
    if (words.size() > used) throw TLineError(Unexpected(action, words, used));
    return step;
}

}  // namespace

std::string_view ActionName(TAction action) { return SyntaxOf(action).Name; }

std::size_t Utf8CharLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (code == 0xFFFE || code == 0xFFFF) return 0;
    return length;
}

bool IsCheck(const TScriptStep& step) {
    return step.Action == TAction::Expect || step.Action == TAction::Wait || step.Action == TAction::LineTest;
}

namespace {

std::string Escaped(std::string_view text, bool quoting) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string quoted;
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7F) {
            if (quoting && (c == '"' || c == '\\')) quoted += '\\';
            quoted += static_cast<char>(c);
            ++at;
            continue;
        }
        // Whole UTF-8 characters show as themselves, but for the C1 controls (U+0080..U+009F).
        const std::size_t length = c >= 0x80 ? Utf8CharLength(text, at) : 0;
        if (length > 0 && !(length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0)) {
            quoted.append(text.substr(at, length));
            at += length;
            continue;
        }
        quoted += "\\x";
        quoted += kHex[c >> 4];
        quoted += kHex[c & 0xF];
        ++at;
    }
    return quoted;
}

}  // namespace

std::string QuotedText(std::string_view text) { return "\"" + Escaped(text, true) + "\""; }

std::string PrintableText(std::string_view text) { return Escaped(text, false); }

std::string FormatStep(const TScriptStep& step) {
    const TActionSyntax& syntax = SyntaxOf(step.Action);
    std::string text(syntax.Name);
    const auto choice = [&](std::string_view choices) {
        std::size_t begin = 0;
        for (std::uint32_t i = 0; i < step.Value; ++i) begin = choices.find('|', begin) + 1;
        const std::size_t bar = choices.find('|', begin);
        return Str(choices.substr(begin, bar - begin));
    };
    switch (step.Action) {
        case TAction::Card:
        case TAction::Sleep:
        case TAction::Get:
            text += " " + std::to_string(step.Value);
            break;
        case TAction::Mode:
        case TAction::Language:
        case TAction::Direction:
            text += " " + choice(syntax.Argument);
            break;
        case TAction::Write:
            text += " " + FormatWord6(step.Value);
            break;
        case TAction::Expect:
            if (step.ExpectLine >= 0) {
                text += " " + std::to_string(step.Value);
                break;
            }
            text += " " + FormatWord6(step.Value);
            if (step.Masked) text += " mask " + FormatWord6(step.Mask);
            break;
        case TAction::Wait:
            text += " " + FormatWord6(step.Value);
            if (step.Masked) text += " mask " + FormatWord6(step.Mask);
            text += " within " + std::to_string(step.WithinMs);
            break;
        case TAction::LineTest:
            if (step.Value != 24) text += " lines " + std::to_string(step.Value);
            break;
        case TAction::Set:
            for (int line = 0; line < 32; ++line) {
                if ((step.Mask >> line) & 1u) text += " " + std::to_string(line) + "=" + ((step.Value >> line) & 1u ? "1" : "0");
            }
            break;
        default:
            break;
    }
    return text;
}

std::optional<TScriptStep> ParseLine(std::string_view line, TParseState& state) {
    thread_local std::vector<std::string_view> words;
    SplitWords(line, words);
    if (words.empty()) return std::nullopt;
    return ParseWords(words, state);
}

}  // namespace zoda::cli
