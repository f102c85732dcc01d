// The service under clients that hold on: connections that trickle and never finish a request,
// peers that retry for ever where they are refused, and a log nobody reads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drivers/modbus_map.h"
#include "service/service_log.h"
#include "tests/service/service_fixture.h"

namespace zoda::testing {
namespace {

namespace map = zoda::modbus_map;
using service::TServiceLog;
using service::TServiceOptions;

// Whether the server has closed the connection already, without waiting for it to.
bool ClosedNow(const TRawClient& client) {
    pollfd fd{client.Fd(), POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0) return false;
    std::uint8_t byte = 0;
    return ::recv(client.Fd(), &byte, 1, MSG_DONTWAIT) <= 0;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// ---- client slots ----------------------------------------------------------------------------

struct TCrowd {
    const char* Name;
    int MaxClients;
    // How long the trickling clients have gone without a whole request when the new one comes.
    std::chrono::milliseconds Idle;
    bool NewClientServed;
    const char* Logged;
};

class ServiceCrowd : public ::testing::TestWithParam<TCrowd> {};

// A busy client connects first, then tricklers take every other slot, sending the first bytes
// of a request one at a time and never the rest. A new client takes the slot of the trickler
// that has waited longest once that has gone long enough without a request, and never the
// busy client's; before then every client is as fresh as the other and the new one is refused.
TEST_P(ServiceCrowd, NewClientTakesTheLongestIdleSlot) {
    const TCrowd& crowd = GetParam();
    TServiceOptions options;  // the default idle timeout, which is far longer than the test
    options.MaxClients = crowd.MaxClients;
    TServedCards served(options);
    auto busy = served.Client(1);
    ASSERT_TRUE(busy);
    std::uint16_t value = 0;
    ASSERT_EQ(modbus_read_registers(busy.get(), 0, 1, &value), 1);
    std::vector<std::unique_ptr<TRawClient>> tricklers;
    for (int i = 1; i < crowd.MaxClients; ++i) {
        tricklers.push_back(std::make_unique<TRawClient>(served.Port()));
        ASSERT_TRUE(tricklers.back()->Connected());
    }
    // The first six bytes of a request, one every 200 ms, and never the rest.
    const std::vector<std::uint8_t> request = Frame(9, 1, {0x04, 0, 2, 0, 1});
    const auto until = std::chrono::steady_clock::now() + crowd.Idle;
    for (std::size_t byte = 0; std::chrono::steady_clock::now() < until; ++byte) {
        if (byte < 6) {
            for (auto& trickler : tricklers) trickler->Send({request[byte]});
        }
        ASSERT_EQ(modbus_read_registers(busy.get(), 0, 1, &value), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    auto newcomer = served.Client(1);
    ASSERT_TRUE(newcomer);
    EXPECT_EQ(modbus_read_registers(newcomer.get(), 0, 1, &value) == 1, crowd.NewClientServed);
    EXPECT_EQ(modbus_read_registers(busy.get(), 0, 1, &value), 1) << "the busy client lost its slot";
    if (crowd.NewClientServed) {
        EXPECT_TRUE(tricklers.front()->ClosedByServer()) << "the longest-idle trickler kept its slot";
        for (std::size_t i = 1; i < tricklers.size(); ++i) EXPECT_FALSE(ClosedNow(*tricklers[i])) << i;
    }
    const std::string log = served.Stop();
    EXPECT_EQ(Occurrences(log, crowd.Logged), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Slots, ServiceCrowd,
    ::testing::Values(TCrowd{"TricklersInEverySlot", 32, std::chrono::milliseconds(1300), true,
                             "its slot given to a new client (--max-clients)"},
                      TCrowd{"EveryClientFresh", 4, std::chrono::milliseconds(0), false,
                             "4 clients already, none without a request for 1000 ms (--max-clients)"}),
    [](const ::testing::TestParamInfo<TCrowd>& info) { return info.param.Name; });

// The server's end of `client`'s connection, found among this process's descriptors (the server
// runs on a thread of the test); -1 when there is none.
int ServerEndOf(const TRawClient& client) {
    sockaddr_storage local{};
    socklen_t local_length = sizeof local;
    if (getsockname(client.Fd(), reinterpret_cast<sockaddr*>(&local), &local_length) != 0) return -1;
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_storage peer{};
        socklen_t peer_length = sizeof peer;
        if (fd == client.Fd() || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) continue;
        if (peer_length == local_length && std::memcmp(&peer, &local, local_length) == 0) return fd;
    }
    return -1;
}

// A peer that vanishes while an answer to it is unacknowledged gives its slot up after the idle
// timeout, not after the system's retransmissions of about 15 minutes.
TEST(ServiceClients, UnacknowledgedDataIsGivenUpAfterTheIdleTimeout) {
    struct TCase {
        unsigned IdleTimeoutMs;
        unsigned UserTimeoutMs;  // 0: the system's own
    };
    for (const TCase& tried : {TCase{2500, 2500}, TCase{TServiceOptions{}.IdleTimeoutMs, 60'000}, TCase{0, 0}}) {
        TServiceOptions options;
        options.IdleTimeoutMs = tried.IdleTimeoutMs;
        TServedCards served(options);
        TRawClient client(served.Port());
        ASSERT_TRUE(client.Connected());
        client.Send(Frame(1, 1, {0x04, 0, 2, 0, 1}));
        ASSERT_TRUE(client.Answer());  // accepted and set up by now
        const int server_end = ServerEndOf(client);
        ASSERT_GE(server_end, 0);
        unsigned user_timeout = 1;
        socklen_t length = sizeof user_timeout;
        ASSERT_EQ(getsockopt(server_end, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, &length), 0);
        EXPECT_EQ(user_timeout, tried.UserTimeoutMs) << tried.IdleTimeoutMs;
    }
}

// ---- the log ---------------------------------------------------------------------------------

TEST(ServiceRefusals, TheSameRefusalIsLoggedOnceAndCounted) {
    TServiceOptions options;
    options.Allow.push_back(*service::ParseNetwork("10.0.0.0/8"));
    TServedCards served(options);
    for (int i = 0; i < 20; ++i) {
        TRawClient refused(served.Port());
        ASSERT_TRUE(refused.ClosedByServer()) << i;
    }
    const std::string log = served.Stop();
    EXPECT_EQ(Occurrences(log, "not in --allow"), 2u) << log;  // the first, and the count at the end
    EXPECT_NE(log.find("refused 127.0.0.1: not in --allow: 19 times more"), std::string::npos) << log;
}

// A descriptor the test reads only when it chooses: a pipe, or a socket as the journal gives.
struct TLogReader {
    const char* Name;
    bool Socket;
};

class ServiceLogUnread : public ::testing::TestWithParam<TLogReader> {
protected:
    void SetUp() override {
        int ends[2] = {-1, -1};
        ASSERT_EQ(GetParam().Socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : ::pipe2(ends, O_CLOEXEC),
                  0);
        read_ = ends[0];
        write_ = ends[1];
    }
    void TearDown() override {
        ::close(read_);
        ::close(write_);
    }
    // What the reader can take now.
    std::string ReadAvailable() const {
        std::string text;
        char chunk[4096];
        for (;;) {
            pollfd fd{read_, POLLIN, 0};
            if (::poll(&fd, 1, 0) != 1) return text;
            const ssize_t got = ::read(read_, chunk, sizeof chunk);
            if (got <= 0) return text;
            text.append(chunk, static_cast<std::size_t>(got));
        }
    }
    int read_ = -1;
    int write_ = -1;
};

// Far more lines than the pipe and the buffer hold are written while nobody reads: none of
// them waits, the ones kept come out whole and in order, and the count of the dropped ones
// comes out before the first line after them.
TEST_P(ServiceLogUnread, LinesBeyondTheBufferAreDroppedAndCounted) {
    constexpr int kLines = 20'000;
    TServiceLog log(write_);
    for (int i = 0; i < kLines; ++i) log << "vantrel: line " << i << " of a log that nobody reads for now\n" << std::flush;
    EXPECT_GT(log.Dropped(), 0u);
    std::string read;
    for (int round = 0; round < 10'000 && (log.Waiting() || log.Dropped() > 0); ++round) {
        read += ReadAvailable();
        log.flush();
    }
    log << "vantrel: the next line\n" << std::flush;
    read += ReadAvailable();

    std::istringstream lines(read);
    std::string line;
    int next = 0;
    while (std::getline(lines, line) && line.rfind("vantrel: line ", 0) == 0) {
        EXPECT_EQ(line, "vantrel: line " + std::to_string(next) + " of a log that nobody reads for now");
        ++next;
    }
    EXPECT_GT(next, 0);
    EXPECT_EQ(line, "vantrel: " + std::to_string(kLines - next) + " log lines dropped: the log was not read");
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "vantrel: the next line");
    EXPECT_FALSE(std::getline(lines, line)) << line;
}

INSTANTIATE_TEST_SUITE_P(Readers, ServiceLogUnread,
                         ::testing::Values(TLogReader{"Pipe", false}, TLogReader{"Socket", true}),
                         [](const ::testing::TestParamInfo<TLogReader>& info) { return info.param.Name; });

TEST(ServiceLog, AnotherStreamGetsEveryLine) {
    std::ostringstream target;
    {
        TServiceLog log(target);
        for (int i = 0; i < 10'000; ++i) log << "vantrel: line " << i << '\n';
        log << "vantrel: unfinished";
    }
    EXPECT_EQ(Occurrences(target.str(), "\n"), 10'000u);
    EXPECT_NE(target.str().find("vantrel: line 9999\n"), std::string::npos);
}

}  // namespace
}  // namespace zoda::testing
