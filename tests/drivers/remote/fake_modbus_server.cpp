/*
 * Runs a Modbus TCP server on one background thread and lets a test thread steer it. The thread
 * polls the listening socket and its clients, records each request it receives, and then stays
 * silent, delays, sends an exception, sends a spoilt reply, or hands the request to libmodbus with
 * the unit's mapping. Mappings, failure settings and recorded requests are shared under one mutex,
 * while stop and drop are atomic flags the thread looks at once per polling round. Listening comes
 * before the thread starts, and the thread is joined before its sockets and mappings go away.
 */
#include "fake_modbus_server.h"

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace zoda::testing {

TFakeModbusServer::TFakeModbusServer() { Start(); }

TFakeModbusServer::~TFakeModbusServer() {
    // The thread reads the mappings while it serves, so it has to be joined before they are freed.
    Stop();
    for (auto& [unit, mapping] : units_) modbus_mapping_free(mapping);
}

void TFakeModbusServer::Listen() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 on the first start lets the kernel choose a free port. The number read back below is
    // kept, so a later start binds the same one.
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listen_fd_, 8) != 0) {
        throw std::runtime_error("the fake Modbus server cannot listen");
    }
    socklen_t length = sizeof address;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

void TFakeModbusServer::Start() {
    // A running server is left alone, so a test may call this without knowing whether it was
    // stopped.
    if (thread_.joinable()) return;
    // Done before the thread exists: once this returns, a client's connect succeeds even if the
    // thread has not yet accepted anything.
    Listen();
    stop_ = false;
    thread_ = std::thread([this] { Serve(); });
}

void TFakeModbusServer::Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    // The thread still polls listen_fd_, so the descriptor is closed only after the join. A reply
    // being held back delays the join by the rest of its sleep.
    thread_.join();
    close(listen_fd_);
    listen_fd_ = -1;
}

void TFakeModbusServer::Serve() {
    modbus_t* context = modbus_new_tcp("127.0.0.1", port_);
    std::vector<int> clients;
    while (!stop_) {
        if (drop_.exchange(false)) {
            for (const int fd : clients) close(fd);
            clients.clear();
        }
        // Rebuilt each round with the listener in slot 0 and clients from slot 1. A client
        // accepted in this round is therefore first polled in the next one.
        std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
        for (const int fd : clients) fds.push_back({fd, POLLIN, 0});
        // The 10 ms limit bounds how long an idle server takes to notice stop_ or drop_.
        if (poll(fds.data(), fds.size(), 10) <= 0) continue;
        if ((fds[0].revents & POLLIN) != 0) {
            const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                clients.push_back(fd);
                ++accepted_;
            }
        }
        std::vector<int> gone;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            // One context serves every client, so it must be pointed at the right socket before
            // each receive.
            modbus_set_socket(context, fds[i].fd);
            std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
            const int length = modbus_receive(context, query);
            // Nothing usable was read, as when the client has closed its end. The descriptor is
            // closed after the loop.
            if (length <= 0) {
                gone.push_back(fds[i].fd);
                continue;
            }
            // The MBAP header takes bytes 0 to 6 with the unit last. The function follows at 7,
            // the address at 8 and 9, and the count or value at 10 and 11, high byte first.
            const int unit = query[6];
            std::unique_lock lock(mutex_);
            const int function = query[7];
            // A single write carries its value where the others carry their count.
            const int count = function == 5 || function == 6 ? 1 : query[10] << 8 | query[11];
            // Recorded before the failure is chosen, so requests that are ignored or refused are
            // listed too.
            requests_.push_back({unit, function, query[8] << 8 | query[9], count});
            const bool failing = failing_unit_ == -1 || failing_unit_ == unit;
            // The request is neither carried out nor answered, and the connection stays open, so
            // the client runs into its timeout.
            if (failing && failure_ == TFailure::Silent) continue;
            if (failing && failure_ == TFailure::Late) {
                // The client has given up by then; the request is carried out all the same.
                const auto late_by = late_by_;
                // Released for the sleep so that the test can go on reading registers and changing
                // settings. The unit is looked up only after the lock is taken again.
                lock.unlock();
                std::this_thread::sleep_for(late_by);
                lock.lock();
            }
            const auto mapping = units_.find(unit);
            if (failing && failure_ == TFailure::Exception) {
                modbus_reply_exception(context, query, static_cast<unsigned>(exception_));
            } else if (mapping == units_.end()) {
                // A unit that was never added is answered with exception 0x0B.
                modbus_reply_exception(context, query, MODBUS_EXCEPTION_GATEWAY_TARGET);
            } else if (wrong_field_ != TWrongField::None) {
                ReplyWrongly(context, query, length, mapping->second, fds[i].fd);
            } else {
                modbus_reply(context, query, length, mapping->second);
                // The inputs are updated after the reply, still under the lock, so the next read
                // sees them. With holding words 0x0021 and 0 and a mask of 1 << 5, input word 0
                // becomes 0x0001.
                if (const auto plug = loopback_.find(unit); plug != loopback_.end()) {
                    std::uint16_t* words = mapping->second->tab_registers;
                    const std::uint32_t word = (words[0] | static_cast<std::uint32_t>(words[1]) << 16) & ~plug->second;
                    mapping->second->tab_input_registers[0] = static_cast<std::uint16_t>(word & 0xFFFF);
                    mapping->second->tab_input_registers[1] = static_cast<std::uint16_t>(word >> 16);
                }
            }
        }
        for (const int fd : gone) {
            close(fd);
            std::erase(clients, fd);
        }
    }
    for (const int fd : clients) close(fd);
    modbus_free(context);
}

void TFakeModbusServer::ReplyWrongly(modbus_t* context, const std::uint8_t* query, int length, modbus_mapping_t* mapping,
                                     int client) {
    // libmodbus sends its reply to a socket: let it send to one end of a pair, change the
    // frame read from the other end, and pass it on.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    modbus_set_socket(context, pair[0]);
    modbus_reply(context, query, length, mapping);
    modbus_set_socket(context, client);
    std::uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH + 2];
    // The reply is already in the pair if there is one. Not waiting keeps the thread from hanging
    // when libmodbus sent nothing.
    ssize_t size = recv(pair[1], reply, MODBUS_TCP_MAX_ADU_LENGTH, MSG_DONTWAIT);
    close(pair[0]);
    close(pair[1]);
    // Nine bytes are the header, the function and one byte more, the size of an exception reply.
    if (size < 9) return;
    switch (wrong_field_) {
    case TWrongField::None: break;
    case TWrongField::Transaction: reply[1] ^= 0x01; break;
    case TWrongField::Protocol: reply[3] = 1; break;
    case TWrongField::Unit: reply[6] = static_cast<std::uint8_t>(reply[6] + 1); break;
    case TWrongField::Function: reply[7] = 3; break;
    case TWrongField::Length: reply[5] = static_cast<std::uint8_t>(reply[5] + 1); break;
    case TWrongField::ShortLength: reply[5] = static_cast<std::uint8_t>(reply[5] - 1); break;
    case TWrongField::ByteCount:
        // One register (or eight inputs' byte) fewer, consistently: a short answer, not a garbled one.
        {
            // A read of input registers loses one 16-bit register, two bytes. A read of discrete
            // inputs loses one byte.
            const int cut = reply[7] == 4 ? 2 : 1;
            reply[8] = static_cast<std::uint8_t>(reply[8] - cut);
            reply[5] = static_cast<std::uint8_t>(reply[5] - cut);
            size -= cut;
        }
        break;
    case TWrongField::EchoedAddress: reply[9] ^= 0x01; break;
    case TWrongField::EchoedValue: reply[11] ^= 0x01; break;
    }
    send(client, reply, static_cast<std::size_t>(size), MSG_NOSIGNAL);
}

void TFakeModbusServer::AnswerWith(TWrongField field) {
    const std::lock_guard lock(mutex_);
    wrong_field_ = field;
}

void TFakeModbusServer::AddCard(int unit, std::uint16_t state) {
    const std::lock_guard lock(mutex_);
    // Input register 2 is the state register, and the mapping's other values start at 0.
    modbus_mapping_t* mapping = modbus_mapping_new(32, 32, 3, 3);
    mapping->tab_input_registers[2] = state;
    units_[unit] = mapping;
}

void TFakeModbusServer::AddModule(int unit, int first_coil, int first_input, int lines) {
    const std::lock_guard lock(mutex_);
    // The start addresses let libmodbus serve coils from first_coil and inputs from first_input.
    // The four zeros give the unit no registers.
    units_[unit] = modbus_mapping_new_start_address(static_cast<unsigned>(first_coil), static_cast<unsigned>(lines),
                                                    static_cast<unsigned>(first_input), static_cast<unsigned>(lines), 0, 0, 0, 0);
}

void TFakeModbusServer::SetLoopback(int unit, std::uint32_t stuck_at_0) {
    const std::lock_guard lock(mutex_);
    // Shows in the input registers only after the next normally answered request to this unit.
    loopback_[unit] = stuck_at_0;
}

void TFakeModbusServer::SetInputRegister(int unit, int address, std::uint16_t value) {
    const std::lock_guard lock(mutex_);
    units_.at(unit)->tab_input_registers[address] = value;
}

void TFakeModbusServer::SetHoldingRegister(int unit, int address, std::uint16_t value) {
    const std::lock_guard lock(mutex_);
    units_.at(unit)->tab_registers[address] = value;
}

std::uint16_t TFakeModbusServer::HoldingRegister(int unit, int address) {
    const std::lock_guard lock(mutex_);
    return units_.at(unit)->tab_registers[address];
}

void TFakeModbusServer::SetDiscreteInput(int unit, int address, bool on) {
    const std::lock_guard lock(mutex_);
    modbus_mapping_t* mapping = units_.at(unit);
    // Bits are stored from index 0 whatever the first address: input 202 of a module starting at
    // 200 is index 2.
    mapping->tab_input_bits[address - static_cast<int>(mapping->start_input_bits)] = on ? 1 : 0;
}

bool TFakeModbusServer::Coil(int unit, int address) {
    const std::lock_guard lock(mutex_);
    modbus_mapping_t* mapping = units_.at(unit);
    return mapping->tab_bits[address - static_cast<int>(mapping->start_bits)] != 0;
}

void TFakeModbusServer::Fail(TFailure failure, int exception, int unit, std::chrono::milliseconds late_by) {
    // The four settings change under one lock, so the server thread never combines an old failure
    // with a new unit.
    const std::lock_guard lock(mutex_);
    failure_ = failure;
    exception_ = exception;
    failing_unit_ = unit;
    late_by_ = late_by;
}

void TFakeModbusServer::DropConnections() {
    drop_ = true;
    // Done when the server thread has taken the flag, so the test goes on with the sockets closed.
    for (int i = 0; i < 5000 && drop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::vector<TFakeModbusServer::TRequest> TFakeModbusServer::Requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
}

int TFakeModbusServer::WriteRequests() {
    const std::lock_guard lock(mutex_);
    int writes = 0;
    for (const TRequest& request : requests_) {
        // 5 and 6 write a single coil or register, 15 and 16 several.
        if (request.Function == 5 || request.Function == 6 || request.Function == 15 || request.Function == 16) ++writes;
    }
    return writes;
}

void TFakeModbusServer::ClearRequests() {
    const std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace zoda::testing
