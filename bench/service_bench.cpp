// The network service against a bare libmodbus server, with the same libmodbus client in the
// same run: requests per second and the 99th-percentile latency of register reads (function 3,
// two registers) and writes (function 16, two registers) on 127.0.0.1, rounds of both servers
// alternating so that both meet the same machine state; then the service's resident memory
// over a million requests. Not a test: it prints figures and asserts nothing.
//   build/bench/zoda_service_bench [requests per round (20000)] [rounds (6)] [memory requests (1000000)]
#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controller/vantrel.h"
#include "drivers/simulated_cards.h"
#include "service/modbus_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Scans the kernel's status text for the line that starts with "VmRSS:". The offset 6 is the
// length of that label; strtol skips the blanks after it and stops at the unit, so the figure is
// in KiB. Without such a line, or if the file can't be opened, the result is -1.
long RssKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// The yardstick: libmodbus's own server loop, one client, answering from a static map.
class TBareServer {
public:
    // Socket, port and map are all set up before the thread starts, so Serve() finds them
    // complete. As the socket already listens by then, a client may connect before the thread
    // reaches its accept; the connection waits in the backlog.
    TBareServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        // The address was bound with port 0, which lets the kernel pick a free port; getsockname
        // reads back which one it was.
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Three holding registers, addresses 0 to 2, are just enough here: the rounds use 0 and 1,
        // and Connect() writes 2.
        map_ = modbus_mapping_new(32, 32, 3, 3);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TBareServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        // The shutdown above makes a blocked accept fail, which ends Serve(). A thread still
        // serving a client gets there once that client has closed its connection, so clients must
        // be closed before this object is destroyed. The map is freed after the join because
        // replies use it.
        thread_.join();
        modbus_mapping_free(map_);
    }
    int Port() const { return port_; }

private:
    void Serve() {
        modbus_t* context = modbus_new_tcp("127.0.0.1", port_);
        std::uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
        for (;;) {
            // The accept call takes a pointer to the descriptor, so it gets a copy and the member
            // stays untouched by this thread.
            int listener = listener_;
            const int client = modbus_tcp_accept(context, &listener);
            if (client < 0) break;
            const int on = 1;
            // Small replies leave at once instead of waiting to be merged with later data, which
            // would show up as latency. Connect() sets the same on the client's side.
            setsockopt(client, IPPROTO_TCP, 1 /* TCP_NODELAY */, &on, sizeof on);
            for (;;) {
                const int length = modbus_receive(context, request);
                if (length < 0) break;
                // A length of 0 means a request to be ignored: it gets no reply and the connection
                // stays open. A negative length, as when the client closes, ends this client and
                // leads back to accept.
                if (length > 0 && modbus_reply(context, request, length, map_) < 0) break;
            }
            ::close(client);
        }
        modbus_free(context);
    }
    int listener_ = -1;
    int port_ = 0;
    modbus_mapping_t* map_ = nullptr;
    std::thread thread_;
};

// The service on eight simulated cards, card 1 set to output for the writes.
class TServed {
public:
    // The port is read after Start(), since port 0 in the listen address leaves the choice to the
    // system, and before the thread runs the server.
    TServed() : controller_(nullptr, cards_.Driver()) {
        zoda::service::TServiceOptions options;
        options.Listen.push_back(*zoda::service::ParseListenAddress("127.0.0.1:0"));
        options.CatchSignals = false;
        options.Quiet = true;
        server_ = std::make_unique<zoda::service::TModbusServer>(controller_, options, log_);
        server_->Start();
        port_ = ntohs(reinterpret_cast<const sockaddr_in&>(server_->Listening().front().Address).sin_port);
        thread_ = std::thread([this] { server_->Run(); });
    }
    ~TServed() {
        // Stop() must come before the join, which waits for Run() to return.
        server_->Stop();
        thread_.join();
    }
    int Port() const { return port_; }

private:
    // The order of the members matters: the controller is built on the cards' driver, and the
    // server is given the controller and the log. Destruction runs in reverse, so the server goes
    // before what it was given.
    zoda::TSimulatedCards cards_;
    zoda::TVantrel controller_;
    std::ostringstream log_;
    std::unique_ptr<zoda::service::TModbusServer> server_;
    std::thread thread_;
    int port_ = 0;
};

// Returns a connected client that the caller must close and free. A failure ends the program, as
// no figure would mean anything without both connections.
modbus_t* Connect(int port) {
    modbus_t* client = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(client, 1);
    if (modbus_connect(client) != 0) {
        std::fprintf(stderr, "cannot connect to port %d\n", port);
        std::exit(1);
    }
    const int on = 1;
    setsockopt(modbus_get_socket(client), IPPROTO_TCP, 1 /* TCP_NODELAY */, &on, sizeof on);
    if (modbus_write_register(client, 2, 1) != 1) {  // output; a plain register on the bare map
        std::fprintf(stderr, "the direction write failed\n");
        std::exit(1);
    }
    return client;
}

// Seconds adds up the wall time of whole rounds, not the single latencies, so the rate includes
// the loop's own small cost.
struct TSamples {
    std::vector<double> Micros;
    double Seconds = 0;
    void Add(const TSamples& more) {
        Micros.insert(Micros.end(), more.Micros.begin(), more.Micros.end());
        Seconds += more.Seconds;
    }
    double PerSecond() const { return static_cast<double>(Micros.size()) / Seconds; }
    // Sorts the samples in place and needs at least one. With the default 6 rounds of 20000
    // requests there are 120000 samples, and index 118800 is taken.
    double P99() {
        std::sort(Micros.begin(), Micros.end());
        return Micros[static_cast<std::size_t>(static_cast<double>(Micros.size()) * 0.99)];
    }
};

// Sends one request at a time and waits for its answer, so the rate follows from the latency and
// not from parallel load.
TSamples Round(modbus_t* client, int requests, bool writes) {
    TSamples samples;
    // Reserved up front so that no reallocation falls into the timed loop.
    samples.Micros.reserve(static_cast<std::size_t>(requests));
    std::uint16_t registers[2] = {0, 0};
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        const auto before = Clock::now();
        int done;
        if (writes) {
            // The value changes with each request and wraps to 0 at i = 65536.
            registers[0] = static_cast<std::uint16_t>(i);
            done = modbus_write_registers(client, 0, 2, registers);
        } else {
            done = modbus_read_registers(client, 0, 2, registers);
        }
        // Both calls return the number of registers handled, so anything but 2 is a failure.
        if (done != 2) {
            std::fprintf(stderr, "request failed: %s\n", modbus_strerror(errno));
            std::exit(1);
        }
        samples.Micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    }
    samples.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 6;
    const long memory_requests = argc > 3 ? std::atol(argv[3]) : 1000000;

    TServed served;
    TBareServer bare;
    modbus_t* ours = Connect(served.Port());
    modbus_t* theirs = Connect(bare.Port());
    // Warm-up of both, then the rounds, alternating.
    Round(ours, requests / 4, false);
    Round(theirs, requests / 4, false);
    TSamples results[2][2];  // [server][writes]
    for (int round = 0; round < rounds; ++round) {
        for (int writes = 0; writes < 2; ++writes) {
            // Round 0 starts with the service, round 1 with the bare server, so neither keeps the
            // advantage of going first. The same flag picks the client and the row of results,
            // which keeps the two matched.
            const bool ours_first = round % 2 == 0;
            results[ours_first ? 0 : 1][writes].Add(Round(ours_first ? ours : theirs, requests, writes != 0));
            results[ours_first ? 1 : 0][writes].Add(Round(ours_first ? theirs : ours, requests, writes != 0));
        }
    }
    std::printf("%-28s %14s %12s\n", "", "requests/s", "p99 (us)");
    const char* kinds[2] = {"reads (fc 3, 2 registers)", "writes (fc 16, 2 registers)"};
    for (int writes = 0; writes < 2; ++writes) {
        TSamples& our = results[0][writes];
        TSamples& bare_result = results[1][writes];
        const double our_rate = our.PerSecond(), bare_rate = bare_result.PerSecond();
        const double our_p99 = our.P99(), bare_p99 = bare_result.P99();
        std::printf("%s\n", kinds[writes]);
        std::printf("  %-26s %14.0f %12.1f\n", "vantrel serve", our_rate, our_p99);
        std::printf("  %-26s %14.0f %12.1f\n", "bare libmodbus server", bare_rate, bare_p99);
        // A rate ratio above 1 favours the service; for the latency, a ratio below 1 does.
        std::printf("  %-26s %13.2fx %11.2fx\n", "ratio (ours / bare)", our_rate / bare_rate, our_p99 / bare_p99);
    }

    // Memory over a million requests: the whole process's resident set, client included.
    const long rss_start = RssKib();
    // The middle reading separates growth while buffers fill from growth that goes on: with a
    // million requests it is taken at i = 100000. It starts as the first reading in case the loop
    // doesn't run.
    long rss_tenth = rss_start;
    std::uint16_t registers[2] = {0, 0};
    for (long i = 0; i < memory_requests; ++i) {
        // Even requests read and odd ones write, through one buffer, so each write sends back what
        // the read before it fetched.
        const int done = (i & 1) != 0 ? modbus_write_registers(ours, 0, 2, registers) : modbus_read_registers(ours, 0, 2, registers);
        if (done != 2) {
            std::fprintf(stderr, "request %ld failed: %s\n", i, modbus_strerror(errno));
            return 1;
        }
        if (i == memory_requests / 10) rss_tenth = RssKib();
    }
    std::printf("resident memory over %ld requests: %ld KiB at the start, %ld KiB after a tenth, %ld KiB at the end\n",
                memory_requests, rss_start, rss_tenth, RssKib());
    // Closing the clients here, before the servers are destroyed at the end of main, lets the bare
    // server's thread leave its receive loop and be joined.
    modbus_close(ours);
    modbus_free(ours);
    modbus_close(theirs);
    modbus_free(theirs);
    return 0;
}
