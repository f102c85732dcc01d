#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "controller/qlib.h"
#include "controller/vantrel.h"
#include "service/card_table.h"
#include "service/network_address.h"
#include "service/request_handler.h"
#include "service/service_log.h"

namespace zoda::service {

struct TServiceOptions {
    std::vector<TListenAddress> Listen;  // empty: 127.0.0.1:1502
    std::array<bool, TCardTable::kCardCount> Cards{true, true, true, true, true, true, true, true};
    bool ReadOnly = false;
    std::vector<TNetwork> Allow;         // empty: every peer
    // When every slot is taken, a new client takes the slot of the client that has gone longest
    // without a request, if that is kLeastIdleToGiveUp or more; else the new one is refused.
    int MaxClients = 32;
    // A client that sends no whole request for this long is closed, and a connection whose sent
    // data goes unacknowledged this long is given up (TCP_USER_TIMEOUT); 0: neither, for ever.
    unsigned IdleTimeoutMs = 60'000;
    std::optional<std::uint32_t> SafeWord;  // ignored under ReadOnly
    unsigned SafeAfterMs = 0;
    bool Quiet = false;                  // no line per connect, refusal and disconnect
    // Run returns at the first of the programs' end signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT), which
    // the host catches with TEndSignals; the service installs no handler of its own.
    bool CatchSignals = true;
    unsigned RetryMs = 1000;             // how often absent and lost cards are tried again
};

// A Modbus TCP server on one thread: one poll over the listening sockets and every client,
// each request answered whole before the next is read (TRequestHandler), so requests of
// different clients never interleave on the controller. Frames are gathered per client without
// blocking: a client that sends slowly holds up nobody, and one that sends no whole request
// within the idle timeout is closed.
class TModbusServer {
public:
    // Serves the cards of `controller`, which it uses alone from now on. Log lines go to `log`.
    // The log never holds the service up: see TServiceLog.
    TModbusServer(TVantrel& controller, TServiceOptions options, std::ostream& log);
    ~TModbusServer();
    TModbusServer(const TModbusServer&) = delete;
    TModbusServer& operator=(const TModbusServer&) = delete;

    // Binds every listening address, then opens the cards that answer (keeping the direction
    // each has where the driver can tell it, and under ReadOnly sending no direction at all);
    // false, with the reason on the log and no card touched, when an address cannot be bound or
    // libmodbus cannot be loaded.
    bool Start();
    // The addresses bound, with the ports the system chose for port 0.
    const std::vector<TListenAddress>& Listening() const { return listen_; }
    // Serves until Stop() or an end signal caught by the host; closes every client and every card.
    // Returns the signal's number, or 0.
    int Run();
    // From any thread (not from a signal handler).
    void Stop();

    TCardTable& Cards() { return cards_; }

    // How long the client given up for a new one must have gone without a request.
    static constexpr std::chrono::milliseconds kLeastIdleToGiveUp{1000};

private:
    using TClock = std::chrono::steady_clock;
    struct TClient;

    bool BindAll();
    void Accept(int listener);
    bool Allowed(const sockaddr_storage& peer) const;
    // Why a new client cannot be served, or "" (a slot given up for it where need be).
    std::string Refusal(const sockaddr_storage& peer, TClock::time_point now);
    // A refusal is logged once; the same one again (same peer host, same reason) only counted.
    void LogRefusal(const std::string& peer, const std::string& reason);
    void SayRepeatedRefusals();
    void ConfigureClientSocket(int fd) const;
    // Reads what the client sent and answers every whole request in it; false, with the reason,
    // when the client is to be closed.
    bool Receive(TClient& client, std::string& why);
    void Close(std::size_t index, const std::string& why);
    // The safe word falls due for every served card, and goes to those open as outputs.
    void ApplySafeWord(const char* why);
    void ApplyDueSafeWord(const std::string& why);
    int PollTimeoutMs(TClock::time_point now) const;
    void Housekeeping(TClock::time_point now);

    TServiceOptions options_;
    TServiceLog log_;
    TCardTable cards_;
    TRequestHandler handler_;
    std::string unloadable_;                // before modbus_, which fills it
    const TModbusCalls* modbus_ = nullptr;  // nullptr: libmodbus could not be loaded (unloadable_ says why)
    modbus_t* framing_ = nullptr;
    std::vector<TListenAddress> listen_;
    std::vector<int> listeners_;
    std::vector<std::unique_ptr<TClient>> clients_;
    int wake_fd_ = -1;
    TClock::time_point next_retry_{};
    TClock::time_point last_write_{};
    bool safe_armed_ = true;
    std::array<bool, TCardTable::kCardCount> safe_due_{};  // the safe word is still to go to the card
    TClock::time_point accept_pause_until_{};
    std::string last_refusal_;              // "host: reason" of the last refusal logged
    std::size_t refusal_repeats_ = 0;       // the times it came again, not logged yet
};

}  // namespace zoda::service
