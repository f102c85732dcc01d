#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

struct _modbus;
struct _modbus_mapping_t;

namespace zoda::testing {

// A Modbus TCP server on 127.0.0.1 for the remote cards' tests, answering from a map per unit
// with libmodbus's own reply, on a thread of its own. A test sets what each unit holds, reads
// what was written, sees every request, and makes the server fail: keep silent, answer an
// exception, drop its connections, or stop listening (and listen again on the same port).
class TFakeModbusServer {
public:
    struct TRequest {
        int Unit = 0, Function = 0, Address = 0, Count = 0;
        bool operator==(const TRequest&) const = default;
    };
    // Late: answers as it would, but only `late_by` (Fail) after the request came.
    enum class TFailure { None, Silent, Exception, Late };
    // A reply with one field that does not fit its request: another transaction, protocol id 1,
    // another unit, another function, an MBAP length one more or one less than what follows, a read's byte
    // count short by one register (the data cut to match), or a write's echo of another address
    // or value (a single write's value, a multiple one's count).
    enum class TWrongField { None, Transaction, Protocol, Unit, Function, Length, ShortLength, ByteCount, EchoedAddress, EchoedValue };

    // Listens on a free port.
    TFakeModbusServer();
    ~TFakeModbusServer();
    TFakeModbusServer(const TFakeModbusServer&) = delete;
    TFakeModbusServer& operator=(const TFakeModbusServer&) = delete;

    int Port() const { return port_; }

    // A unit of our card map: 32 coils and discrete inputs, 3 input and 3 holding registers,
    // the state register set to `state`.
    void AddCard(int unit, std::uint16_t state);
    // A unit with `lines` coils from `first_coil` and discrete inputs from `first_input`.
    void AddModule(int unit, int first_coil, int first_input, int lines);

    // A unit of our card map whose input word follows its output word, as a served card with
    // the loopback plug reads; lines in `stuck_at_0` always read 0.
    void SetLoopback(int unit, std::uint32_t stuck_at_0 = 0);

    void SetInputRegister(int unit, int address, std::uint16_t value);
    void SetHoldingRegister(int unit, int address, std::uint16_t value);
    std::uint16_t HoldingRegister(int unit, int address);
    void SetDiscreteInput(int unit, int address, bool on);
    bool Coil(int unit, int address);

    // How requests are answered from now on; `unit` -1 for every unit.
    void Fail(TFailure failure, int exception = 0, int unit = -1,
              std::chrono::milliseconds late_by = std::chrono::milliseconds(0));
    // Every reply from now on carries `field` wrong.
    void AnswerWith(TWrongField field);
    // Closes every client connection (at once, from the server thread).
    void DropConnections();
    // Stops listening and closes every connection: a connect is refused.
    void Stop();
    // Listens again on the same port.
    void Start();

    std::vector<TRequest> Requests();
    // How many of the requests were writes (of coils or registers, single or many).
    int WriteRequests();
    void ClearRequests();
    int Accepted() const { return accepted_.load(); }

private:
    void Listen();
    void Serve();
    // Sends libmodbus's reply to `query` on `client` with the wrong field changed.
    void ReplyWrongly(struct _modbus* context, const std::uint8_t* query, int length, _modbus_mapping_t* mapping, int client);

    int port_ = 0;
    int listen_fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> drop_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::map<int, _modbus_mapping_t*> units_;
    std::map<int, std::uint32_t> loopback_;  // unit -> lines stuck at 0
    TFailure failure_ = TFailure::None;
    int exception_ = 0;
    int failing_unit_ = -1;
    std::chrono::milliseconds late_by_{0};
    TWrongField wrong_field_ = TWrongField::None;
    std::vector<TRequest> requests_;
};

}  // namespace zoda::testing
