/*
 * Turns a script's bytes into bounded lines and parses the whole script before a step of it runs.
 * A TScriptInput supplies the bytes, TLineReader gathers them in one buffer of fixed size and
 * gives out views into it, and CheckScript passes those lines through ParseLine with a single
 * TParseState, counting as it goes. Read failures travel up as -1 with errno, through Fill into
 * the reader's error_, where EINTR stands for a termination signal. While a file input reads, it
 * can also write the same bytes to a second descriptor.
 */
#include "cli/script_input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "cli/script_syntax.h"
#include "platform/console/console_application.h"
#include "platform/end_signals.h"

namespace zoda::cli {

int OpenUnlinkedTemporary(int& error) {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkstemp overwrites the six X's in place, so the name has to
    // be a writable string.
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/vantrel-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // The open descriptor keeps the data alive without a name, so nothing is left behind however
    // the process ends.
    unlink(name.c_str());
    return fd;
}

// Whether a termination signal came, before the read or while it waits for input: a signal that
// came before a read of a pipe began would not interrupt it, so the read waits for the input
// and the signals' descriptor together.
namespace {

// The poll has no time limit and is repeated after EINTR. Only the signals' entry is looked at, so
// a signal wins when input is ready as well.
bool SignalBeforeInput(int fd) {
    const int ended = TEndSignals::Descriptor();
    if (ended < 0) return false;
    pollfd waits[2] = {{fd, POLLIN, 0}, {ended, POLLIN, 0}};
    while (poll(waits, 2, -1) < 0) {
        if (errno != EINTR) return false;  // the read says what is wrong
    }
    return (waits[1].revents & POLLIN) != 0;
}

}  // namespace

long TFileInput::Read(char* buffer, std::size_t size) {
    if (SignalBeforeInput(fd_)) {
        errno = EINTR;
        return -1;
    }
    const ssize_t got = ::read(fd_, buffer, size);
    // End of input and errors pass through untouched. After a failed copy the input is still read
    // but no longer copied, and the caller learns of it from CopyError().
    if (got <= 0 || copy_to_ < 0 || copy_error_ != 0) return got;
    copied_ += static_cast<std::uint64_t>(got);
    // The limit is tested before the write, so the copy never holds more than copy_limit_ bytes;
    // exactly that many are still accepted.
    if (copied_ > copy_limit_) {
        too_long_ = true;
        errno = EFBIG;
        return -1;
    }
    // A write may take only part of the bytes: with 100 read and 60 written, the next round writes
    // the 40 from offset 60.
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
    if (at_ >= fail_at_) {
        errno = error_;
        return -1;
    }
    std::size_t n = std::min(size, text_.size() - at_);
    // Cuts the read short at the failure point, so the bytes before it are delivered first and the
    // next call fails.
    if (fail_at_ != std::string_view::npos) n = std::min(n, fail_at_ - at_);
    std::memcpy(buffer, text_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
}

TLineReader::TLineReader(TScriptInput& input, std::uint64_t lines_before)
    : input_(input), buffer_(kMaxLineBytes + 64 * 1024), first_(lines_before == 0), number_(lines_before) {}

// Moves the unread bytes to the front, then reads once behind them. Views given out earlier are
// overwritten by this, and offsets into the buffer shift by the old begin_.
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
        // An interrupted read is repeated unless a termination signal is pending; only then does
        // EINTR reach the caller.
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
            // At most kMaxLineBytes unread bytes get past this test, so Fill has at least 64 KiB
            // of room. Without it a full buffer would ask for 0 bytes and take the answer for the
            // end of input.
            if (end_ - begin_ > kMaxLineBytes) {
                ++number_;
                return TResult::TooLong;
            }
            scanned = end_;
            const std::size_t offset = begin_;
            if (!Fill()) return TResult::ReadError;
            // Fill moved the data down by the old begin_, so the position moves too; bytes already
            // searched are not searched again.
            scanned -= offset;
            continue;
        }
        if (!newline && begin_ == end_) return TResult::End;
        std::size_t length = stop - begin_;
        // The limit counts the line as read, with its byte order mark and CR. The line is not
        // consumed, so a caller has to stop here.
        if (length > kMaxLineBytes) {
            ++number_;
            return TResult::TooLong;
        }
        line = std::string_view(data + begin_, length);
        // A last line without a newline is still given out; it leaves begin_ equal to end_, and
        // the next call returns End.
        begin_ = newline ? stop + 1 : end_;
        ++number_;
        if (first_) {
            first_ = false;
            if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        }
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
        // Set before parsing, so blank lines and a line that fails to parse are included.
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

std::string DescribeCheckProblem(const TScriptCheck& check, const std::string& name) {
    switch (check.Problem) {
        case TScriptCheck::TProblem::Read:
            return "cannot read the script " + name + ": " + check.Message;
        case TScriptCheck::TProblem::Syntax:
        case TScriptCheck::TProblem::TooLong:
            return name + ":" + std::to_string(check.Line) + ": " + check.Message;
        // A signal yields an empty text, since it is no fault of the script.
        default:
            return {};
    }
}


}  // namespace zoda::cli
