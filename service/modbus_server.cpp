#include "service/modbus_server.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "drivers/modbus_map.h"
#include "platform/format.h"
#include "platform/end_signals.h"

namespace zoda::service {

namespace map = zoda::modbus_map;

namespace {

constexpr std::size_t kMaxFrame = MODBUS_TCP_MAX_ADU_LENGTH;  // 260
// Transaction, protocol and length take two bytes each and the unit identifier one.
constexpr int kHeaderLength = 7;

std::string Hex(std::uint32_t word) { return FormatWord6(word); }

std::string CardList(const std::array<bool, TCardTable::kCardCount>& cards) {
    std::string list;
    for (int card = 1; card <= TCardTable::kCardCount; ++card) {
        if (!cards[static_cast<std::size_t>(card - 1)]) continue;
        if (!list.empty()) list += ",";
        list += std::to_string(card);
    }
    return list.empty() ? "none" : list;
}

// The peer's address without its port: a client that reconnects comes from another port each time.
std::string HostOf(const std::string& peer) {
    const std::size_t colon = peer.rfind(':');
    return colon == std::string::npos ? peer : peer.substr(0, colon);
}

std::string CardNames(const std::vector<int>& cards) {
    std::string text = cards.size() == 1 ? "card " : "cards ";
    for (std::size_t i = 0; i < cards.size(); ++i) text += (i == 0 ? "" : ",") + std::to_string(cards[i]);
    return text;
}

std::string ClientCount(std::size_t count) { return std::to_string(count) + (count == 1 ? " client" : " clients"); }

}  // namespace

// Buffer holds the bytes not yet answered, Used of them, with the next frame starting at offset 0.
struct TModbusServer::TClient {
    int Fd = -1;
    std::string Peer;
    std::array<std::uint8_t, kMaxFrame> Buffer{};
    std::size_t Used = 0;
    TClock::time_point LastRequest{};
};

TModbusServer::TModbusServer(TVantrel& controller, TServiceOptions options, std::ostream& log)
    : options_(std::move(options)),
      log_(log),
      cards_(controller, options_.Cards, log_, options_.Quiet, options_.ReadOnly),
      handler_(cards_, options_.ReadOnly),
      modbus_(ModbusLibrary(&unloadable_)),
      // Never connected: it only frames the answers for whichever client socket it is given.
      framing_(modbus_ == nullptr ? nullptr : modbus_->NewTcp("127.0.0.1", map::kDefaultPort)),
      wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    // A read-only service changes no card, not even to a safe word.
    if (options_.ReadOnly) options_.SafeWord.reset();
    if (options_.Listen.empty()) {
        options_.Listen.push_back(*ParseListenAddress("127.0.0.1:" + std::to_string(map::kDefaultPort)));
    }
}

// Clients go while cards_ is still alive, because closing the last one may write the safe word.
// The framing context only borrowed client sockets, so it is freed with none set.
TModbusServer::~TModbusServer() {
    while (!clients_.empty()) Close(clients_.size() - 1, "");
    for (const int fd : listeners_) ::close(fd);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (framing_ != nullptr) {
        modbus_->SetSocket(framing_, -1);
        modbus_->Free(framing_);
    }
}

bool TModbusServer::Start() {
    if (modbus_ == nullptr || framing_ == nullptr) {
        log_ << "vantrel: cannot serve: " << (modbus_ == nullptr ? unloadable_ : "libmodbus made no context") << '\n';
        log_.flush();
        return false;
    }
    // Every address is bound before a card is opened: a service that cannot start (its port
    // taken, and the unit restarting it every few seconds) never touches a card.
    if (!BindAll()) {
        log_.flush();
        return false;
    }
    cards_.OpenAnswering();
    next_retry_ = TClock::now() + std::chrono::milliseconds(options_.RetryMs);
    for (const TListenAddress& bound : listen_) {
        log_ << "vantrel: serving cards " << CardList(options_.Cards) << " on " << bound.Text << " (Modbus TCP"
             << (options_.ReadOnly ? ", read-only" : "") << ")\n";
        if (!IsLoopback(bound.Address)) {
            log_ << "vantrel: warning: " << bound.Text
                 << " is reachable from other machines, and Modbus has no authentication: anyone who reaches it"
                    " can set the outputs (restrict it with --allow, --read-only or a firewall)\n";
        }
    }
    log_.flush();
    return true;
}

bool TModbusServer::BindAll() {
    for (const TListenAddress& address : options_.Listen) {
        const int fd = ::socket(address.Address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (fd >= 0) {
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (address.Address.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        }
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address.Address), address.Length) != 0 ||
            ::listen(fd, 64) != 0) {
            log_ << "vantrel: cannot listen on " << address.Text << ": " << std::strerror(errno) << '\n';
            if (fd >= 0) ::close(fd);
            return false;
        }
        TListenAddress bound = address;
        bound.Length = sizeof bound.Address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound.Address), &bound.Length);
        bound.Text = AddressText(bound.Address);
        listeners_.push_back(fd);
        listen_.push_back(bound);
    }
    return true;
}

void TModbusServer::Stop() {
    // Nothing reads the descriptor back to zero, so a Stop that comes before Run still ends it in
    // its first round.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
}

bool TModbusServer::Allowed(const sockaddr_storage& peer) const {
    if (options_.Allow.empty()) return true;
    return std::any_of(options_.Allow.begin(), options_.Allow.end(),
                       [&peer](const TNetwork& network) { return network.Contains(peer); });
}

void TModbusServer::Accept(int listener) {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors, the listener would stay readable and the loop spin: it rests.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                accept_pause_until_ = TClock::now() + std::chrono::milliseconds(100);
            }
            return;  // EAGAIN: all taken; anything else: the peer gave up already
        }
        const std::string name = AddressText(peer);
        const std::string refusal = Refusal(peer, TClock::now());
        if (!refusal.empty()) {
            ::close(fd);
            LogRefusal(name, refusal);
            continue;
        }
        ConfigureClientSocket(fd);
        auto client = std::make_unique<TClient>();
        client->Fd = fd;
        client->Peer = name;
        client->LastRequest = TClock::now();
        clients_.push_back(std::move(client));
        SayRepeatedRefusals();
        if (!options_.Quiet) log_ << "vantrel: connect " << name << " (" << ClientCount(clients_.size()) << ")\n";
    }
}

std::string TModbusServer::Refusal(const sockaddr_storage& peer, TClock::time_point now) {
    if (!Allowed(peer)) return "not in --allow";
    if (static_cast<int>(clients_.size()) < options_.MaxClients) return {};
    // Clients that connect and then send nothing whole (or trickle a byte at a time) would
    // otherwise hold every slot until the idle timeout and lock everybody else out: the one
    // that has gone longest without a request makes room, unless every client is busy.
    const auto longest_idle = std::min_element(clients_.begin(), clients_.end(), [](const auto& a, const auto& b) {
        return a->LastRequest < b->LastRequest;
    });
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - (*longest_idle)->LastRequest);
    if (idle < kLeastIdleToGiveUp) {
        return std::to_string(clients_.size()) + " clients already, none without a request for " +
               std::to_string(kLeastIdleToGiveUp.count()) + " ms (--max-clients)";
    }
    Close(static_cast<std::size_t>(longest_idle - clients_.begin()),
          "no request for " + std::to_string(idle.count()) + " ms; its slot given to a new client (--max-clients)");
    return {};
}

void TModbusServer::LogRefusal(const std::string& peer, const std::string& reason) {
    if (options_.Quiet) return;
    // A client that retries for ever would fill the log with the same line every second.
    const std::string refusal = HostOf(peer) + ": " + reason;
    if (refusal == last_refusal_) {
        ++refusal_repeats_;
        return;
    }
    SayRepeatedRefusals();
    last_refusal_ = refusal;
    log_ << "vantrel: refused " << peer << ": " << reason << " (the same again is counted, not logged)\n";
}

// Said when something else happens (another refusal, a new client, the end), so the log tells
// how often the last refusal came without a line for each.
void TModbusServer::SayRepeatedRefusals() {
    if (refusal_repeats_ > 0) {
        log_ << "vantrel: refused " << last_refusal_ << ": " << refusal_repeats_
             << (refusal_repeats_ == 1 ? " time" : " times") << " more\n";
    }
    refusal_repeats_ = 0;
    last_refusal_.clear();
}

void TModbusServer::ConfigureClientSocket(int fd) const {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A peer that vanished without closing (a half-open connection) is found by keepalive.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    const int idle = 60, interval = 10, count = 3;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    // A peer that vanished while answers to it were unacknowledged is retransmitted to for about
    // 15 minutes by default, holding its slot; it is given up after the idle timeout instead.
    if (options_.IdleTimeoutMs > 0) {
        const unsigned user_timeout = options_.IdleTimeoutMs;
        setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
    }
}

// Destroys the client, so references to it are dead afterwards and later indices move down by one.
// An empty reason suppresses only the log line, not the safe word.
void TModbusServer::Close(std::size_t index, const std::string& why) {
    TClient& client = *clients_[index];
    ::close(client.Fd);
    if (!why.empty() && !options_.Quiet) {
        // The client is still in the list at this point, hence the one less.
        log_ << "vantrel: disconnect " << client.Peer << ": " << why << " (" << ClientCount(clients_.size() - 1) << ")\n";
    }
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
    if (clients_.empty() && options_.SafeWord && safe_armed_) ApplySafeWord("the last client went away");
}

bool TModbusServer::Receive(TClient& client, std::string& why) {
    // The room left is never 0, so a result of 0 does mean the peer closed. The largest frame
    // accepted is 6 + 254 = 260 bytes, the whole buffer, and the loop below removes each complete
    // frame before returning.
    const ssize_t got = ::recv(client.Fd, client.Buffer.data() + client.Used, client.Buffer.size() - client.Used, 0);
    if (got == 0) {
        why = "closed by the client";
        return false;
    }
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
        why = std::strerror(errno);
        return false;
    }
    client.Used += static_cast<std::size_t>(got);
    // One read may bring several requests, or only part of one; a part stays in the buffer for the
    // next call.
    while (client.Used >= kHeaderLength) {
        const std::uint8_t* frame = client.Buffer.data();
        const int protocol = (frame[2] << 8) | frame[3];
        const int length = (frame[4] << 8) | frame[5];  // unit identifier and PDU
        // Protocol 0 is Modbus; a PDU is 1 to 253 bytes.
        if (protocol != 0 || length < 2 || length > 1 + MODBUS_MAX_PDU_LENGTH) {
            why = "not a Modbus TCP frame";
            return false;
        }
        // The length field counts from byte 6 on: a value of 6 makes a frame of 12 bytes.
        const std::size_t size = 6 + static_cast<std::size_t>(length);
        if (client.Used < size) break;
        // One context serves all clients, so it must be pointed at this one before each answer.
        modbus_->SetSocket(framing_, client.Fd);
        const TRequestHandler::TOutcome outcome = handler_.Answer(framing_, frame, static_cast<int>(size));
        // Only a whole request renews the time, so single bytes trickling in do not put off the
        // idle timeout.
        client.LastRequest = TClock::now();
        // Noted ahead of the failure checks, because a write counts even if its answer could not
        // be sent.
        if (outcome.Wrote) {
            last_write_ = client.LastRequest;
            safe_armed_ = true;
        }
        if (outcome.NoRequest) {
            why = "not a Modbus TCP frame";
            return false;
        }
        if (!outcome.Sent) {
            why = "the answer could not be sent";
            return false;
        }
        // With 30 bytes held and a frame of 12, the other 18 move to the front; the ranges may
        // overlap, hence memmove.
        std::memmove(client.Buffer.data(), client.Buffer.data() + size, client.Used - size);
        client.Used -= size;
    }
    return true;
}

void TModbusServer::ApplySafeWord(const char* why) {
    safe_armed_ = false;
    for (int card = 1; card <= TCardTable::kCardCount; ++card) {
        safe_due_[static_cast<std::size_t>(card - 1)] = cards_.Served(card);
    }
    ApplyDueSafeWord(why);
}

// A card that is not open when the safe word falls due gets it when it is back; a card set to
// input drives nothing and is left as it is found (the safe word never turns it to output).
// Only a write that was done is logged as applied. A client's write after the safe word fell
// due (which arms it again) puts the clients back in charge: nothing is due any more until the
// next time without writes.
void TModbusServer::ApplyDueSafeWord(const std::string& why) {
    if (safe_armed_) {
        safe_due_.fill(false);
        return;
    }
    std::vector<int> applied;
    for (int card = 1; card <= TCardTable::kCardCount; ++card) {
        bool& due = safe_due_[static_cast<std::size_t>(card - 1)];
        if (!due || cards_.Presence(card) != TCardTable::TPresence::Open) continue;
        due = false;
        if (cards_.Direction(card) != TQUSBcommand::output) continue;
        const TCardResult written = cards_.WriteOutputs(card, *options_.SafeWord);
        if (written.Done()) {
            applied.push_back(card);
            continue;
        }
        log_ << "vantrel: " << DescribeCardResult(written, card, "write") << " (the safe word)\n";
        // A card that refused it keeps what it has; one lost, or that did not answer, is still
        // due (tried again with the absent cards, and when it is back).
        due = written.Error != TCardError::Refused;
    }
    if (applied.empty()) return;
    log_ << "vantrel: outputs set to the safe word " << Hex(*options_.SafeWord) << ": " << why;
    if (applied.size() < static_cast<std::size_t>(TCardTable::kCardCount)) log_ << " (" << CardNames(applied) << ")";
    log_ << '\n';
}

int TModbusServer::PollTimeoutMs(TClock::time_point now) const {
    TClock::time_point next = next_retry_;
    if (accept_pause_until_ > now) next = std::min(next, accept_pause_until_);
    if (options_.IdleTimeoutMs > 0) {
        for (const auto& client : clients_) {
            next = std::min(next, client->LastRequest + std::chrono::milliseconds(options_.IdleTimeoutMs));
        }
    }
    if (options_.SafeWord && safe_armed_) {
        next = std::min(next, last_write_ + std::chrono::milliseconds(options_.SafeAfterMs));
    }
    // Lines that wait for a reader of the log are tried again soon, however quiet the clients.
    if (log_.Waiting() || log_.Dropped() > 0) next = std::min(next, now + std::chrono::milliseconds(100));
    if (next <= now) return 0;
    // Rounded up, so the wait never ends just short of the deadline and spins.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

void TModbusServer::Housekeeping(TClock::time_point now) {
    if (now >= next_retry_) {
        cards_.OpenAnswering();
        next_retry_ = now + std::chrono::milliseconds(options_.RetryMs);
        // A card back, or one that did not answer, gets the safe word it was due.
        if (options_.SafeWord && std::find(safe_due_.begin(), safe_due_.end(), true) != safe_due_.end()) {
            ApplyDueSafeWord("it was still due");
        }
    }
    if (options_.IdleTimeoutMs > 0) {
        for (std::size_t i = clients_.size(); i-- > 0;) {
            if (now - clients_[i]->LastRequest >= std::chrono::milliseconds(options_.IdleTimeoutMs)) {
                Close(i, "no request for " + std::to_string(options_.IdleTimeoutMs) + " ms (--idle-timeout)");
            }
        }
    }
    if (options_.SafeWord && safe_armed_ && now - last_write_ >= std::chrono::milliseconds(options_.SafeAfterMs)) {
        ApplySafeWord(("no write for " + std::to_string(options_.SafeAfterMs) + " ms").c_str());
    }
}

int TModbusServer::Run() {
    last_write_ = TClock::now();
    // The programs' end signals reach the loop as their descriptor in the poll set; the host
    // catches them (the service installs no handler of its own). -1 is passed over by poll.
    const int ended_fd = options_.CatchSignals ? TEndSignals::Descriptor() : -1;
    const auto ended = [this] { return options_.CatchSignals ? TEndSignals::Pending() : 0; };
    std::vector<pollfd> fds;
    int stopped_by = 0;
    for (;;) {
        if ((stopped_by = ended()) != 0) break;
        const TClock::time_point now = TClock::now();
        Housekeeping(now);
        fds.clear();
        fds.push_back({wake_fd_, POLLIN, 0});
        fds.push_back({ended_fd, POLLIN, 0});
        // A resting listener is polled for nothing (its slot stays, so the indices hold).
        const bool accepting = now >= accept_pause_until_;
        for (const int fd : listeners_) fds.push_back({fd, static_cast<short>(accepting ? POLLIN : 0), 0});
        for (const auto& client : clients_) fds.push_back({client->Fd, POLLIN, 0});
        const int timeout_ms = PollTimeoutMs(TClock::now());
        const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            log_ << "vantrel: poll failed: " << std::strerror(errno) << '\n';
            break;
        }
        if (fds[0].revents != 0 || fds[1].revents != 0) break;
        constexpr std::size_t kFirstListener = 2;
        const std::size_t first_client = kFirstListener + listeners_.size();
        // Clients first, from the back, so that closing one leaves the others' indices valid;
        // new clients are polled from the next round on.
        for (std::size_t i = fds.size(); i-- > first_client;) {
            if (fds[i].revents == 0) continue;
            const std::size_t index = i - first_client;
            std::string why;
            if (!Receive(*clients_[index], why)) Close(index, why);
        }
        for (std::size_t i = kFirstListener; i < first_client; ++i) {
            if (fds[i].revents != 0) Accept(fds[i].fd);
        }
        log_.flush();
    }
    if (stopped_by == 0) stopped_by = ended();
    SayRepeatedRefusals();
    while (!clients_.empty()) Close(clients_.size() - 1, "");
    cards_.CloseAll();
    if (stopped_by != 0) log_ << "vantrel: " << strsignal(stopped_by) << ": every card closed\n";
    log_.flush();
    return stopped_by;
}

}  // namespace zoda::service
