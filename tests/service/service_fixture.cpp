/*
 * Gives service tests a driver whose outcomes they script, a running server and a plain socket
 * client. Each scripted driver call is noted under its handle, sets the outcome the controller may
 * ask for next, and then goes on to the fake. The server runs on its own thread on a loopback
 * port, and its log is read only once that thread has ended. Clients reach it through libmodbus,
 * or through raw bytes where a test needs partial frames or the close itself.
 */
#include "tests/service/service_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace zoda::testing {

namespace {
// Bounds the waits for answers and closes, so a silent server fails a test instead of hanging it.
// Client passes it on in whole seconds.
constexpr int kDeadlineMs = 10000;
}

std::vector<std::string> TTellingDriver::CallsOn(std::int32_t handle) const {
    std::vector<std::string> calls;
    for (const auto& [on, call] : on_handle_) {
        if (on == handle) calls.push_back(call);
    }
    return calls;
}

// Runs before the fake sees the call, so a Tell hook can mark the handle lost in mid-call. The
// outcome is only reported: a refused call still reaches the fake.
void TTellingDriver::Told(const std::string& call, std::int32_t handle) {
    on_handle_.emplace_back(handle, call);
    last_ = Tell ? Tell(call, handle) : TOutcome{};
}

std::int32_t TTellingDriver::OpenCard(std::int32_t type, std::int32_t card_no) {
    const std::int32_t handle = fake_.OpenCard(type, card_no);
    // Handle 0 means the open failed. Opens bypass Tell and are not in CallsOn.
    last_ = handle != 0 ? TOutcome{} : TOutcome{QLIB_CALL_REFUSED, OpenReason};
    return handle;
}

void TTellingDriver::CloseCard(std::int32_t handle) {
    on_handle_.emplace_back(handle, "QAPIExtCloseCard");
    last_ = {};
    fake_.CloseCard(handle);
}

void TTellingDriver::Special(std::int32_t handle, std::int32_t job, std::int32_t p1, std::int32_t p2) {
    Told("QAPIExtSpecial", handle);
    fake_.Special(handle, job, p1, p2);
}

std::uint32_t TTellingDriver::ReadDI32(std::int32_t handle, std::int32_t channel, std::int32_t mode) {
    Told("QAPIExtReadDI32", handle);
    return fake_.ReadDI32(handle, channel, mode);
}

void TTellingDriver::WriteDO32(std::int32_t handle, std::int32_t channel, std::uint32_t value, std::int32_t mode) {
    Told("QAPIExtWriteDO32", handle);
    fake_.WriteDO32(handle, channel, value, mode);
}

bool TTellingDriver::HandleLost(std::int32_t handle) {
    // Leaves last_ alone, so a check made between a call and LastCallOutcome does not wipe that
    // call's outcome.
    on_handle_.emplace_back(handle, "HandleLost");
    return Lost.count(handle) != 0;
}

std::int32_t TTellingDriver::LastCallOutcome(char* reason, std::int32_t size) {
    if (size > 0) std::snprintf(reason, static_cast<std::size_t>(size), "%s", last_.Reason.c_str());
    return last_.Outcome;
}

std::int32_t TTellingDriver::HandleDirection(std::int32_t handle) {
    const auto known = Directions.find(handle);
    // -1 means the direction is not told.
    return known == Directions.end() ? -1 : known->second;
}

TServedCards::TServedCards(service::TServiceOptions options, std::array<bool, 8> present) {
    for (int slot = 0; slot < 8; ++slot) driver_.Cards().SetPresent(slot, present[static_cast<std::size_t>(slot)]);
    controller_ = std::make_unique<TVantrel>(nullptr, driver_.Driver());
    if (options.Listen.empty()) options.Listen.push_back(*service::ParseListenAddress("127.0.0.1:0"));
    options.CatchSignals = false;
    server_ = std::make_unique<service::TModbusServer>(*controller_, options, log_);
    // A throw here skips the destructor, but the thread has not been started yet, so there is
    // nothing to join.
    if (!server_->Start()) throw std::runtime_error("the server did not start: " + log_.str());
    // Port 0 lets the system choose, so the real port is known only after Start. The cast needs
    // the first listener to be IPv4.
    port_ = ntohs(reinterpret_cast<const sockaddr_in&>(server_->Listening().front().Address).sin_port);
    thread_ = std::thread([this] { server_->Run(); });
}

TServedCards::~TServedCards() { Stop(); }

std::string TServedCards::Stop() {
    if (!stopped_log_) {
        // The thread must end before the server goes, and the server before the controller it was
        // given. The log is copied last, and later calls return that copy.
        server_->Stop();
        thread_.join();
        server_.reset();
        controller_.reset();
        stopped_log_ = log_.str();
    }
    return *stopped_log_;
}

std::unique_ptr<modbus_t, void (*)(modbus_t*)> TServedCards::Client(int unit) const {
    std::unique_ptr<modbus_t, void (*)(modbus_t*)> client(modbus_new_tcp("127.0.0.1", port_), [](modbus_t* c) {
        modbus_close(c);
        modbus_free(c);
    });
    modbus_set_slave(client.get(), unit);
    modbus_set_response_timeout(client.get(), kDeadlineMs / 1000, 0);
    if (modbus_connect(client.get()) != 0) client.reset();
    return client;
}

TRawClient::TRawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

TRawClient::~TRawClient() {
    if (fd_ >= 0) ::close(fd_);
}

void TRawClient::Send(const std::vector<std::uint8_t>& bytes) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would end
    // the test process.
    [[maybe_unused]] const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

bool TRawClient::ReadExactly(std::uint8_t* into, std::size_t count) {
    // One deadline covers all the bytes, so a slow trickle cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (count > 0) {
        pollfd fd{fd_, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t got = ::recv(fd_, into, count, 0);
        if (got <= 0) return false;
        into += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> TRawClient::Answer() {
    std::vector<std::uint8_t> frame(7);
    if (!ReadExactly(frame.data(), 7)) return std::nullopt;
    // The length counts the unit byte, already read with the header: for 5, the frame is 11 bytes
    // and 4 are still to come.
    const std::size_t length = static_cast<std::size_t>((frame[4] << 8) | frame[5]);
    if (length < 1) return std::nullopt;
    frame.resize(6 + length);
    if (!ReadExactly(frame.data() + 7, length - 1)) return std::nullopt;
    return frame;
}

bool TRawClient::ClosedByServer() {
    std::uint8_t byte = 0;
    pollfd fd{fd_, POLLIN, 0};
    if (::poll(&fd, 1, kDeadlineMs) <= 0) return false;
    // An end of stream or a reset counts as closed; a data byte is consumed and answers false.
    return ::recv(fd_, &byte, 1, 0) <= 0;
}

std::vector<std::uint8_t> Frame(std::uint16_t tid, std::uint8_t unit, const std::vector<std::uint8_t>& pdu) {
    // The length includes the unit byte: a 5-byte pdu gives 6 and a 12-byte frame. Bytes 2 and 3,
    // the protocol identifier, stay 0.
    const std::size_t length = pdu.size() + 1;
    std::vector<std::uint8_t> frame(7 + pdu.size());
    frame[0] = static_cast<std::uint8_t>(tid >> 8);
    frame[1] = static_cast<std::uint8_t>(tid);
    frame[4] = static_cast<std::uint8_t>(length >> 8);
    frame[5] = static_cast<std::uint8_t>(length);
    frame[6] = unit;
    for (std::size_t i = 0; i < pdu.size(); ++i) frame[7 + i] = pdu[i];
    return frame;
}

}  // namespace zoda::testing
