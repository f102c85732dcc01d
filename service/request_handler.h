#pragma once

#include <modbus/modbus.h>

#include <cstdint>
#include <optional>

#include "drivers/modbus_library.h"
#include "service/card_table.h"

namespace zoda::service {

// Modbus exception codes the service answers with.
inline constexpr int kIllegalFunction = 0x01;      // unknown function; every write function under --read-only; a write to a card set to input
inline constexpr int kIllegalAddress = 0x02;       // outside the map
inline constexpr int kIllegalValue = 0x03;         // bad quantity, byte count, frame length, coil or direction value
inline constexpr int kServerDeviceFailure = 0x04;  // the card refused a write or direction, or may not have taken it
inline constexpr int kServerBusy = 0x06;           // the controller was busy (never on the service's one thread)
inline constexpr int kGatewayPathUnavailable = 0x0A;  // unit identifier that is no card (0, 9..255)
inline constexpr int kGatewayTargetFailed = 0x0B;  // the card is absent, lost or not served

// Answers one Modbus TCP request from the cards, so that each request is atomic: every check
// is made before anything changes, a write of both output registers (or of several coils) is
// one driver write, and only the addressed card (the unit identifier) is touched. A write the
// card refused, or may not have taken (the driver says so: a server of remote cards that
// answered it with an exception, or not in time), answers 04 and leaves the card's word and
// direction as they were; a card lost answers 0x0B.
// Function codes 1, 2, 3, 4, 5, 6, 15, 16 and 23 (write first, then read, as the protocol says).
class TRequestHandler {
public:
    TRequestHandler(TCardTable& cards, bool read_only);
    ~TRequestHandler();
    TRequestHandler(const TRequestHandler&) = delete;
    TRequestHandler& operator=(const TRequestHandler&) = delete;

    struct TOutcome {
        int Exception = 0;   // 0: a normal answer
        bool Wrote = false;  // outputs or a direction were written
        bool Sent = false;   // the answer went out on the socket
        // A function code with the exception bit set (or none at all) is no request: nothing is
        // answered, and the connection is to be closed.
        bool NoRequest = false;
    };
    // `adu` is one whole frame: the 7 bytes of the MBAP header, then the PDU; length 8..260.
    // The answer is written to `context`'s socket by libmodbus. Nothing is sent (and nothing
    // done) when libmodbus could not be loaded.
    TOutcome Answer(modbus_t* context, const std::uint8_t* adu, int length);

    // The checks and the request's effect on the cards (and the input word it reads), without an
    // answer: the exception code, or 0.
    int Execute(const std::uint8_t* adu, int length, bool& wrote);

    // The exception that answers a per-card call that was not done.
    static int ExceptionFor(const TCardResult& result);

private:
    void FillMap(int card);
    int Apply(int card, std::optional<std::uint32_t> outputs, std::optional<TQUSBcommand> direction);
    int WordThenOutputDirection(int card, std::uint32_t word);

    TCardTable& cards_;
    bool read_only_;
    const TModbusCalls* modbus_;  // nullptr: libmodbus could not be loaded
    modbus_mapping_t* map_;
    std::uint32_t inputs_ = 0;  // read by the request being answered
    std::uint16_t state_ = 0;   // the card-state register, where the request reads it
};

}  // namespace zoda::service
