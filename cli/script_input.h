#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reading a script: its bytes from a file, a pipe or memory, split into bounded lines, and the
// check pass that reads it whole before anything runs.
namespace zoda::cli {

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
// (the private copy a script runs from).
class TFileInput final : public TScriptInput {
public:
    // The most a copy of a pipe holds: a script from a pipe is kept whole in a temporary file, and
    // one that never ends (`yes open |`) must not fill the disk. A file may hold this much more
    // than it had when it was opened (`copy_limit`), so one that is written to without end while
    // it is read is refused too.
    static constexpr std::uint64_t kMaxCopyBytes = 64u << 20;

    explicit TFileInput(int fd, int copy_to = -1, std::uint64_t copy_limit = kMaxCopyBytes)
        : fd_(fd), copy_to_(copy_to), copy_limit_(copy_limit) {}
    long Read(char* buffer, std::size_t size) override;
    // The reason the copy failed (errno), 0 while it did not.
    int CopyError() const { return copy_error_; }
    // The input went on past the copy's limit (the read then failed with EFBIG).
    bool TooLongToCopy() const { return too_long_; }

private:
    int fd_;
    int copy_to_;
    std::uint64_t copy_limit_;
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

}  // namespace zoda::cli
