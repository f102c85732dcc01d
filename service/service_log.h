#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

namespace zoda::service {

// The service's log: whole lines, handed on without ever making the caller wait. A reader of
// the log that stops reading (a full pipe, a stopped terminal, a stuck journal) would otherwise
// stop the one thread that answers every client.
//
// Written to a descriptor (the tool's standard error), lines wait in a buffer of kBufferLimit
// bytes while the descriptor takes nothing; a line that does not fit is dropped and counted,
// and once the buffer has drained the count is said in a line of its own before the next one.
// Written to another stream (the tests' string streams), lines go straight on.
class TServiceLog : public std::ostream {
public:
    static constexpr std::size_t kBufferLimit = 64 * 1024;

    // Lines to `target`; when `target` is the process's std::cerr, to descriptor 2 directly.
    explicit TServiceLog(std::ostream& target);
    // Lines to the descriptor `fd`, which stays open (not owned).
    explicit TServiceLog(int fd);
    ~TServiceLog() override;
    TServiceLog(const TServiceLog&) = delete;
    TServiceLog& operator=(const TServiceLog&) = delete;

    // Whether lines wait for the descriptor: the poll loop then comes back soon to retry.
    bool Waiting() const { return buffer_.Waiting(); }
    // The lines dropped and not yet said.
    std::size_t Dropped() const { return buffer_.Dropped(); }

private:
    class TLineBuffer : public std::streambuf {
    public:
        TLineBuffer(std::ostream* target, int fd);
        ~TLineBuffer() override;
        TLineBuffer(const TLineBuffer&) = delete;
        TLineBuffer& operator=(const TLineBuffer&) = delete;
        bool Waiting() const { return !pending_.empty(); }
        std::size_t Dropped() const { return dropped_; }
        // Hands on what the descriptor takes now.
        void Drain();

    protected:
        int_type overflow(int_type ch) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int sync() override;

    private:
        void EndLine();
        void Queue(const std::string& line);
        // How much of `size` bytes at `data` the descriptor took without waiting; -1: it is gone.
        long WriteSome(const char* data, std::size_t size) const;

        std::ostream* target_;  // nullptr: the descriptor
        int fd_ = -1;           // the descriptor written, or a non-blocking reopening of it
        bool own_fd_ = false;
        bool socket_ = false;
        bool gone_ = false;     // the descriptor failed for good: lines are dropped unsaid
        std::string line_;
        std::string pending_;
        std::size_t dropped_ = 0;
    };

    TLineBuffer buffer_;
};

}  // namespace zoda::service
