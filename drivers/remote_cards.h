#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "controller/qlib.h"
#include "drivers/drivers_export.h"
#include "drivers/modbus_map.h"

namespace zoda {

// Where a standard Modbus TCP digital I/O module keeps the lines that stand in for one card.
// Addresses are the protocol's (0-based), as they travel in the request.
struct ZODA_DRIVERS_EXPORT TGenericModuleMap {
    int Unit = 1;        // unit identifier the module answers to (0..247, or 255)
    int FirstCoil = 0;   // the coil of output line 0; lines 1.. follow
    int FirstInput = 0;  // the discrete input of input line 0; lines 1.. follow
    int Lines = 16;      // how many lines the card has (1..32); the others read 0 and are never written
};

// The server of the remote cards, and how to speak to it.
struct ZODA_DRIVERS_EXPORT TRemoteSettings {
    std::string Host;                       // a name or an address; IPv6 without brackets
    int Port = modbus_map::kDefaultPort;
    std::chrono::milliseconds Timeout{500};  // for the connect and for each answer
    // Set: the server is a generic module, which serves card 1 only (see TGenericModuleMap).
    // Unset: the server speaks our card map (modbus_map.h), card N at unit N.
    std::optional<TGenericModuleMap> Generic;

    // "host:port", "[v6 address]:port": how diagnostics name the server.
    std::string Address() const;
};

// Reads the text of a --remote option or of ZODA_REMOTE:
//   HOST[:PORT][?KEY=VALUE&KEY=VALUE...]
// HOST is a name or an IPv4 address, or an IPv6 address in brackets ("[::1]:1502"); PORT
// defaults to 1502 (a generic module usually listens on 502: give it). KEYs:
//   timeout=MS   answer and connect timeout in milliseconds (1..60000), overriding `timeout`
//   unit=N       the generic module's unit identifier (0..247 or 255, default 1)
//   coils=A      the address of its first coil (0..65535, default 0)
//   inputs=A     the address of its first discrete input (0..65535, default 0)
//   lines=L      how many lines it has (1..32, default 16)
// Any of unit, coils, inputs or lines makes the server a generic module. Examples:
//   "192.168.0.20", "bench-7:1502?timeout=1000", "10.0.0.5:502?unit=1&coils=0&inputs=0&lines=16".
// nullopt when the text is not understood; `error` then says why in one phrase that names the text.
ZODA_DRIVERS_EXPORT std::optional<TRemoteSettings> ParseRemoteSettings(std::string_view text, std::string& error,
                                                   std::chrono::milliseconds timeout = std::chrono::milliseconds{500});

// Cards served by a Modbus TCP server, behind the driver interface, so that they drive like
// local cards. One object speaks to one server over one connection, which all its cards share.
//
// On a server of our card map (modbus_map.h), card number N-1 of the driver calls is unit N:
//   open       reads the card's state (input register 2): a card that is present gives a handle,
//              and the state says its direction (open input, open output); nothing is written;
//   direction  job 154 with 0 or 7 writes 0 or 1 to holding register 2;
//   read       reads input registers 0 and 1 in one request: the input word;
//   write      writes holding registers 0 and 1 in one request: the output word.
// On a generic module (TRemoteSettings::Generic), card 1 is the module:
//   open       reads its discrete inputs: a module that answers gives a handle;
//   direction  is remembered only: its outputs are always the coils;
//   read       reads its discrete inputs, line i as bit i of the word;
//   write      writes its coils from the bits of the word.
// Closing a card sends nothing. A call on a handle that is not open does nothing (reads 0).
//
// Failures. A server that does not answer in time, refuses the connection, closes it or
// answers garbage drops the connection and makes every open handle of this server dead; an
// answer of exception 0x0B (gateway target failed to respond) or 0x0A (gateway path
// unavailable) makes the handle of that card dead. A dead handle reads 0 and ignores writes and
// direction jobs, and HandleLost says so, until it is closed; the next open connects again. A
// read the server refuses with another exception also makes its handle dead (a read that
// cannot be answered must not pass for a word of zeros); a write or direction job it refuses
// (a read-only server, a card set to input) is dropped and the handle stays open. Every
// failure is on the request log.
//
// A reply is an answer only when it fits its request in every field: the transaction number,
// protocol id 0, the unit, the function (or the function's exception), the MBAP length against
// the bytes that came, a read's byte count, and a write's echoed address and value (a single
// write) or count (a multiple one). Any other reply is garbage, with the field named as the
// reason ("127.0.0.1:1502: reply for unit 4 to a request for unit 3").
//
// How the last call went (LastCallOutcome), in the words hosts print on the card's line:
//   REFUSED    an open that gave no handle ("127.0.0.1:1503: connection refused", "no answer
//              from 127.0.0.1:1502 in 500 ms", "card 3 is absent on 127.0.0.1:1502", "exception
//              02 from unit 3"); a write or direction job the server refused ("exception 04 from
//              unit 3") or that was never sent; a read that failed, however; a call on a dead
//              handle (why it died);
//   UNCERTAIN  a write or direction job that was sent but whose answer did not come (no answer
//              in time, the connection broken): the server may have applied it;
//   DONE       everything else, a close and a call on a handle that is not open included.
// HandleDirection tells the direction of a card of our map as its open found it and answered
// direction jobs changed it; -1 on a generic module, on a dead handle, and after a direction job
// whose answer did not come. HandleWord tells the word it holds the same way (the open reads its
// holding registers 0 and 1 after its state).
//
// Thread-safe: calls from several threads take turns (one lock around each call, the network
// exchange included), so a call waits at most for the timeouts of the calls before it. The last
// call's outcome is the object's, not the thread's: one host, making its calls on one thread,
// asks for it right after the call.
class ZODA_DRIVERS_EXPORT TRemoteCards {
public:
    static constexpr int kCardCount = 8;

    // One line for each connect and each request: what was asked and what came back. Called
    // inside the driver call, with the driver's lock held; it must not call back into this object.
    using TRequestLog = std::function<void(const std::string& line)>;

    explicit TRemoteCards(TRemoteSettings settings, TRequestLog log = {});
    ~TRemoteCards();
    TRemoteCards(const TRemoteCards&) = delete;
    TRemoteCards& operator=(const TRemoteCards&) = delete;

    // The table for controllers; valid while this object lives.
    const TQLibDriver& Driver() const;
    TRemoteSettings Settings() const;
    // Takes effect from the next request.
    void SetTimeout(std::chrono::milliseconds timeout);
    void SetRequestLog(TRequestLog log);
    // Whether a connection is up (it is made by the first call that needs it).
    bool Connected() const;

    // The driver calls.
    std::int32_t OpenCard(std::int32_t card_type, std::int32_t card_no);
    void CloseCard(std::int32_t handle);
    void Special(std::int32_t handle, std::int32_t job, std::int32_t parameter1, std::int32_t parameter2);
    std::uint32_t ReadDI32(std::int32_t handle, std::int32_t channel, std::int32_t mode);
    void WriteDO32(std::int32_t handle, std::int32_t channel, std::uint32_t value, std::int32_t mode);
    // Whether `handle` is open and dead (see above); false for a handle that is not open. Also
    // notices, without a request, a connection the server has closed since the last request,
    // which makes every open handle of the server dead. Leaves the last call's outcome as it was.
    bool HandleLost(std::int32_t handle);
    // QLIB_CALL_DONE, _REFUSED or _UNCERTAIN for the most recent of the five calls above, and
    // its reason (empty when done) in `reason`, cut to `size` bytes and terminated.
    std::int32_t LastCallOutcome(char* reason, std::int32_t size) const;
    // QLIB_DIRECTION_INPUT or _OUTPUT, or -1 when not known (see above). Sends nothing.
    std::int32_t HandleDirection(std::int32_t handle) const;
    // The output word the card behind `handle` holds, as its open read it (holding registers 0
    // and 1) and answered writes changed it; false on a generic module, on a dead handle, and
    // after a write whose answer did not come.
    bool HandleWord(std::int32_t handle, std::uint32_t* word) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

}  // namespace zoda
