/*
 * Turns script text into steps and runs them against the cards. TLineReader cuts an input into
 * numbered lines, ParseLine makes a step of each, and a line it cannot accept leaves as a
 * TLineError. CheckScript takes the whole input along that path and only counts; RunCheckedScript
 * takes the same path again and hands each step to TScriptRunner::Run, which reports it and
 * decides whether the script goes on. One TParseState must be passed from line to line, in order,
 * because the meaning of expect depends on the step before it.
 */
#include "cli/script.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "cli/exit_status.h"
#include "cli/reporter.h"
#include "cli/words.h"

#include "controller/card_state.h"
#include "controller/line_test.h"

namespace zoda::cli {
namespace {

using TAction = TScriptStep::TAction;

// The actions in the order the help lists them, with the words after them for "needs" messages.
struct TActionSyntax {
    std::string_view Name;
    TAction Action;
    std::string_view Argument;  // "" none, "N", "WORD", "MS", "LINE", or the choices "a|b"
};

// The place of a choice in its Argument is the number the step carries: user, english and input
// are 0, while auto, german and output are 1. Run and FormatStep rely on that order, so swapping
// two choices changes what a script does.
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

// The first entry is the fallback, so an action added to the enum but not to kActions would be
// shown as card.
const TActionSyntax& SyntaxOf(TAction action) {
    for (const TActionSyntax& syntax : kActions) {
        if (syntax.Action == action) return syntax;
    }
    return kActions[0];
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

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// The words of a line before its comment, into `words` (kept by the caller, so that splitting
// allocates nothing once it has grown).
void SplitWords(std::string_view line, std::vector<std::string_view>& words) {
    words.clear();
    // A # starts the comment even in the middle of a word, so "write 5#x" is read as "write 5".
    const std::size_t comment = line.find('#');
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && IsBlank(line[at])) ++at;
        const std::size_t begin = at;
        while (at < line.size() && !IsBlank(line[at])) ++at;
        if (at > begin) words.push_back(line.substr(begin, at - begin));
    }
}

std::string Str(std::string_view text) { return std::string(text); }

std::uint32_t WordArgument(std::string_view action, std::string_view text) {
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

// Returns the position of the text among the choices split at |. For "auto" in "user|auto" the
// first piece is "user", begin moves to 5 and ordinal to 1, and the second piece matches.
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
    // `used` is the index of the first word not yet taken. In "expect W mask M" it comes in as 2
    // and leaves as 4; without a mask it stays, and the caller decides about the word found there.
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
        const auto level = ParseLineLevel(pair, error);
        if (error == TLineLevelError::NoEquals) {
            throw TLineError("set " + QuotedText(pair) + ": expected LINE=V (such as 5=1)");
        }
        if (error == TLineLevelError::Line) {
            throw TLineError("set " + QuotedText(pair.substr(0, pair.find('='))) + ": lines are 0 to 31");
        }
        if (!level) throw TLineError("set " + QuotedText(pair) + ": a line is set to 0 or 1");
        // Refused rather than settled by the later value, so "set 5=1 5=0" never reaches a card.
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
    // A get is remembered for just one step: it is taken out and cleared here, and only another
    // get sets it again below. Blank and comment lines do not come this far, so they may stand
    // between "get 5" and its "expect 1".
    const int last_get = state.LastGetLine;
    state.LastGetLine = -1;
    if (step.Action == TAction::Set) {
        ParseSet(words, step);
        return step;
    }
    // Starts after the action's name and grows as words are taken, so whatever is left at the end
    // is an error.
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
            // The time limit is required, so that a wait has an end in every script.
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

// A failure of a running step. A mismatch is a check that ran and found other values; only those
// let --keep-going go on.
class TStepFailure {
public:
    TStepFailure(std::string message, bool mismatch = false) : message_(std::move(message)), mismatch_(mismatch) {}
    const std::string& Message() const { return message_; }
    bool Mismatch() const { return mismatch_; }

private:
    std::string message_;
    bool mismatch_;
};

std::string LinesText(std::uint32_t lines) {
    std::string text;
    int count = 0;
    for (int line = 0; line < 32; ++line) {
        if (!((lines >> line) & 1u)) continue;
        text += (count++ == 0 ? "" : ", ") + std::to_string(line);
    }
    return (count == 1 ? "line " : "lines ") + text;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The length in bytes of the UTF-8 character starting at `at`, or 0 when the bytes there are not a
// complete and accepted one; `at` must lie inside the text. For E2 82 AC the lead byte gives 3
// bytes and the value 2, which grows to 0x82 and then to 0x20AC.
std::size_t Utf8CharLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) return 1;
    // C0 and C1 could only start overlong forms, and leads above F4 only values past U+10FFFF, so
    // both fall through to 0.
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
    // Indexed by length: the smallest value that needs that many bytes. E0 80 AF decodes to 0x2F,
    // below 0x800, and is refused as an overlong form.
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    // These two are well-formed UTF-8 but noncharacters, which XML 1.0 does not allow; with 0
    // returned, Escaped writes them as bytes.
    if (code == 0xFFFE || code == 0xFFFF) return 0;
    return length;
}

bool IsCheck(const TScriptStep& step) {
    return step.Action == TAction::Expect || step.Action == TAction::Wait || step.Action == TAction::LineTest;
}

namespace {

// Makes the text fit for one printable line. Control characters and broken UTF-8 become \xNN one
// byte at a time, so a newline comes out as \x0A, and after a bad byte the next one is tried
// afresh as the start of a character. With `quoting`, double quotes and backslashes get a
// backslash before them.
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
        // C2 85 is a C1 control and comes out as \xC2\x85: its second byte is no valid lead, so
        // the next round escapes it too. C2 A9 goes through whole.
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

// Leaves backslashes alone, so a literal \x0A in the text and an escaped newline look the same
// here; QuotedText keeps them apart.
std::string PrintableText(std::string_view text) { return Escaped(text, false); }

std::string FormatStep(const TScriptStep& step) {
    const TActionSyntax& syntax = SyntaxOf(step.Action);
    std::string text(syntax.Name);
    const auto choice = [&](std::string_view choices) {
        std::size_t begin = 0;
        // Skips as many bars as Value says: for "auto", with Value 1, begin moves past the first |
        // to 5 and the piece runs to the end. Value must be an ordinal that Choice returned for
        // the same list.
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
            text += " " + FormatWord(step.Value);
            break;
        case TAction::Expect:
            if (step.ExpectLine >= 0) {
                text += " " + std::to_string(step.Value);
                break;
            }
            text += " " + FormatWord(step.Value);
            if (step.Masked) text += " mask " + FormatWord(step.Mask);
            break;
        case TAction::Wait:
            text += " " + FormatWord(step.Value);
            if (step.Masked) text += " mask " + FormatWord(step.Mask);
            text += " within " + std::to_string(step.WithinMs);
            break;
        case TAction::LineTest:
            if (step.Value != 24) text += " lines " + std::to_string(step.Value);
            break;
        case TAction::Set:
            // Lines come out in rising order whatever order they were typed in: "set 5=1 0=0"
            // becomes "set 0=0 5=1".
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
    // The views in here point into `line`, so they are good only during this call. ParseWords
    // stores just numbers in the step, which is why a step can outlive the line it came from.
    thread_local std::vector<std::string_view> words;
    SplitWords(line, words);
    if (words.empty()) return std::nullopt;
    return ParseWords(words, state);
}

int OpenUnlinkedTemporary(int& error) {
    const char* folder = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both mean /tmp. mkstemp writes the final name over the Xs, so
    // the name must be writable, and the unlink below then gets the real one.
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/vantrel-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // The file lives on through the descriptor, and its space is given back when that is closed,
    // even if the program is killed. Closing it is up to the caller.
    unlink(name.c_str());
    return fd;
}

long TFileInput::Read(char* buffer, std::size_t size) {
    const ssize_t got = ::read(fd_, buffer, size);
    // The end, a read error and an input without a copy pass straight through. After a failed copy
    // the reading goes on without copying, so the rest of the script can still be checked; the
    // caller must ask CopyError() before it uses the copy.
    if (got <= 0 || copy_to_ < 0 || copy_error_ != 0) return got;
    copied_ += static_cast<std::uint64_t>(got);
    if (copied_ > kMaxCopyBytes) {
        too_long_ = true;
        errno = EFBIG;
        return -1;
    }
    for (ssize_t written = 0; written < got;) {
        const ssize_t now = ::write(copy_to_, buffer + written, static_cast<std::size_t>(got - written));
        if (now < 0 && errno == EINTR) continue;
        if (now < 0) {
            copy_error_ = errno;
            break;
        }
        written += now;
    }
    return got;
}

long TTextInput::Read(char* buffer, std::size_t size) {
    // Makes reading fail at a chosen byte: with fail_at_ 10 and a longer text, reads are cut so
    // that they give bytes 0 to 9, and then this returns -1 with error_ in errno. At npos no read
    // fails, and the end of the text gives 0.
    if (at_ >= fail_at_) {
        errno = error_;
        return -1;
    }
    std::size_t n = std::min(size, text_.size() - at_);
    if (fail_at_ != std::string_view::npos) n = std::min(n, fail_at_ - at_);
    std::memcpy(buffer, text_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
}

// The buffer holds the longest allowed line and 64 KiB more, so a Fill made with at most
// kMaxLineBytes pending has space to read into. first_ is off when lines came before, as a byte
// order mark is only looked for at the very start.
TLineReader::TLineReader(TScriptInput& input, std::uint64_t lines_before)
    : input_(input), buffer_(kMaxLineBytes + 64 * 1024), first_(lines_before == 0), number_(lines_before) {}

// Moves the unread bytes to the front, then adds what one read gives. The move overwrites what
// earlier views pointed to, so a line from Next is good only until the next call. False means an
// error; the end of input returns true with at_end_ set.
bool TLineReader::Fill() {
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    for (;;) {
        const long got = input_.Read(buffer_.data() + end_, buffer_.size() - end_);
        if (got > 0) {
            end_ += static_cast<std::size_t>(got);
            return true;
        }
        if (got == 0) {
            at_end_ = true;
            return true;
        }
        // An interrupted read is tried again unless a signal is pending for the tool. That leaves
        // EINTR as the mark of a stop by signal, which CheckScript and RunCheckedScript test for.
        if (errno == EINTR && TConsoleApplication::PendingSignal() == 0) continue;
        error_ = errno;
        return false;
    }
}

TLineReader::TResult TLineReader::Next(std::string_view& line) {
    std::size_t scanned = begin_;
    for (;;) {
        const char* data = buffer_.data();
        const void* newline = std::memchr(data + scanned, '\n', end_ - scanned);
        std::size_t stop = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - data) : end_;
        if (!newline && !at_end_) {
            // Tested before the next Fill: with more than this pending the line is too long
            // wherever it ends, and a full buffer would make Fill ask for 0 bytes and take the
            // answer for the end of input.
            if (end_ - begin_ > kMaxLineBytes) {
                ++number_;
                return TResult::TooLong;
            }
            // Bytes already searched are not searched again. Fill shifts them by the old begin_:
            // with begin_ 100 and end_ 150, scanned becomes 150 and then 50, which is where the
            // new bytes start.
            scanned = end_;
            const std::size_t offset = begin_;
            if (!Fill()) return TResult::ReadError;
            scanned -= offset;
            continue;
        }
        // Input that ends in a newline gives no extra empty line, while a last line without a
        // newline still counts.
        if (!newline && begin_ == end_) return TResult::End;
        std::size_t length = stop - begin_;
        // A newline can turn up in the spare 64 KiB, past the limit, so the length is tested here
        // too. It counts raw bytes, before a byte order mark or carriage return is taken off.
        if (length > kMaxLineBytes) {
            ++number_;
            return TResult::TooLong;
        }
        line = std::string_view(data + begin_, length);
        begin_ = newline ? stop + 1 : end_;
        ++number_;
        if (first_) {
            first_ = false;
            if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        }
        // For lines ending in CR LF: IsBlank does not count the carriage return, which would
        // otherwise stick to the last word.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return TResult::Line;
    }
}

TScriptCheck CheckScript(TScriptInput& input, std::uint64_t lines_before) {
    TScriptCheck check;
    TLineReader reader(input, lines_before);
    TParseState state;
    for (;;) {
        std::string_view line;
        const TLineReader::TResult result = reader.Next(line);
        if (result == TLineReader::TResult::End) break;
        if (result == TLineReader::TResult::ReadError) {
            check.Problem = reader.Error() == EINTR ? TScriptCheck::TProblem::Signal : TScriptCheck::TProblem::Read;
            check.Message = std::strerror(reader.Error());
            return check;
        }
        if (result == TLineReader::TResult::TooLong) {
            check.Problem = TScriptCheck::TProblem::TooLong;
            check.Line = reader.Number();
            check.Message = "the line is longer than " + std::to_string(TLineReader::kMaxLineBytes) + " bytes";
            return check;
        }
        check.Lines = reader.Number();
        try {
            const std::optional<TScriptStep> step = ParseLine(line, state);
            if (step && IsCheck(*step)) ++check.Checks;
        } catch (const TLineError& error) {
            check.Problem = TScriptCheck::TProblem::Syntax;
            check.Line = reader.Number();
            check.Message = error.Message();
            return check;
        }
    }
    return check;
}

// A read error is told without a line number. A signal gives an empty text, so a caller has to
// deal with that case first, as Prepare does.
std::string DescribeCheckProblem(const TScriptCheck& check, const std::string& name) {
    switch (check.Problem) {
        case TScriptCheck::TProblem::Read:
            return "cannot read the script " + name + ": " + check.Message;
        case TScriptCheck::TProblem::Syntax:
        case TScriptCheck::TProblem::TooLong:
            return name + ":" + std::to_string(check.Line) + ": " + check.Message;
        default:
            return {};
    }
}

TScriptRunner::TScriptRunner(TCommandContext& context, TScriptReport& report, std::string name, TScriptOptions options)
    : context_(context), report_(report), name_(std::move(name)), options_(options) {}

int TScriptRunner::CurrentCard() const {
    const TVantrel* controller = context_.Session.Controller();
    return controller ? controller->USBportAddr() : 1;
}

namespace {

void Open(TVantrel& controller) {
    const bool sweeping = controller.USBportconnect() == TQUSBConnect::auto_;
    // In auto mode success shows only as one more open card, so the count is taken before and
    // after the call. In user mode it shows as the current card being active.
    const int before = OpenCardCount(controller);
    controller.SetUSBportactive(true);
    if (sweeping && OpenCardCount(controller) == before) throw TStepFailure("no further card answered");
    if (!sweeping && !controller.USBportactive()) {
        throw TStepFailure("card " + std::to_string(controller.USBportAddr()) + " did not answer");
    }
}

// A per-card call of a step on `card` that did not do what it was asked. A card that is not open
// or is lost says so as the check before the step does ("card 2 is lost"); anything else in the
// tool's words for the card ("cannot write card 1: refused: exception 04 from unit 1").
void RequireStepDone(const TCardResult& result, int card, const char* action) {
    if (result.Done()) return;
    if (result.Error == TCardError::NotOpen) throw TCardNotReady(card, TCardState::NotOpen);
    // A lost card that comes with a reason falls through to the general message, so that the
    // reason is not dropped.
    if (result.Error == TCardError::Lost && result.Reason.empty()) throw TCardNotReady(card, TCardState::Lost);
    throw TStepFailure(DescribeCardResult(result, card, action));
}

std::uint32_t ReadWord(TVantrel& controller, int card) {
    std::uint32_t word = 0;
    RequireStepDone(controller.ReadCard(card, word), card, "read");
    return word;
}

void WriteWord(TVantrel& controller, int card, std::uint32_t word) {
    RequireStepDone(controller.WriteCard(card, word), card, "write");
}

void Expect(TVantrel& controller, int card, const TScriptStep& step, TStepResult& result) {
    const std::uint32_t read = ReadWord(controller, card);
    result.Word = read;
    if (step.ExpectLine >= 0) {
        const int value = static_cast<int>((read >> step.ExpectLine) & 1u);
        result.LineValue = value;
        if (static_cast<std::uint32_t>(value) == step.Value) return;
        throw TStepFailure("expect " + std::to_string(step.Value) + " failed: line " + std::to_string(step.ExpectLine) +
                               " is " + std::to_string(value) + " (read " + FormatWord(read) + ")",
                           true);
    }
    // XOR leaves the differing bits and the mask drops those not asked about: a read of 0x12
    // against 0x10 gives 0x02, and mask 0xF0 turns that into 0, which passes.
    if (((read ^ step.Value) & step.Mask) == 0) return;
    std::string expected = "expect " + FormatWord(step.Value);
    if (step.Masked) expected += " mask " + FormatWord(step.Mask);
    throw TStepFailure(expected + " failed: read " + FormatWord(read), true);
}

}  // namespace

// Runs one step, reports it and says whether the script may go on. True does not mean that the
// step passed: with KeepGoing a mismatch returns true as well, and Status() or AnyFailed() tells
// the outcome.
bool TScriptRunner::Run(const TScriptStep& step) {
    TVantrel* controller = context_.Session.Controller();
    if (!controller) {
        status_ = SignalStatus(TConsoleApplication::PendingSignal());
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    TStepResult result;
    result.Line = step.Line;
    result.Action = Str(SyntaxOf(step.Action).Name);
    result.Check = IsCheck(step);
    result.Card = controller->USBportAddr();
    // The card of the data actions, which run on the controller's per-card face.
    const int card = result.Card;
    bool stop = false;
    try {
        switch (step.Action) {
            case TAction::Card:
                controller->SetUSBportAddr(static_cast<std::int32_t>(step.Value));
                result.Card = controller->USBportAddr();
                break;
            case TAction::Mode:
                controller->SetUSBportconnect(step.Value == 0 ? TQUSBConnect::user : TQUSBConnect::auto_);
                break;
            case TAction::Language:
                controller->SetUSBLanguage(step.Value == 0 ? TQUSBLanguage::English : TQUSBLanguage::German);
                break;
            case TAction::Open:
                Open(*controller);
                break;
            case TAction::Close:
                controller->SetUSBportactive(false);
                break;
            case TAction::Direction:
                context_.Session.ThrowUnlessReady();
                RequireStepDone(controller->SetCardDirection(
                                    card, step.Value == 0 ? TQUSBcommand::input : TQUSBcommand::output),
                                card, "set the direction of");
                break;
            case TAction::Read:
                context_.Session.ThrowUnlessReady();
                result.Word = ReadWord(*controller, card);
                break;
            case TAction::Write:
                context_.Session.ThrowUnlessReady();
                WriteWord(*controller, card, step.Value);
                result.Word = step.Value;
                break;
            case TAction::Set: {
                // From the word last written to the card, which the controller keeps.
                context_.Session.ThrowUnlessReady();
                // Lines outside the mask keep their kept level. From 0x0F, "set 0=0 5=1" has Mask
                // 0x21 and Value 0x20: clearing the mask gives 0x0E, and adding the value gives
                // 0x2E.
                const std::uint32_t word = (controller->CardWord(card) & ~step.Mask) | (step.Value & step.Mask);
                WriteWord(*controller, card, word);
                result.Word = word;
                break;
            }
            case TAction::Get: {
                context_.Session.ThrowUnlessReady();
                const std::uint32_t read = ReadWord(*controller, card);
                result.Word = read;
                result.LineValue = static_cast<int>((read >> step.Value) & 1u);
                break;
            }
            case TAction::Test:
                context_.Session.ThrowUnlessReady();
                controller->SetUSBportTest(true);
                break;
            case TAction::Expect:
                context_.Session.ThrowUnlessReady();
                Expect(*controller, card, step, result);
                break;
            case TAction::Sleep:
                // The result can be dropped: a sleep cut short by a signal is caught by the test
                // for a pending signal after the switch.
                context_.Application.WaitUnlessSignalled(step.Value);
                break;
            case TAction::Wait: {
                // One read and one wait per poll interval: the resolution is the interval plus the
                // time of a read.
                for (;;) {
                    context_.Session.ThrowUnlessReady();
                    const std::uint32_t read = ReadWord(*controller, card);
                    result.Word = read;
                    const std::uint32_t differ = (read ^ step.Value) & step.Mask;
                    if (differ == 0) break;
                    const auto waited = std::chrono::steady_clock::now() - start;
                    const auto within = std::chrono::milliseconds(step.WithinMs);
                    // Tested after a read, so "within 0" still reads once, and a match on a late
                    // read passes.
                    if (waited >= within) {
                        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
                        throw TStepFailure(FormatStep(step) + " failed after " + std::to_string(ms) + " ms: read " +
                                               FormatWord(read) + ", " + LinesText(differ) +
                                               (differ & (differ - 1) ? " differ" : " differs"),
                                           true);
                    }
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(within - waited).count();
                    // No longer than the time left, so the last read comes at about the limit, and
                    // at least 1 ms, because a remainder such as 0.4 ms is cut to 0 and would make
                    // the loop spin.
                    const unsigned pause = static_cast<unsigned>(
                        std::max<long long>(1, std::min<long long>(options_.PollIntervalMs, left)));
                    // Leaves only the loop. The step then looks passed, but the pending signal
                    // ends the run below before it is reported.
                    if (!context_.Application.WaitUnlessSignalled(pause)) break;
                }
                break;
            }
            case TAction::LineTest: {
                context_.Session.ThrowUnlessReady();
                const TLineTestResult test = RunCardLineTest(*controller, card, static_cast<int>(step.Value));
                if (!test.Passed()) {
                    std::string message = FormatStep(step) + " failed:";
                    const char* separator = " ";
                    for (const TLineFailure& failure : test.Failures) {
                        message += separator + DescribeLineFailure(failure);
                        separator = ", ";
                    }
                    throw TStepFailure(message, true);
                }
                break;
            }
        }
    } catch (const TStepFailure& failure) {
        result.Passed = false;
        result.Message = failure.Message();
        stop = !(options_.KeepGoing && failure.Mismatch());
    } catch (const TCardNotReady& not_ready) {
        result.Passed = false;
        result.Message = not_ready.Message();
        stop = true;
    } catch (const TCardCallFailed& failed) {
        // A line test's call that did not do what it was asked.
        result.Passed = false;
        result.Message = failed.Message();
        stop = true;
    }
    result.Seconds = SecondsSince(start);
    if (report_.WantsText()) result.Text = FormatStep(step);
    // Failed checks count as well; TScriptRun::Run takes this number from the checked total to
    // tell how many were not reached.
    if (result.Check) ++checks_run_;
    // A signal during a wait has abandoned the session (closing its cards) or is pending; either
    // way the step did not finish and is not reported.
    if (const int signal_number = TConsoleApplication::PendingSignal(); signal_number != 0) {
        status_ = SignalStatus(signal_number);
        stopped_at_ = step.Line;
        return false;
    }
    report_.Step(result);
    // Results that cannot be written make the run worthless to whoever reads them: it stops.
    if (!report_.Good(context_.Errors)) {
        failed_ = true;
        // Kept apart from failed_ because the prompt goes on after a failed step but ends on this.
        write_failed_ = true;
        status_ = kFailed;
        stopped_at_ = step.Line;
        return false;
    }
    if (!result.Passed) {
        context_.Errors << "vantrel: " << name_ << ":" << step.Line << ": " << result.Message << '\n';
        failed_ = true;
        // Nothing sets this back to kDone, so with KeepGoing later passes do not turn the exit
        // status into success.
        status_ = kFailed;
        if (stop) {
            stopped_at_ = step.Line;
            return false;
        }
    }
    return true;
}

// Sets the state Run would have set, for a problem found between steps; kUsage marks it as trouble
// with the script rather than with a card.
void TScriptRunner::Stop(std::uint64_t line, const std::string& message) {
    context_.Errors << "vantrel: " << name_ << ":" << line << ": " << message << '\n';
    stopped_at_ = line;
    status_ = kUsage;
}

// Starts from the first line with a fresh TParseState, so each get and expect pair up as they did
// during the check. Reading and running alternate, so the steps before a problem have already
// acted on the cards when it is found.
int RunCheckedScript(TScriptInput& input, TScriptRunner& runner) {
    TLineReader reader(input);
    TParseState state;
    for (;;) {
        std::string_view line;
        const TLineReader::TResult result = reader.Next(line);
        if (result == TLineReader::TResult::End) return runner.Status();
        std::string problem;
        if (result == TLineReader::TResult::ReadError) {
            if (reader.Error() == EINTR) return SignalStatus(TConsoleApplication::PendingSignal());
            problem = std::string("cannot read the script again: ") + std::strerror(reader.Error());
        } else if (result == TLineReader::TResult::TooLong) {
            problem = "the script changed after it was checked: the line is too long";
        } else {
            try {
                std::optional<TScriptStep> step = ParseLine(line, state);
                if (!step) continue;
                step->Line = reader.Number();
                if (!runner.Run(*step)) return runner.Status();
                continue;
            } catch (const TLineError& error) {
                problem = "the script changed after it was checked: " + error.Message();
            }
        }
        runner.Stop(reader.Number(), problem);
        return kUsage;
    }
}

}  // namespace zoda::cli
