#pragma once

#include <modbus/modbus.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controller/driver_adapter.h"
#include "controller/vantrel.h"
#include "drivers/simulated_cards.h"
#include "service/modbus_server.h"
#include "tests/support/fake_driver.h"

namespace zoda::testing {

// The simulated cards behind a driver that counts the output writes per card, so a test sees
// that a request was one driver write (or none), and records the name of every call made on a
// card's handles (HandleLost included), so a test sees which calls a card got.
class TCountingCards {
public:
    TCountingCards() : table_(MakeDriverTable(*this)) {}
    TSimulatedCards& Cards() { return cards_; }
    const TQLibDriver& Driver() const { return table_; }
    int Writes(int card) {
        const std::lock_guard lock(mutex_);
        return writes_[card - 1];
    }
    // The calls made on the handles of `card` (1..8) since the last ClearCalls, in order.
    std::vector<std::string> CallsOn(int card) {
        const std::lock_guard lock(mutex_);
        return calls_[card - 1];
    }
    // The opens of `card` since the last ClearCalls, whether they gave a handle or not.
    int Opens(int card) {
        const std::lock_guard lock(mutex_);
        return opens_[card - 1];
    }
    void ClearCalls() {
        const std::lock_guard lock(mutex_);
        calls_ = {};
        opens_ = {};
    }

    std::int32_t OpenCard(std::int32_t type, std::int32_t card_no) {
        const std::int32_t handle = cards_.OpenCard(type, card_no);
        const std::lock_guard lock(mutex_);
        ++opens_[card_no];
        if (handle != 0) slots_[handle] = card_no;
        return handle;
    }
    void CloseCard(std::int32_t handle) {
        Note(handle, "QAPIExtCloseCard");
        cards_.CloseCard(handle);
    }
    void Special(std::int32_t handle, std::int32_t job, std::int32_t p1, std::int32_t p2) {
        Note(handle, "QAPIExtSpecial");
        cards_.Special(handle, job, p1, p2);
    }
    std::uint32_t ReadDI32(std::int32_t handle, std::int32_t channel, std::int32_t mode) {
        Note(handle, "QAPIExtReadDI32");
        return cards_.ReadDI32(handle, channel, mode);
    }
    void WriteDO32(std::int32_t handle, std::int32_t channel, std::uint32_t value, std::int32_t mode) {
        if (Note(handle, "QAPIExtWriteDO32")) {
            const std::lock_guard lock(mutex_);
            ++writes_[slots_[handle]];
        }
        cards_.WriteDO32(handle, channel, value, mode);
    }
    bool HandleLost(std::int32_t handle) {
        Note(handle, "HandleLost");
        return cards_.HandleLost(handle);
    }

private:
    // Whether the handle is one the cards gave.
    bool Note(std::int32_t handle, const char* call) {
        const std::lock_guard lock(mutex_);
        const auto slot = slots_.find(handle);
        if (slot == slots_.end()) return false;
        calls_[static_cast<std::size_t>(slot->second)].push_back(call);
        return true;
    }

    TSimulatedCards cards_;
    TQLibDriver table_;
    std::mutex mutex_;
    std::map<std::int32_t, int> slots_;
    std::array<int, 8> writes_{};
    std::array<std::vector<std::string>, 8> calls_{};
    std::array<int, 8> opens_{};
};

// The recording fake driver (tests/support) with the driver's two optional queries a real
// driver may offer: how its last call went, and which cards are lost. `Tell` decides the
// outcome of each call from its name and handle (done unless it says otherwise); an open that
// gives no handle is refused with `OpenReason`. Every call on a handle, HandleLost included,
// is recorded by handle.
class TTellingDriver {
public:
    struct TOutcome {
        std::int32_t Outcome = QLIB_CALL_DONE;
        std::string Reason;
    };
    using TTell = std::function<TOutcome(const std::string& call, std::int32_t handle)>;

    TTellingDriver() : table_(MakeDriverTable(*this)) {}
    const TQLibDriver& Driver() const { return table_; }
    FakeDriver& Fake() { return fake_; }

    TTell Tell;
    std::string OpenReason = "not plugged in";
    std::set<std::int32_t> Lost;
    // The direction a handle's card has, as HandleDirection tells it (absent: -1).
    std::map<std::int32_t, std::int32_t> Directions;

    // The names of the calls made on `handle`, in order.
    std::vector<std::string> CallsOn(std::int32_t handle) const;
    void ClearCalls() {
        on_handle_.clear();
        fake_.ClearCalls();
    }

    std::int32_t OpenCard(std::int32_t type, std::int32_t card_no);
    void CloseCard(std::int32_t handle);
    void Special(std::int32_t handle, std::int32_t job, std::int32_t p1, std::int32_t p2);
    std::uint32_t ReadDI32(std::int32_t handle, std::int32_t channel, std::int32_t mode);
    void WriteDO32(std::int32_t handle, std::int32_t channel, std::uint32_t value, std::int32_t mode);
    bool HandleLost(std::int32_t handle);
    std::int32_t LastCallOutcome(char* reason, std::int32_t size);
    std::int32_t HandleDirection(std::int32_t handle);

private:
    void Told(const std::string& call, std::int32_t handle);

    FakeDriver fake_;
    TQLibDriver table_;
    TOutcome last_;
    std::vector<std::pair<std::int32_t, std::string>> on_handle_;
};

// A served controller on the counting simulated cards, its server on a thread of its own,
// listening on a port of 127.0.0.1 the system chooses.
class TServedCards {
public:
    explicit TServedCards(service::TServiceOptions options = {}, std::array<bool, 8> present = {true, true, true, true,
                                                                                                   true, true, true, true});
    ~TServedCards();
    TServedCards(const TServedCards&) = delete;
    TServedCards& operator=(const TServedCards&) = delete;

    TSimulatedCards& Cards() { return driver_.Cards(); }
    TCountingCards& Counting() { return driver_; }
    int Port() const { return port_; }
    // Stops the server (closing every card) and returns what it logged.
    std::string Stop();

    // A libmodbus client of `unit`, connected; nullptr when the connection failed.
    std::unique_ptr<modbus_t, void (*)(modbus_t*)> Client(int unit) const;

private:
    TCountingCards driver_;
    std::unique_ptr<TVantrel> controller_;
    std::ostringstream log_;
    std::unique_ptr<service::TModbusServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::optional<std::string> stopped_log_;
};

// A plain TCP connection to 127.0.0.1:port for frames a well-behaved client never sends.
class TRawClient {
public:
    explicit TRawClient(int port);
    ~TRawClient();
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;
    bool Connected() const { return fd_ >= 0; }
    void Send(const std::vector<std::uint8_t>& bytes);
    // One whole answer frame, or nothing when the server closed the connection (or sent nothing
    // within the deadline).
    std::optional<std::vector<std::uint8_t>> Answer();
    // Whether the server closed the connection (within the deadline).
    bool ClosedByServer();
    int Fd() const { return fd_; }

private:
    bool ReadExactly(std::uint8_t* into, std::size_t count);
    int fd_ = -1;
};

// A Modbus TCP frame: MBAP header (transaction `tid`, protocol 0, length) and the PDU.
std::vector<std::uint8_t> Frame(std::uint16_t tid, std::uint8_t unit, const std::vector<std::uint8_t>& pdu);

}  // namespace zoda::testing
