#include "drivers/remote_cards.h"

#include <modbus.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "controller/driver_adapter.h"
#include "drivers/modbus_library.h"
#include "drivers/open_arguments.h"

namespace zoda {
namespace {

namespace map = modbus_map;

// A whole number within [low, high], or nullopt.
std::optional<int> Number(std::string_view text, int low, int high) {
    // from_chars skips no blanks, takes no "+" and reports overflow as an error. Comparing rest
    // with end rejects trailing text, so "1502x" gives nullopt rather than 1502.
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || rest != end || value < low || value > high) return std::nullopt;
    return value;
}

// A colon or percent sign passes only in a bracketed host, where an IPv6 address such as
// "fe80::1%eth0" needs them. Bytes from 0x80 up are refused first, so no part of a UTF-8 sequence
// gets through.
bool HostCharacter(char c, bool bracketed) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c == '.' || c == '-' || c == '_' || (bracketed && (c == ':' || c == '%'));
}

std::string Hex16(std::uint16_t value) {
    // "0x", four digits and the terminating null take 7 of the 8 bytes; a 16-bit value cannot need
    // more.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// Codes without a case of their own get the plain word "exception"; Exchange prints the number
// beside it, so the log still tells them apart.
std::string ExceptionName(int code) {
    switch (code) {
    case MODBUS_EXCEPTION_ILLEGAL_FUNCTION: return "illegal function";
    case MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS: return "illegal data address";
    case MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE: return "illegal data value";
    case MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE: return "server device failure";
    case MODBUS_EXCEPTION_ACKNOWLEDGE: return "acknowledge";
    case MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY: return "server device busy";
    case MODBUS_EXCEPTION_GATEWAY_PATH: return "gateway path unavailable";
    case MODBUS_EXCEPTION_GATEWAY_TARGET: return "gateway target failed to respond";
    default: return "exception";
    }
}

}  // namespace

std::string TRemoteSettings::Address() const {
    // Host is stored without brackets, so a colon in it can only mean IPv6. The brackets go back
    // on to keep the port distinct: host "::1" with port 1502 gives "[::1]:1502".
    const bool v6 = Host.find(':') != std::string::npos;
    return (v6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

// Reads HOST[:PORT][?KEY=VALUE&...]. The timeout argument holds unless a "timeout" key replaces
// it, and a key given twice keeps its last value. The error text is written only on failure; on
// success it is left as the caller had it.
std::optional<TRemoteSettings> ParseRemoteSettings(std::string_view text, std::string& error,
                                                   std::chrono::milliseconds timeout) {
    const std::string quoted = "\"" + std::string(text) + "\"";
    auto fail = [&](const std::string& why) -> std::optional<TRemoteSettings> {
        error = "remote server " + quoted + " not understood: " + why;
        return std::nullopt;
    };
    TRemoteSettings settings;
    settings.Timeout = timeout;

    const std::size_t query_at = text.find('?');
    std::string_view address = text.substr(0, query_at);
    std::string_view query = query_at == std::string_view::npos ? std::string_view() : text.substr(query_at + 1);

    std::string_view host = address;
    // Optional, so that no port and an empty port differ: "host" keeps the default port, while
    // "host:" yields an empty text that Number refuses.
    std::optional<std::string_view> port;
    const bool bracketed = !address.empty() && address.front() == '[';
    if (bracketed) {
        const std::size_t close = address.find(']');
        if (close == std::string_view::npos) return fail("an IPv6 address needs its closing \"]\"");
        // For "[::1]:1502" the closing bracket is at index 4, so the host is the 3 characters from
        // index 1, "::1", and what follows is ":1502".
        host = address.substr(1, close - 1);
        const std::string_view after = address.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail("expected \":PORT\" after \"]\"");
            port = after.substr(1);
        }
    } else if (const std::size_t colon = address.find(':'); colon != std::string_view::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        // A second colon without brackets would leave it unclear where the address ends and the
        // port starts, so it is refused rather than guessed.
        if (port->find(':') != std::string_view::npos) return fail("an IPv6 address goes in brackets, as in \"[::1]:1502\"");
    }
    if (host.empty()) return fail("expected HOST[:PORT], such as \"127.0.0.1:1502\"");
    for (const char c : host) {
        if (!HostCharacter(c, bracketed)) return fail("the host has a character that no host name has");
    }
    settings.Host = std::string(host);
    if (port) {
        const std::optional<int> number = Number(*port, 1, 65535);
        if (!number) return fail("the port must be a number from 1 to 65535");
        settings.Port = *number;
    }

    // Starts from the default map, so a text may name just the keys that differ. The values reach
    // the settings only after the checks that follow the loop.
    TGenericModuleMap generic;
    bool is_generic = false;
    // Each round cuts one item off the front of the query. A trailing "&" leaves nothing to read
    // and is accepted, but an empty item before another "&" has no "=" and fails.
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) return fail("expected KEY=VALUE after \"?\", not \"" + std::string(item) + "\"");
        const std::string_view key = item.substr(0, equals);
        const std::string_view value = item.substr(equals + 1);
        struct TKey {
            const char* Name;
            int Low, High;
            int* Target;
        };
        // Declared before the table because its address is both the place the value is stored and
        // the mark by which the timeout is told from the module keys below.
        int timeout_ms = 0;
        const TKey keys[] = {
            {"timeout", 1, 60000, &timeout_ms},
            {"unit", 0, 255, &generic.Unit},
            {"coils", 0, 65535, &generic.FirstCoil},
            {"inputs", 0, 65535, &generic.FirstInput},
            {"lines", 1, map::kLines, &generic.Lines},
        };
        const TKey* found = nullptr;
        for (const TKey& k : keys) {
            if (key == k.Name) found = &k;
        }
        if (found == nullptr) {
            return fail("unknown key \"" + std::string(key) + "\" (known: timeout, unit, coils, inputs, lines)");
        }
        const std::optional<int> number = Number(value, found->Low, found->High);
        if (!number) {
            return fail(std::string(found->Name) + " must be a number from " + std::to_string(found->Low) + " to " +
                        std::to_string(found->High));
        }
        *found->Target = *number;
        if (found->Target == &timeout_ms) {
            settings.Timeout = std::chrono::milliseconds(timeout_ms);
        } else {
            // Any key but the timeout makes the server a generic module, even when its value
            // equals the default.
            is_generic = true;
        }
    }
    if (is_generic) {
        // Modbus TCP knows units 0..247 and 255 ("no unit": the module itself).
        if (generic.Unit > 247 && generic.Unit != 255) return fail("unit must be a number from 0 to 247, or 255");
        // Checked after the loop because the keys come in any order and may be left out. The sum
        // is one past the last address: first 65534 with 2 lines gives 65536 and passes, ending at
        // 65535; first 65535 with 2 lines gives 65537 and fails.
        if (generic.FirstCoil + generic.Lines > 65536 || generic.FirstInput + generic.Lines > 65536) {
            return fail("the lines run past address 65535");
        }
        settings.Generic = generic;
    }
    return settings;
}

namespace {

// The request in the terms of the protocol, and where its answer goes.
struct TRequest {
    enum class TFunction {
        ReadDiscreteInputs = 2,
        ReadHoldingRegisters = 3,
        ReadInputRegisters = 4,
        WriteRegister = 6,
        WriteCoils = 15,
        WriteRegisters = 16,
    };
    TFunction Function;
    int Unit = 0;
    int Address = 0;
    int Count = 0;
    std::uint16_t* Registers = nullptr;  // read into, or written from
    std::uint8_t* Bits = nullptr;        // read into, or written from
    int Card = 0;                        // the card of our map it serves (1..8), 0 on a generic module
};

// What became of a request.
enum class TOutcome {
    Answered,
    Refused,     // an exception answer, or not sent (the connection was up, the unit not addressable)
    CardLost,    // the gateway's exceptions: the card behind the unit does not answer
    ServerLost,  // no connection, or it broke: every card of the server
};
struct TExchanged {
    TOutcome Outcome = TOutcome::Answered;
    bool Sent = false;  // the server may have seen it
    std::string Why;    // unless answered: the phrase for the host's line
};

// "Connection refused" -> "connection refused", in the middle of a phrase; "IPv6 ..." stays.
std::string Phrase(std::string text) {
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) != 0 &&
        std::islower(static_cast<unsigned char>(text[1])) != 0) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

std::string ExceptionCode(int code) {
    char number[8];
    std::snprintf(number, sizeof number, "%02X", code);
    return number;
}

// The direction a card of our map has, as its state register says it.
int DirectionOfState(std::uint16_t state) {
    switch (state) {
    case map::kCardOpenInput: return QLIB_DIRECTION_INPUT;
    case map::kCardOpenOutput: return QLIB_DIRECTION_OUTPUT;
    default: return -1;
    }
}

std::uint16_t Word(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }

void PutWord(std::vector<std::uint8_t>& frame, int value) {
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// The request as it goes on the wire: MBAP header and PDU, under our own transaction number
// (libmodbus's raw sender would number every request 0, and a reply to an earlier request would
// pass for the answer).
std::vector<std::uint8_t> RequestFrame(const TRequest& request, std::uint16_t transaction) {
    using TFunction = TRequest::TFunction;
    std::vector<std::uint8_t> frame;
    PutWord(frame, transaction);
    PutWord(frame, 0);  // protocol: Modbus
    PutWord(frame, 0);  // length, set below
    frame.push_back(static_cast<std::uint8_t>(request.Unit));
    frame.push_back(static_cast<std::uint8_t>(request.Function));
    PutWord(frame, request.Address);
    switch (request.Function) {
    case TFunction::ReadDiscreteInputs:
    case TFunction::ReadHoldingRegisters:
    case TFunction::ReadInputRegisters:
        PutWord(frame, request.Count);
        break;
    case TFunction::WriteRegister:
        PutWord(frame, request.Registers[0]);
        break;
    case TFunction::WriteCoils:
        PutWord(frame, request.Count);
        frame.push_back(static_cast<std::uint8_t>((request.Count + 7) / 8));
        for (int at = 0; at < request.Count; at += 8) {
            std::uint8_t byte = 0;
            for (int bit = 0; bit < 8 && at + bit < request.Count; ++bit) {
                if (request.Bits[at + bit] != 0) byte |= static_cast<std::uint8_t>(1U << bit);
            }
            frame.push_back(byte);
        }
        break;
    case TFunction::WriteRegisters:
        PutWord(frame, request.Count);
        frame.push_back(static_cast<std::uint8_t>(2 * request.Count));
        for (int i = 0; i < request.Count; ++i) PutWord(frame, request.Registers[i]);
        break;
    }
    const std::size_t after_length = frame.size() - 6;
    frame[4] = static_cast<std::uint8_t>(after_length >> 8);
    frame[5] = static_cast<std::uint8_t>(after_length & 0xFF);
    return frame;
}

// libmodbus reads a reply as long as its function says and checks none of its fields: a reply
// is ours only when every field says it answers this very request. Why not, or nullopt.
std::optional<std::string> ReplyMismatch(const TRequest& request, std::uint16_t transaction, const std::uint8_t* reply,
                                         int length) {
    using TFunction = TRequest::TFunction;
    const auto number = [](int value) { return std::to_string(value); };
    const int function = static_cast<int>(request.Function);
    if (Word(reply) != transaction) {
        return "reply to transaction " + number(Word(reply)) + " where transaction " + number(transaction) + " was asked";
    }
    if (Word(reply + 2) != 0) return "reply with protocol id " + number(Word(reply + 2)) + " (Modbus is 0)";
    if (reply[6] != request.Unit) {
        return "reply for unit " + number(reply[6]) + " to a request for unit " + number(request.Unit);
    }
    const bool exception = reply[7] == (function | 0x80);
    if (!exception && reply[7] != function) {
        return "reply with function " + number(reply[7]) + " to a request with function " + number(function);
    }
    // libmodbus took as many bytes as the function says; the header must say as many.
    if (Word(reply + 4) != length - 6) {
        return "reply whose length field says " + number(Word(reply + 4)) + " bytes where " + number(length - 6) + " came";
    }
    if (exception) return std::nullopt;  // its code in the next byte
    switch (request.Function) {
    case TFunction::ReadDiscreteInputs:
    case TFunction::ReadHoldingRegisters:
    case TFunction::ReadInputRegisters: {
        const int bytes = request.Function == TFunction::ReadDiscreteInputs ? (request.Count + 7) / 8 : 2 * request.Count;
        if (reply[8] != bytes) {
            return "reply with a byte count of " + number(reply[8]) + " to a request for " + number(bytes) + " bytes";
        }
        return std::nullopt;
    }
    case TFunction::WriteRegister:
    case TFunction::WriteCoils:
    case TFunction::WriteRegisters: {
        if (Word(reply + 8) != request.Address) {
            return "reply echoing address " + number(Word(reply + 8)) + " to a request for address " + number(request.Address);
        }
        // A single write echoes its value, a multiple one its count.
        const bool single = request.Function == TFunction::WriteRegister;
        const int asked = single ? request.Registers[0] : request.Count;
        if (Word(reply + 10) != asked) {
            return single ? "reply echoing value " + Hex16(Word(reply + 10)) + " to a request writing " +
                                Hex16(static_cast<std::uint16_t>(asked))
                          : "reply echoing count " + number(Word(reply + 10)) + " to a request for " + number(asked);
        }
        return std::nullopt;
    }
    }
    return std::nullopt;
}

// A read's data, from a reply that matched its request.
void TakeReadData(const TRequest& request, const std::uint8_t* reply) {
    const std::uint8_t* data = reply + 9;
    if (request.Function == TRequest::TFunction::ReadInputRegisters ||
        request.Function == TRequest::TFunction::ReadHoldingRegisters) {
        for (int i = 0; i < request.Count; ++i) request.Registers[i] = Word(data + 2 * i);
    } else if (request.Function == TRequest::TFunction::ReadDiscreteInputs) {
        for (int i = 0; i < request.Count; ++i) request.Bits[i] = (data[i / 8] >> (i % 8)) & 1U;
    }
}

// The libmodbus context of the server and whether it is connected.
class TConnection {
public:
    explicit TConnection(const TRemoteSettings& settings) : settings_(settings) {}
    ~TConnection() { Drop(); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // True means that a connect succeeded and nothing has dropped it since. A server that has gone
    // away meanwhile is noticed only by ClosedByServer or by a failing request.
    bool Up() const { return context_ != nullptr; }

    // Connects when not connected; false, with why in one phrase, when the server cannot be reached.
    bool Ensure(std::string& failure, int& error) {
        error = 0;
        if (context_ != nullptr) return true;
        std::string unloadable;
        modbus_ = ModbusLibrary(&unloadable);
        if (modbus_ == nullptr) {
            failure = unloadable;
            return false;
        }
        const std::string port = std::to_string(settings_.Port);
        modbus_t* context = modbus_->NewTcpPi(settings_.Host.c_str(), port.c_str());
        if (context == nullptr) {
            error = errno;
            failure = std::strerror(error);
            return false;
        }
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(settings_.Timeout).count();
        const auto seconds = static_cast<std::uint32_t>(micros / 1000000);
        const auto rest = static_cast<std::uint32_t>(micros % 1000000);
        // libmodbus waits this long for the connect too; the byte timeout bounds a frame cut short.
        modbus_->SetResponseTimeout(context, seconds, rest);
        modbus_->SetByteTimeout(context, seconds, rest);
        modbus_->SetErrorRecovery(context, MODBUS_ERROR_RECOVERY_NONE);
        if (modbus_->Connect(context) == -1) {
            error = errno;
            failure = modbus_->StrError(error);
            modbus_->Free(context);
            return false;
        }
        context_ = context;
        return true;
    }

    // May be called when already disconnected. The call table stays set, which lets Exchange still
    // look up the error text after dropping the connection.
    void Drop() {
        if (context_ == nullptr) return;
        modbus_->Close(context_);
        modbus_->Free(context_);
        context_ = nullptr;
    }

    modbus_t* Context() const { return context_; }
    // libmodbus's calls; set once a connection was tried with it loaded.
    const TModbusCalls& Calls() const { return *modbus_; }

    // Whether the server closed the connection (or sent what no request asked for) while it
    // was idle: nothing is due on it between requests. Asks the socket only, never the server.
    bool ClosedByServer() const {
        if (context_ == nullptr) return false;
        // The zero timeout makes poll return at once. An orderly close by the peer makes the
        // socket readable, so POLLIN covers it as well as stray bytes; POLLHUP and POLLERR are
        // reported without being asked for.
        pollfd socket{.fd = modbus_->GetSocket(context_), .events = POLLIN | POLLRDHUP, .revents = 0};
        return poll(&socket, 1, 0) > 0 && (socket.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    void SetTimeout(std::chrono::milliseconds timeout) {
        settings_.Timeout = timeout;
        Drop();  // the next connect applies it
    }

private:
    TRemoteSettings settings_;
    const TModbusCalls* modbus_ = nullptr;
    modbus_t* context_ = nullptr;
};

}  // namespace

// The state behind the driver calls, under one lock.
struct ZODA_DRIVERS_NO_EXPORT TRemoteCards::TImpl {
    struct TCard {
        bool Open = false;
        std::int32_t Handle = 0;
        bool Dead = false;
        std::string DeadBecause;  // what made it dead, for the calls that it then ignores
        int Direction = -1;       // QLIB_DIRECTION_*, or -1 when not known
        bool WordKnown = false;   // Word is what the card holds: read at the open, then written
        std::uint32_t Word = 0;
    };

    TImpl(TRemoteSettings settings, TRequestLog log, TRemoteCards& owner)
        : Settings(std::move(settings)), Connection(Settings), Log(std::move(log)), Driver(MakeDriverTable(owner)) {}

    TRemoteSettings Settings;
    mutable std::mutex Mutex;
    TConnection Connection;
    std::array<TCard, kCardCount> Cards{};
    std::int32_t NextHandle = 0x6D00;
    std::uint16_t Transaction = 0;  // of the last request sent
    TRequestLog Log;
    TQLibDriver Driver{};
    std::int32_t LastOutcome = QLIB_CALL_DONE;
    std::string LastReason;

    void Write(const std::string& line) const {
        if (Log) Log(line);
    }
    void Done() {
        LastOutcome = QLIB_CALL_DONE;
        LastReason.clear();
    }
    void Refuse(std::string why) {
        LastOutcome = QLIB_CALL_REFUSED;
        LastReason = std::move(why);
    }
    // A write or direction job that went wrong: whether the server may have applied it.
    void Failed(const TExchanged& exchanged) {
        if (exchanged.Outcome == TOutcome::ServerLost && exchanged.Sent) {
            LastOutcome = QLIB_CALL_UNCERTAIN;
            LastReason = exchanged.Why;
        } else {
            Refuse(exchanged.Why);
        }
    }

    TCard* CardOf(std::int32_t handle) {
        if (handle == 0) return nullptr;
        for (TCard& card : Cards) {
            if (card.Open && card.Handle == handle) return &card;
        }
        return nullptr;
    }
    const TCard* CardOf(std::int32_t handle) const { return const_cast<TImpl*>(this)->CardOf(handle); }

    // The card of an open handle that still works. A call on a dead one is refused with the
    // reason it died; on a handle that is not open it does nothing, and that is done.
    TCard* LiveCardOf(std::int32_t handle) {
        TCard* card = CardOf(handle);
        if (card == nullptr) {
            Done();
            return nullptr;
        }
        if (card->Dead) {
            Refuse(card->DeadBecause);
            return nullptr;
        }
        return card;
    }

    int CardNumber(const TCard& card) const { return 1 + static_cast<int>(&card - Cards.data()); }
    int UnitOf(const TCard& card) const {
        if (Settings.Generic) return Settings.Generic->Unit;
        return map::kFirstUnit + static_cast<int>(&card - Cards.data());
    }
    int CardOfRequest(const TCard& card) const { return Settings.Generic ? 0 : CardNumber(card); }

    std::string NoAnswer() const {
        return "no answer from " + Settings.Address() + " in " + std::to_string(Settings.Timeout.count()) + " ms";
    }
    std::string Unreachable(int error, const std::string& failure) const {
        if (error == ETIMEDOUT) return NoAnswer();
        return error == 0 ? failure : Settings.Address() + ": " + Phrase(failure);
    }

    TExchanged Exchange(const TRequest& request);
    // Applies a failed request's outcome to the handles; true when it was answered.
    bool Settle(const TExchanged& exchanged, TCard* card, bool refusal_kills);
    void KillEveryCard(const std::string& why);
    std::int32_t Open(std::int32_t card_type, std::int32_t card_no);
    void Direction(std::int32_t handle, std::int32_t job, std::int32_t parameter1);
    std::uint32_t Read(std::int32_t handle, std::int32_t channel);
    void WriteWord(std::int32_t handle, std::int32_t channel, std::uint32_t value);
    bool Lost(std::int32_t handle);
};

TExchanged TRemoteCards::TImpl::Exchange(const TRequest& request) {
    using TFunction = TRequest::TFunction;
    static constexpr const char* kNames[] = {"", "", "read discrete inputs", "read holding registers", "read input registers", "", "write register",
                                             "", "", "", "", "", "", "", "", "write coils", "write registers"};
    const int function = static_cast<int>(request.Function);
    const std::string asked = "Modbus " + Settings.Address() + " unit " + std::to_string(request.Unit) + " FC" +
                              std::to_string(function) + " " + kNames[function] + " " + std::to_string(request.Address) +
                              " count " + std::to_string(request.Count);
    const bool was_up = Connection.Up();
    std::string failure;
    int connect_error = 0;
    if (!Connection.Ensure(failure, connect_error)) {
        Write("Modbus " + Settings.Address() + " connect failed: " + failure);
        return {TOutcome::ServerLost, false, Unreachable(connect_error, failure)};
    }
    if (!was_up) Write("Modbus " + Settings.Address() + " connected");
    modbus_t* context = Connection.Context();
    const TModbusCalls& modbus = Connection.Calls();
    // Refuses what Modbus TCP cannot address (units 0..247, 255).
    if (modbus.SetSlave(context, request.Unit) == -1) {
        Write(asked + ": not sent: the unit cannot be addressed");
        return {TOutcome::Refused, false, "unit " + std::to_string(request.Unit) + " cannot be addressed"};
    }
    // Sent by hand and received by libmodbus, so that every field of the reply can be checked.
    const std::uint16_t transaction = ++Transaction;
    const std::vector<std::uint8_t> frame = RequestFrame(request, transaction);
    std::uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH] = {};
    int length = -1;
    int error = 0;
    if (send(modbus.GetSocket(context), frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
        error = errno != 0 ? errno : EIO;
    } else {
        length = modbus.ReceiveConfirmation(context, reply);
        if (length == -1) error = errno;
    }
    if (length != -1) {
        if (const std::optional<std::string> mismatch = ReplyMismatch(request, transaction, reply, length)) {
            // A reply that is not this request's: the stream can no longer be trusted.
            Connection.Drop();
            Write(asked + ": failed: " + *mismatch + "; connection dropped, every open card of " + Settings.Address() + " lost");
            return {TOutcome::ServerLost, true, Settings.Address() + ": " + *mismatch};
        }
    }
    if (length != -1 && (reply[7] & 0x80) == 0) {
        TakeReadData(request, reply);
        std::string values;
        if (request.Registers != nullptr) {
            for (int i = 0; i < request.Count; ++i) values += " " + Hex16(request.Registers[i]);
        } else {
            values = " ";
            for (int i = request.Count - 1; i >= 0; --i) values += request.Bits[i] != 0 ? '1' : '0';
        }
        const bool read = request.Function == TFunction::ReadDiscreteInputs || request.Function == TFunction::ReadInputRegisters ||
                          request.Function == TFunction::ReadHoldingRegisters;
        Write(asked + (read ? ": =" : ":") + values + (read ? "" : " done"));
        return {TOutcome::Answered, true, {}};
    }
    if (length != -1) {
        const int code = reply[8];
        Write(asked + ": exception 0x" + ExceptionCode(code) + " (" + ExceptionName(code) + ")");
        const bool gateway = code == MODBUS_EXCEPTION_GATEWAY_TARGET || code == MODBUS_EXCEPTION_GATEWAY_PATH;
        // Our service answers a card that is not there so.
        if (code == MODBUS_EXCEPTION_GATEWAY_TARGET && request.Card != 0) {
            return {TOutcome::CardLost, true, "card " + std::to_string(request.Card) + " is absent on " + Settings.Address()};
        }
        return {gateway ? TOutcome::CardLost : TOutcome::Refused, true,
                "exception " + ExceptionCode(code) + " from unit " + std::to_string(request.Unit)};
    }
    // No answer, a broken connection or an answer that is not one: what comes next on this
    // connection cannot be trusted to belong to the next request.
    Connection.Drop();
    Write(asked + ": failed: " + modbus.StrError(error) + "; connection dropped, every open card of " + Settings.Address() +
          " lost");
    return {TOutcome::ServerLost, true, Unreachable(error, modbus.StrError(error))};
}

void TRemoteCards::TImpl::KillEveryCard(const std::string& why) {
    for (TCard& c : Cards) {
        if (c.Open && !c.Dead) {
            c.Dead = true;
            c.DeadBecause = why;
        }
    }
}

bool TRemoteCards::TImpl::Settle(const TExchanged& exchanged, TCard* card, bool refusal_kills) {
    const auto kill = [&] {
        if (card == nullptr || card->Dead) return;
        card->Dead = true;
        card->DeadBecause = exchanged.Why;
    };
    switch (exchanged.Outcome) {
    case TOutcome::Answered:
        return true;
    case TOutcome::Refused:
        if (refusal_kills) kill();
        return false;
    case TOutcome::CardLost:
        kill();
        return false;
    case TOutcome::ServerLost:
        KillEveryCard(exchanged.Why);
        return false;
    }
    return false;
}

std::int32_t TRemoteCards::TImpl::Open(std::int32_t card_type, std::int32_t card_no) {
    if (auto refused = RefusedOpenArguments(card_type, card_no, kCardCount)) {
        Refuse(std::move(*refused));
        return 0;
    }
    if (Settings.Generic && card_no != 0) {
        Refuse(Settings.Address() + " is a module, which serves card 1 only");
        return 0;
    }
    TCard& card = Cards[static_cast<std::size_t>(card_no)];
    const std::string name = "card " + std::to_string(card_no + 1);
    if (card.Open) {
        Refuse(name + " is already open");
        return 0;
    }
    int direction = -1;
    std::optional<std::uint32_t> word;
    if (Settings.Generic) {
        std::uint8_t bits[map::kLines] = {};
        const TRequest request{TRequest::TFunction::ReadDiscreteInputs, Settings.Generic->Unit,
                               Settings.Generic->FirstInput, Settings.Generic->Lines, nullptr, bits};
        const TExchanged exchanged = Exchange(request);
        if (!Settle(exchanged, nullptr, false)) {
            Refuse(exchanged.Why);
            return 0;
        }
    } else {
        // A read only: opening a card to look at it must not change its lines.
        std::uint16_t state = map::kCardAbsent;
        const TRequest request{TRequest::TFunction::ReadInputRegisters, UnitOf(card), map::kCardStateRegister, 1, &state,
                               nullptr, card_no + 1};
        const TExchanged exchanged = Exchange(request);
        if (!Settle(exchanged, nullptr, false)) {
            Refuse(exchanged.Why);
            return 0;
        }
        if (state == map::kCardAbsent) {
            Refuse(name + " is absent on " + Settings.Address());
            return 0;
        }
        direction = DirectionOfState(state);
        // Also a read only: the word the card holds, so that a host opening it again knows what
        // its lines drive and does not take it for 0.
        std::uint16_t words[2] = {};
        const TRequest held{TRequest::TFunction::ReadHoldingRegisters, UnitOf(card), map::kOutputWordLow, 2, words,
                            nullptr, card_no + 1};
        const TExchanged read = Exchange(held);
        if (!Settle(read, nullptr, false)) {
            Refuse(read.Why);
            return 0;
        }
        word = static_cast<std::uint32_t>(words[0]) | static_cast<std::uint32_t>(words[1]) << 16;
    }
    card = TCard{.Open = true, .Handle = ++NextHandle, .Dead = false, .DeadBecause = {}, .Direction = direction,
                 .WordKnown = word.has_value(), .Word = word.value_or(0)};
    Done();
    return card.Handle;
}

void TRemoteCards::TImpl::Direction(std::int32_t handle, std::int32_t job, std::int32_t parameter1) {
    TCard* card = LiveCardOf(handle);
    if (card == nullptr) return;
    Done();
    if (job != QLIB_JOB_DIRECTION) return;
    if (parameter1 != QLIB_DIRECTION_INPUT && parameter1 != QLIB_DIRECTION_OUTPUT) return;
    if (Settings.Generic) {
        card->Direction = parameter1;
        return;
    }
    std::uint16_t value = parameter1 == QLIB_DIRECTION_OUTPUT ? map::kDirectionOutput : map::kDirectionInput;
    const TRequest request{TRequest::TFunction::WriteRegister, UnitOf(*card), map::kDirectionRegister, 1, &value, nullptr,
                           CardOfRequest(*card)};
    const TExchanged exchanged = Exchange(request);
    if (Settle(exchanged, card, false)) {
        card->Direction = parameter1;
        return;
    }
    Failed(exchanged);
    // Refused, it kept the direction it had; unanswered, it may have either.
    if (LastOutcome == QLIB_CALL_UNCERTAIN) card->Direction = -1;
}

std::uint32_t TRemoteCards::TImpl::Read(std::int32_t handle, std::int32_t channel) {
    TCard* card = LiveCardOf(handle);
    if (card == nullptr) return 0;
    Done();
    if (channel != 0) return 0;
    if (Settings.Generic) {
        std::uint8_t bits[map::kLines] = {};
        const TRequest request{TRequest::TFunction::ReadDiscreteInputs, Settings.Generic->Unit,
                               Settings.Generic->FirstInput, Settings.Generic->Lines, nullptr, bits};
        const TExchanged exchanged = Exchange(request);
        if (!Settle(exchanged, card, true)) {
            Refuse(exchanged.Why);
            return 0;
        }
        std::uint32_t word = 0;
        for (int line = 0; line < Settings.Generic->Lines; ++line) {
            if (bits[line] != 0) word |= std::uint32_t{1} << line;
        }
        return word;
    }
    std::uint16_t words[2] = {};
    const TRequest request{TRequest::TFunction::ReadInputRegisters, UnitOf(*card), map::kInputWordLow, 2, words, nullptr,
                           CardOfRequest(*card)};
    const TExchanged exchanged = Exchange(request);
    // A read changes nothing, so one that failed is simply not done, whatever became of it.
    if (!Settle(exchanged, card, true)) {
        Refuse(exchanged.Why);
        return 0;
    }
    return static_cast<std::uint32_t>(words[0]) | static_cast<std::uint32_t>(words[1]) << 16;
}

void TRemoteCards::TImpl::WriteWord(std::int32_t handle, std::int32_t channel, std::uint32_t value) {
    TCard* card = LiveCardOf(handle);
    if (card == nullptr) return;
    Done();
    if (channel != 0) return;
    TExchanged exchanged;
    if (Settings.Generic) {
        std::uint8_t bits[map::kLines] = {};
        for (int line = 0; line < Settings.Generic->Lines; ++line) bits[line] = (value >> line) & 1U;
        const TRequest request{TRequest::TFunction::WriteCoils, Settings.Generic->Unit, Settings.Generic->FirstCoil,
                               Settings.Generic->Lines, nullptr, bits};
        exchanged = Exchange(request);
    } else {
        std::uint16_t words[2] = {static_cast<std::uint16_t>(value & 0xFFFF), static_cast<std::uint16_t>(value >> 16)};
        const TRequest request{TRequest::TFunction::WriteRegisters, UnitOf(*card), map::kOutputWordLow, 2, words, nullptr,
                               CardOfRequest(*card)};
        exchanged = Exchange(request);
    }
    if (!Settle(exchanged, card, false)) {
        // Refused, the card keeps its word; not answered, it may hold either.
        if (exchanged.Sent && exchanged.Outcome != TOutcome::Refused) card->WordKnown = false;
        Failed(exchanged);
        return;
    }
    card->WordKnown = true;
    card->Word = value;
}

bool TRemoteCards::TImpl::Lost(std::int32_t handle) {
    TCard* card = CardOf(handle);
    if (card == nullptr) return false;
    // A server that went away while nothing was asked of it (killed, restarted, an idle
    // timeout) shows before the next operation rather than in its result.
    if (!card->Dead && Connection.ClosedByServer()) {
        Connection.Drop();
        Write("Modbus " + Settings.Address() + " closed the connection; every open card of " + Settings.Address() + " lost");
        KillEveryCard(Settings.Address() + " closed the connection");
    }
    return card->Dead;
}

TRemoteCards::TRemoteCards(TRemoteSettings settings, TRequestLog log)
    : impl_(std::make_unique<TImpl>(std::move(settings), std::move(log), *this)) {}

TRemoteCards::~TRemoteCards() = default;

const TQLibDriver& TRemoteCards::Driver() const { return impl_->Driver; }

void TRemoteCards::SetTimeout(std::chrono::milliseconds timeout) {
    const std::lock_guard lock(impl_->Mutex);
    impl_->Settings.Timeout = timeout;
    impl_->Connection.SetTimeout(timeout);
}

void TRemoteCards::SetRequestLog(TRequestLog log) {
    const std::lock_guard lock(impl_->Mutex);
    impl_->Log = std::move(log);
}

TRemoteSettings TRemoteCards::Settings() const {
    const std::lock_guard lock(impl_->Mutex);
    return impl_->Settings;
}

bool TRemoteCards::Connected() const {
    const std::lock_guard lock(impl_->Mutex);
    return impl_->Connection.Up();
}

std::int32_t TRemoteCards::OpenCard(std::int32_t card_type, std::int32_t card_no) {
    const std::lock_guard lock(impl_->Mutex);
    return impl_->Open(card_type, card_no);
}

void TRemoteCards::CloseCard(std::int32_t handle) {
    const std::lock_guard lock(impl_->Mutex);
    // The server keeps its cards open; closing ours is bookkeeping only.
    if (TImpl::TCard* card = impl_->CardOf(handle)) *card = TImpl::TCard{};
    impl_->Done();
}

void TRemoteCards::Special(std::int32_t handle, std::int32_t job, std::int32_t parameter1, std::int32_t) {
    const std::lock_guard lock(impl_->Mutex);
    impl_->Direction(handle, job, parameter1);
}

std::uint32_t TRemoteCards::ReadDI32(std::int32_t handle, std::int32_t channel, std::int32_t) {
    const std::lock_guard lock(impl_->Mutex);
    return impl_->Read(handle, channel);
}

void TRemoteCards::WriteDO32(std::int32_t handle, std::int32_t channel, std::uint32_t value, std::int32_t) {
    const std::lock_guard lock(impl_->Mutex);
    impl_->WriteWord(handle, channel, value);
}

bool TRemoteCards::HandleLost(std::int32_t handle) {
    const std::lock_guard lock(impl_->Mutex);
    return impl_->Lost(handle);
}

std::int32_t TRemoteCards::LastCallOutcome(char* reason, std::int32_t size) const {
    const std::lock_guard lock(impl_->Mutex);
    if (reason != nullptr && size > 0) {
        const std::size_t length = std::min(impl_->LastReason.size(), static_cast<std::size_t>(size) - 1);
        impl_->LastReason.copy(reason, length);
        reason[length] = '\0';
    }
    return impl_->LastOutcome;
}

bool TRemoteCards::HandleWord(std::int32_t handle, std::uint32_t* word) const {
    const std::lock_guard lock(impl_->Mutex);
    const TImpl::TCard* card = impl_->CardOf(handle);
    if (card == nullptr || card->Dead || !card->WordKnown) return false;
    *word = card->Word;
    return true;
}

std::int32_t TRemoteCards::HandleDirection(std::int32_t handle) const {
    const std::lock_guard lock(impl_->Mutex);
    const TImpl::TCard* card = impl_->CardOf(handle);
    if (card == nullptr || card->Dead || impl_->Settings.Generic) return -1;
    return card->Direction;
}

}  // namespace zoda
