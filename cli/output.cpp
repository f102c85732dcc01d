/*
 * Collects output in a fixed buffer and writes it to the descriptor when the buffer fills, is
 * flushed or is destroyed. Partial writes are continued and interrupted ones repeated. The first
 * error is kept and stops later writes, and the helpers read it back through the stream to report
 * the failure.
 */
#include "cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zoda::cli {

bool TFdOutputBuffer::Flush() {
    const char* at = pbase();
    while (at < pptr() && error_ == 0) {
        const ssize_t n = write(fd_, at, static_cast<std::size_t>(pptr() - at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error_ = errno;
        // A write that takes nothing without an error counts as EIO; otherwise the loop would
        // never end.
        if (n <= 0 && error_ == 0) error_ = EIO;
        if (n > 0) at += n;
    }
    // What could not be written is dropped: the stream has failed and says so.
    setp(buffer_, buffer_ + sizeof buffer_);
    return error_ == 0;
}

TFdOutputBuffer::int_type TFdOutputBuffer::overflow(int_type c) {
    if (!Flush()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        // There is room for the character, because a successful Flush has just emptied the buffer.
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int WriteErrno(const std::ostream& out) {
    const auto* buffer = dynamic_cast<const TFdOutputBuffer*>(out.rdbuf());
    return buffer != nullptr ? buffer->Error() : 0;
}

std::string WriteErrorText(const std::ostream& out) {
    const int error = WriteErrno(out);
    return std::string("write error: ") + (error != 0 ? std::strerror(error) : "the output failed");
}

bool FlushedWell(std::ostream& out) {
    out.flush();
    return static_cast<bool>(out);
}

bool SayWriteError(std::ostream& out, std::ostream& errors) {
    if (out) return false;
    // Kept with the stream itself, which whoever writes to it shares.
    static const int said_index = std::ios_base::xalloc();
    long& said = out.iword(said_index);
    if (said == 0) {
        said = 1;
        errors << "vantrel: " << WriteErrorText(out) << '\n';
    }
    return true;
}

}  // namespace zoda::cli
