/*
 * Collects characters into a line and, at each newline, either passes the line to another stream
 * or appends it to a pending buffer that is written to a descriptor as far as it accepts bytes at
 * that moment. What is left over waits for the next line, flush or destruction. Dropped lines and
 * a failed descriptor stay inside the buffer, so they never put the stream into an error state.
 */
#include "service/service_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <iostream>

namespace zoda::service {

namespace {

std::ostream* StreamUnlessStandardError(std::ostream& target) {
    return target.rdbuf() == std::cerr.rdbuf() ? nullptr : &target;
}

}  // namespace

// The base starts without a buffer because buffer_ is constructed after it; installing the buffer
// in the body also clears the bad state a null buffer sets.
TServiceLog::TServiceLog(std::ostream& target)
    : std::ostream(nullptr), buffer_(StreamUnlessStandardError(target), STDERR_FILENO) {
    rdbuf(&buffer_);
}

TServiceLog::TServiceLog(int fd) : std::ostream(nullptr), buffer_(nullptr, fd) { rdbuf(&buffer_); }

TServiceLog::~TServiceLog() { flush(); }

TServiceLog::TLineBuffer::TLineBuffer(std::ostream* target, int fd) : target_(target), fd_(fd) {
    if (target_ != nullptr) return;
    struct stat status {};
    // A descriptor that cannot even be examined, such as a closed one, makes the log discard its
    // lines from the start.
    if (fstat(fd, &status) != 0) {
        gone_ = true;
        return;
    }
    socket_ = S_ISSOCK(status.st_mode);
    // A pipe or a terminal is opened again, non-blocking, through /proc: setting O_NONBLOCK on
    // the inherited descriptor itself would change it for every other process that shares it
    // (the shell's terminal). A socket is sent to with MSG_DONTWAIT; a file never holds a write up.
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        const int reopened = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_APPEND);
        if (reopened >= 0) {
            fd_ = reopened;
            own_fd_ = true;
        }
    }
}

TServiceLog::TLineBuffer::~TLineBuffer() {
    // A last line without a newline is still handed on; flushing alone leaves it in line_.
    if (!line_.empty()) EndLine();
    Drain();
    if (own_fd_) ::close(fd_);
}

TServiceLog::TLineBuffer::int_type TServiceLog::TLineBuffer::overflow(int_type ch) {
    // End-of-file carries no character, and returning it unchanged would signal failure to the
    // stream.
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    line_.push_back(c);
    if (c == '\n') EndLine();
    return ch;
}

std::streamsize TServiceLog::TLineBuffer::xsputn(const char* text, std::streamsize count) {
    for (std::streamsize i = 0; i < count; ++i) overflow(traits_type::to_int_type(text[i]));
    return count;
}

int TServiceLog::TLineBuffer::sync() {
    if (target_ != nullptr) {
        target_->flush();
        return 0;
    }
    Drain();
    return 0;
}

void TServiceLog::TLineBuffer::EndLine() {
    if (target_ != nullptr) {
        *target_ << line_;
    } else {
        Queue(line_);
    }
    line_.clear();
}

void TServiceLog::TLineBuffer::Queue(const std::string& line) {
    if (gone_) return;
    // Reached when a single line larger than the whole limit was dropped while nothing was
    // pending.
    if (dropped_ > 0 && pending_.empty()) Drain();  // says the count first, if it can
    // After one drop every later line is dropped too until the count is out, so the notice stands
    // exactly where the gap is. With 65500 bytes pending, a 40-byte line exceeds 65536 and starts
    // such a gap.
    if (dropped_ > 0 || pending_.size() + line.size() > kBufferLimit) {
        ++dropped_;
        return;
    }
    pending_ += line;
    Drain();
}

void TServiceLog::TLineBuffer::Drain() {
    if (target_ != nullptr || gone_) return;
    for (;;) {
        if (pending_.empty()) {
            if (dropped_ == 0) return;
            // The notice goes through pending_ like any line, so a partly written one is continued
            // later.
            pending_ = "vantrel: " + std::to_string(dropped_) + (dropped_ == 1 ? " log line" : " log lines") +
                       " dropped: the log was not read\n";
            dropped_ = 0;
        }
        const long taken = WriteSome(pending_.data(), pending_.size());
        if (taken < 0) {
            gone_ = true;
            pending_.clear();
            return;
        }
        pending_.erase(0, static_cast<std::size_t>(taken));
        // A short write means no more is taken now; looping here would spin.
        if (!pending_.empty()) return;
    }
}

long TServiceLog::TLineBuffer::WriteSome(const char* data, std::size_t size) const {
    for (;;) {
        ssize_t written = 0;
        if (socket_) {
            written = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else if (own_fd_) {
            written = ::write(fd_, data, size);
        } else {
            // Not reopened (no /proc): a write of at most PIPE_BUF bytes to a descriptor that
            // polls writable does not wait.
            pollfd writable{fd_, POLLOUT, 0};
            if (::poll(&writable, 1, 0) != 1 || (writable.revents & POLLOUT) == 0) {
                if ((writable.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -1;
                return 0;
            }
            // Regular files come this way too. With a PIPE_BUF of 4096, a 5000-byte line leaves
            // 904 bytes for the next Drain.
            written = ::write(fd_, data, std::min<std::size_t>(size, PIPE_BUF));
        }
        if (written >= 0) return static_cast<long>(written);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

}  // namespace zoda::service
