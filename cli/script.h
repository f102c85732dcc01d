#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"

namespace zoda::cli {

class TScriptReport;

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

// A temporary file in TMPDIR (else /tmp), already unlinked, open for reading and writing; -1 with
// `error` (errno) when none can be made.
int OpenUnlinkedTemporary(int& error);

// Where a script's bytes come from. Read returns the bytes read, 0 at the end; -1 with errno set
// on an error (EINTR included, which the reader gives back when a termination signal is pending).
class TScriptInput {
public:
    virtual ~TScriptInput() = default;
    virtual long Read(char* buffer, std::size_t size) = 0;
};

// A file descriptor as a script input, optionally copying every byte it reads to `copy_to`
// (the spool of a script from a pipe).
class TFileInput final : public TScriptInput {
public:
    // The most a copy holds: a script from a pipe is kept whole in a temporary file, and one that
    // never ends (`yes open |`) must not fill the disk.
    static constexpr std::uint64_t kMaxCopyBytes = 64u << 20;

    explicit TFileInput(int fd, int copy_to = -1) : fd_(fd), copy_to_(copy_to) {}
    long Read(char* buffer, std::size_t size) override;
    // The reason the copy failed (errno), 0 while it did not.
    int CopyError() const { return copy_error_; }
    // The input went on past kMaxCopyBytes (the read then failed with EFBIG).
    bool TooLongToCopy() const { return too_long_; }

private:
    int fd_;
    int copy_to_;
    int copy_error_ = 0;
    std::uint64_t copied_ = 0;
    bool too_long_ = false;
};

// Text in memory, failing with `error` once `fail_at` bytes were read (tests).
class TTextInput final : public TScriptInput {
public:
    explicit TTextInput(std::string_view text, std::size_t fail_at = std::string_view::npos, int error = 0)
        : text_(text), fail_at_(fail_at), error_(error) {}
    long Read(char* buffer, std::size_t size) override;

private:
    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t fail_at_;
    int error_;
};

// Splits an input into lines with a bounded buffer: a line longer than kMaxLineBytes is an error,
// never a growing allocation. Strips a UTF-8 byte order mark before the first line and the CR of
// a CR LF line end.
class TLineReader {
public:
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;

    enum class TResult { Line, End, TooLong, ReadError };

    // `lines_before`: lines already read elsewhere, so numbers go on from there.
    explicit TLineReader(TScriptInput& input, std::uint64_t lines_before = 0);
    // The next line (valid until the next call), its number in Number().
    TResult Next(std::string_view& line);
    std::uint64_t Number() const { return number_; }
    int Error() const { return error_; }

private:
    bool Fill();

    TScriptInput& input_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    bool at_end_ = false;
    bool first_ = true;
    std::uint64_t number_ = 0;
    int error_ = 0;
};

// The outcome of the check pass: the whole script read, every line understood.
struct TScriptCheck {
    enum class TProblem { None, Syntax, TooLong, Read, Signal };
    TProblem Problem = TProblem::None;
    std::uint64_t Line = 0;  // the line of a Syntax or TooLong problem
    std::string Message;     // Syntax: what is wrong; Read: the system's reason
    std::uint64_t Lines = 0;
    std::uint64_t Checks = 0;  // expects, waits and linetests
    bool Ok() const { return Problem == TProblem::None; }
};

// Reads every line and parses it, keeping nothing but counts: memory stays flat however long the
// script is. Line numbers go on from `lines_before`.
TScriptCheck CheckScript(TScriptInput& input, std::uint64_t lines_before = 0);

// The message of a failed check, for the tool's error line (without "vantrel: ").
std::string DescribeCheckProblem(const TScriptCheck& check, const std::string& name);

struct TScriptOptions {
    bool KeepGoing = false;   // a failed check does not stop the script
    unsigned PollIntervalMs = 1;
};

// Runs steps on the session's one controller, which starts in user mode on card 1. Failures name
// the script and the line on the error stream; every step goes to the report.
class TScriptRunner {
public:
    TScriptRunner(TCommandContext& context, TScriptReport& report, std::string name, TScriptOptions options);

    // Runs one step. False when the script must stop here (a failure, or a signal); Status()
    // says how it ends.
    bool Run(const TScriptStep& step);
    // kDone, kFailed once a step failed, the signal's status after a signal.
    int Status() const { return status_; }
    bool AnyFailed() const { return failed_; }
    const std::string& Name() const { return name_; }
    // The card currently selected, for a prompt.
    int CurrentCard() const;
    // Checks that ran, and the line of the step that stopped the script (0 while none did).
    std::uint64_t ChecksRun() const { return checks_run_; }
    std::uint64_t StoppedAt() const { return stopped_at_; }
    // Ends the script at `line` with a usage error: the error line, status kUsage.
    void Stop(std::uint64_t line, const std::string& message);
    // A result could not be written (said on the error stream).
    bool WriteFailed() const { return write_failed_; }
    // The session's error stream.
    std::ostream& Errors() { return context_.Errors; }

private:
    TCommandContext& context_;
    TScriptReport& report_;
    std::string name_;
    TScriptOptions options_;
    int status_ = 0;
    bool failed_ = false;
    bool write_failed_ = false;
    std::uint64_t checks_run_ = 0;
    std::uint64_t stopped_at_ = 0;
};

// Reads `input` again and runs each line as it is read (after CheckScript passed on the same
// text). A line that no longer reads as it did (the file changed) stops with kUsage.
int RunCheckedScript(TScriptInput& input, TScriptRunner& runner);

}  // namespace zoda::cli
