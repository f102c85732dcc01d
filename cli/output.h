#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace zoda::cli {

// Standard output of the tool: a buffered stream buffer over a file descriptor that keeps the
// system's reason when a write fails (a full disk, a reader that went away), which the
// standard streams forget.
class TFdOutputBuffer final : public std::streambuf {
public:
    explicit TFdOutputBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
    ~TFdOutputBuffer() override { Flush(); }
    TFdOutputBuffer(const TFdOutputBuffer&) = delete;
    TFdOutputBuffer& operator=(const TFdOutputBuffer&) = delete;

    // errno of the first write that failed, 0 while none did.
    int Error() const { return error_; }

protected:
    int_type overflow(int_type c) override;
    int sync() override { return Flush() ? 0 : -1; }

private:
    bool Flush();

    int fd_;
    int error_ = 0;
    char buffer_[4096];
};

// errno of the failed write behind `out` when it is known (a TFdOutputBuffer), else 0.
int WriteErrno(const std::ostream& out);
// "write error: No space left on device", as the tool reports a failed write of its results.
std::string WriteErrorText(const std::ostream& out);

// Flushes `out`; true when everything written to it so far has gone out.
bool FlushedWell(std::ostream& out);

// The one place that says a failed write of results: once `out` has failed, writes
// "vantrel: " and WriteErrorText(out) on `errors` the first time it is asked for that stream and
// nothing later, so a script that stopped on it and the host that checks the output at the end
// do not both say it. True when `out` has failed.
bool SayWriteError(std::ostream& out, std::ostream& errors);

}  // namespace zoda::cli
