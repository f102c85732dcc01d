/*
 * Drives cards that sit behind a Modbus TCP server, giving them the same driver table a local card
 * library offers. A settings text is parsed into host, port, timeout and, optionally, the address
 * map of a generic module. Each card operation takes the mutex, finds its card by handle, builds a
 * request and passes it to Exchange, which connects on demand, and then to Settle, which turns the
 * outcome into success or failure and marks lost cards dead. One connection serves every card, so
 * losing it kills all open ones; a dead card stays dead until it is closed and opened again.
 */
#include "drivers/remote_cards.h"

#include <modbus.h>
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "controller/driver_adapter.h"
#include "drivers/modbus_library.h"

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

// The request in the terms of the protocol, and where its answer goes.
struct TRemoteCards::TRequest {
    // The values are the Modbus function codes. Exchange prints them and uses them as indexes into
    // its name table, so a new function also needs its name at that index.
    enum class TFunction { ReadDiscreteInputs = 2, ReadInputRegisters = 4, WriteRegister = 6, WriteCoils = 15, WriteRegisters = 16 };
    TFunction Function;
    int Unit = 0;
    int Address = 0;
    int Count = 0;
    // A request sets either Registers or Bits and leaves the other null; Exchange logs registers
    // when Registers is set and bits otherwise. The buffer belongs to the caller and must hold
    // Count elements until Exchange returns.
    std::uint16_t* Registers = nullptr;  // read into, or written from
    std::uint8_t* Bits = nullptr;        // read into, or written from
};

// The libmodbus context of the server and whether it is connected.
class TRemoteCards::TConnection {
public:
    // Keeps its own copy of the settings, which is why a new timeout has to be set both here and
    // in TRemoteCards.
    explicit TConnection(const TRemoteSettings& settings) : settings_(settings) {}
    ~TConnection() { Drop(); }

    // True means that a connect succeeded and nothing has dropped it since. A server that has gone
    // away meanwhile is noticed only by ClosedByServer or by a failing request.
    bool Up() const { return context_ != nullptr; }

    // Connects when not connected; false (with errno) when the server cannot be reached.
    bool Ensure(std::string& failure) {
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
            failure = std::strerror(errno);
            return false;
        }
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(settings_.Timeout).count();
        // libmodbus takes whole seconds and a remainder below one million microseconds: 1500 ms is
        // 1500000 microseconds, giving 1 and 500000.
        const auto seconds = static_cast<std::uint32_t>(micros / 1000000);
        const auto rest = static_cast<std::uint32_t>(micros % 1000000);
        // libmodbus waits this long for the connect too; the byte timeout bounds a frame cut short.
        modbus_->SetResponseTimeout(context, seconds, rest);
        modbus_->SetByteTimeout(context, seconds, rest);
        // Keeps libmodbus from reconnecting by itself. A lost connection must surface as an error,
        // so that the open cards are marked dead before Ensure connects anew.
        modbus_->SetErrorRecovery(context, MODBUS_ERROR_RECOVERY_NONE);
        if (modbus_->Connect(context) == -1) {
            // The message is taken before Free, which could change errno.
            failure = modbus_->StrError(errno);
            modbus_->Free(context);
            return false;
        }
        // Stored only after the connect succeeded, so a failed attempt leaves the object
        // disconnected and the next request tries again.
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

// The parameter has been moved from by the time the connection is made, so the connection is built
// from the member settings_, which must be initialised before connection_.
TRemoteCards::TRemoteCards(TRemoteSettings settings, TRequestLog log)
    : settings_(std::move(settings)),
      connection_(std::make_unique<TConnection>(settings_)),
      log_(std::move(log)),
      driver_(MakeDriverTable(*this)) {}

TRemoteCards::~TRemoteCards() = default;

// Drops the connection but marks no card dead: open cards keep their handles, and the next request
// reconnects with the new timeout.
void TRemoteCards::SetTimeout(std::chrono::milliseconds timeout) {
    const std::lock_guard lock(mutex_);
    settings_.Timeout = timeout;
    connection_->SetTimeout(timeout);
}

void TRemoteCards::SetRequestLog(TRequestLog log) {
    const std::lock_guard lock(mutex_);
    log_ = std::move(log);
}

TRemoteSettings TRemoteCards::Settings() const {
    const std::lock_guard lock(mutex_);
    return settings_;
}

bool TRemoteCards::Connected() const {
    const std::lock_guard lock(mutex_);
    return connection_->Up();
}

// The card operations reach this with the mutex held, so the log function runs inside the lock and
// delays the other operations while it runs.
void TRemoteCards::Log(const std::string& line) const {
    if (log_) log_(line);
}

TRemoteCards::TCard* TRemoteCards::CardOf(std::int32_t handle) {
    // Zero is what OpenCard returns on failure, so it must never match a card.
    if (handle == 0) return nullptr;
    for (TCard& card : cards_) {
        if (card.Open && card.Handle == handle) return &card;
    }
    return nullptr;
}

// For operations that talk to the server. CloseCard and HandleLost use CardOf instead, because
// they must also find dead cards.
TRemoteCards::TCard* TRemoteCards::LiveCardOf(std::int32_t handle) {
    TCard* card = CardOf(handle);
    return card != nullptr && !card->Dead ? card : nullptr;
}

int TRemoteCards::UnitOf(const TCard& card) const {
    if (settings_.Generic) return settings_.Generic->Unit;
    // The card's position in the array gives its unit, so the argument must be the element of
    // cards_ itself, never a copy. The third card has index 2 and gets kFirstUnit + 2.
    return map::kFirstUnit + static_cast<int>(&card - cards_.data());
}

// Sends one request and sorts the result: Answered; Refused, when the server declined or the unit
// could not be addressed; CardLost, when a gateway cannot reach the unit; ServerLost, when there
// is no usable connection. It marks no cards itself, so each caller must hand the outcome to
// Settle.
TRemoteCards::TOutcome TRemoteCards::Exchange(const TRequest& request) {
    using TFunction = TRequest::TFunction;
    static constexpr const char* kNames[] = {"", "", "read discrete inputs", "", "read input registers", "", "write register",
                                             "", "", "", "", "", "", "", "", "write coils", "write registers"};
    const int function = static_cast<int>(request.Function);
    const std::string asked = "Modbus " + settings_.Address() + " unit " + std::to_string(request.Unit) + " FC" +
                              std::to_string(function) + " " + kNames[function] + " " + std::to_string(request.Address) +
                              " count " + std::to_string(request.Count);
    // Taken before Ensure, which may connect, so that "connected" is logged once per new
    // connection and not for each request.
    const bool was_up = connection_->Up();
    std::string failure;
    if (!connection_->Ensure(failure)) {
        Log("Modbus " + settings_.Address() + " connect failed: " + failure);
        return TOutcome::ServerLost;
    }
    if (!was_up) Log("Modbus " + settings_.Address() + " connected");
    modbus_t* context = connection_->Context();
    const TModbusCalls& modbus = connection_->Calls();
    int done = modbus.SetSlave(context, request.Unit);
    if (done == -1) {
        Log(asked + ": not sent: the unit cannot be addressed");
        return TOutcome::Refused;
    }
    switch (request.Function) {
    case TFunction::ReadDiscreteInputs:
        done = modbus.ReadInputBits(context, request.Address, request.Count, request.Bits);
        break;
    case TFunction::ReadInputRegisters:
        done = modbus.ReadInputRegisters(context, request.Address, request.Count, request.Registers);
        break;
    case TFunction::WriteRegister:
        // This call takes the value itself rather than a buffer; such requests carry a Count of 1,
        // which the log loop below relies on.
        done = modbus.WriteRegister(context, request.Address, request.Registers[0]);
        break;
    case TFunction::WriteCoils:
        done = modbus.WriteBits(context, request.Address, request.Count, request.Bits);
        break;
    case TFunction::WriteRegisters:
        done = modbus.WriteRegisters(context, request.Address, request.Count, request.Registers);
        break;
    }
    if (done != -1) {
        std::string values;
        if (request.Registers != nullptr) {
            for (int i = 0; i < request.Count; ++i) values += " " + Hex16(request.Registers[i]);
        } else {
            values = " ";
            for (int i = request.Count - 1; i >= 0; --i) values += request.Bits[i] != 0 ? '1' : '0';
        }
        const bool read = request.Function == TFunction::ReadDiscreteInputs || request.Function == TFunction::ReadInputRegisters;
        Log(asked + (read ? ": =" : ":") + values + (read ? "" : " done"));
        return TOutcome::Answered;
    }
    // Saved at once, because the logging and the dropping of the connection below may overwrite
    // errno.
    const int error = errno;
    // libmodbus reports a server's exception as MODBUS_ENOBASE plus its code, with the gateway
    // target code as the upper bound here. MODBUS_ENOBASE + 2 becomes code 2, "illegal data
    // address". Such a reply is a proper answer, so the connection stays up.
    if (error > MODBUS_ENOBASE && error <= MODBUS_ENOBASE + MODBUS_EXCEPTION_GATEWAY_TARGET) {
        const int code = error - MODBUS_ENOBASE;
        char number[8];
        std::snprintf(number, sizeof number, "0x%02X", code);
        Log(asked + ": exception " + number + " (" + ExceptionName(code) + ")");
        // The server did answer, but the unit behind it cannot be reached, so just that card is
        // lost and the others carry on.
        const bool gateway = code == MODBUS_EXCEPTION_GATEWAY_TARGET || code == MODBUS_EXCEPTION_GATEWAY_PATH;
        return gateway ? TOutcome::CardLost : TOutcome::Refused;
    }
    // No answer, a broken connection or an answer that is not one: what comes next on this
    // connection cannot be trusted to belong to the next request.
    connection_->Drop();
    Log(asked + ": failed: " + modbus.StrError(error) + "; connection dropped, every open card of " + settings_.Address() +
        " lost");
    return TOutcome::ServerLost;
}

// Returns true only for an answered request. The card is null while one is being opened, since
// there is nothing to mark yet. Reads pass refusal_kills as true, because the 0 they return on
// failure looks like a real input word; writes and direction changes pass false, so the card
// survives a refusal.
bool TRemoteCards::Settle(TOutcome outcome, TCard* card, bool refusal_kills) {
    switch (outcome) {
    case TOutcome::Answered:
        return true;
    case TOutcome::Refused:
        if (refusal_kills && card != nullptr) card->Dead = true;
        return false;
    case TOutcome::CardLost:
        if (card != nullptr) card->Dead = true;
        return false;
    case TOutcome::ServerLost:
        // All cards share the connection, so every open one is marked, including when the request
        // that failed was for opening another card.
        for (TCard& c : cards_) {
            if (c.Open) c.Dead = true;
        }
        return false;
    }
    return false;
}

std::int32_t TRemoteCards::OpenCard(std::int32_t card_type, std::int32_t card_no) {
    const std::lock_guard lock(mutex_);
    if (card_type != QLIB_CARD_TYPE_ZODA_TTL24 || card_no < 0 || card_no >= kCardCount) return 0;
    if (settings_.Generic && card_no != 0) return 0;
    TCard& card = cards_[static_cast<std::size_t>(card_no)];
    // A dead card still counts as open, so it must be closed before it can be opened again.
    if (card.Open) return 0;
    bool present = false;
    if (settings_.Generic) {
        // A generic module is not asked for a card state; it counts as present when it answers a
        // read of its inputs. The bits themselves are not used.
        std::uint8_t bits[map::kLines] = {};
        const TRequest request{TRequest::TFunction::ReadDiscreteInputs, settings_.Generic->Unit,
                               settings_.Generic->FirstInput, settings_.Generic->Lines, nullptr, bits};
        present = Settle(Exchange(request), nullptr, false);
    } else {
        std::uint16_t state = map::kCardAbsent;
        const TRequest request{TRequest::TFunction::ReadInputRegisters, UnitOf(card), map::kCardStateRegister, 1, &state};
        present = Settle(Exchange(request), nullptr, false) && state != map::kCardAbsent;
    }
    if (!present) return 0;
    // Replacing the whole entry clears what an earlier use left behind, such as the dead mark. The
    // handle comes from a counter rather than the card number, so a handle from before a close
    // does not match the reopened card.
    card = TCard{.Open = true, .Handle = ++next_handle_};
    return card.Handle;
}

void TRemoteCards::CloseCard(std::int32_t handle) {
    const std::lock_guard lock(mutex_);
    // The server keeps its cards open; closing ours is bookkeeping only.
    if (TCard* card = CardOf(handle)) *card = TCard{};
}

void TRemoteCards::Special(std::int32_t handle, std::int32_t job, std::int32_t parameter1, std::int32_t) {
    const std::lock_guard lock(mutex_);
    TCard* card = LiveCardOf(handle);
    if (card == nullptr || job != QLIB_JOB_DIRECTION) return;
    if (parameter1 != QLIB_DIRECTION_INPUT && parameter1 != QLIB_DIRECTION_OUTPUT) return;
    const bool output = parameter1 == QLIB_DIRECTION_OUTPUT;
    if (settings_.Generic) {
        // Nothing is sent to a generic module for a direction change; the choice is only noted on
        // the card.
        card->Output = output;
        return;
    }
    std::uint16_t value = output ? map::kDirectionOutput : map::kDirectionInput;
    const TRequest request{TRequest::TFunction::WriteRegister, UnitOf(*card), map::kDirectionRegister, 1, &value};
    // The direction is recorded only once the server has accepted it; after a refusal or a loss
    // the card keeps the old value.
    if (Settle(Exchange(request), card, false)) card->Output = output;
}

// Returns 0 for an unknown or dead handle, another channel or a failed read, which is also a valid
// input word. HandleLost tells whether the card was lost.
std::uint32_t TRemoteCards::ReadDI32(std::int32_t handle, std::int32_t channel, std::int32_t) {
    const std::lock_guard lock(mutex_);
    TCard* card = LiveCardOf(handle);
    if (card == nullptr || channel != 0) return 0;
    if (settings_.Generic) {
        std::uint8_t bits[map::kLines] = {};
        const TRequest request{TRequest::TFunction::ReadDiscreteInputs, settings_.Generic->Unit,
                               settings_.Generic->FirstInput, settings_.Generic->Lines, nullptr, bits};
        if (!Settle(Exchange(request), card, true)) return 0;
        std::uint32_t word = 0;
        for (int line = 0; line < settings_.Generic->Lines; ++line) {
            if (bits[line] != 0) word |= std::uint32_t{1} << line;
        }
        return word;
    }
    // Both halves come from one request, low word first: registers 0x5678 and 0x1234 give
    // 0x12345678.
    std::uint16_t words[2] = {};
    const TRequest request{TRequest::TFunction::ReadInputRegisters, UnitOf(*card), map::kInputWordLow, 2, words};
    if (!Settle(Exchange(request), card, true)) return 0;
    return static_cast<std::uint32_t>(words[0]) | static_cast<std::uint32_t>(words[1]) << 16;
}

void TRemoteCards::WriteDO32(std::int32_t handle, std::int32_t channel, std::uint32_t value, std::int32_t) {
    const std::lock_guard lock(mutex_);
    TCard* card = LiveCardOf(handle);
    if (card == nullptr || channel != 0) return;
    if (settings_.Generic) {
        std::uint8_t bits[map::kLines] = {};
        // Bit 0 goes to the first coil. With 4 lines, the value 0x5 becomes 1, 0, 1, 0, and the
        // bits above the last line are not sent.
        for (int line = 0; line < settings_.Generic->Lines; ++line) bits[line] = (value >> line) & 1U;
        const TRequest request{TRequest::TFunction::WriteCoils, settings_.Generic->Unit, settings_.Generic->FirstCoil,
                               settings_.Generic->Lines, nullptr, bits};
        Settle(Exchange(request), card, false);
        return;
    }
    // Low word first, matching the order in which inputs are read: 0x00FF1234 is sent as 0x1234,
    // then 0x00FF.
    std::uint16_t words[2] = {static_cast<std::uint16_t>(value & 0xFFFF), static_cast<std::uint16_t>(value >> 16)};
    const TRequest request{TRequest::TFunction::WriteRegisters, UnitOf(*card), map::kOutputWordLow, 2, words};
    Settle(Exchange(request), card, false);
}

// Reports whether an open card has been lost; an unknown or closed handle gives false. It sends no
// request, so it does not wait for the server's answer.
bool TRemoteCards::HandleLost(std::int32_t handle) {
    const std::lock_guard lock(mutex_);
    TCard* card = CardOf(handle);
    if (card == nullptr) return false;
    // A server that went away while nothing was asked of it (killed, restarted, an idle
    // timeout) shows before the next operation rather than in its result.
    if (!card->Dead && connection_->ClosedByServer()) {
        connection_->Drop();
        Log("Modbus " + settings_.Address() + " closed the connection; every open card of " + settings_.Address() +
            " lost");
        // Marks every open card, this one included, so the return below gives true. Dropping the
        // connection first lets a later open start with a fresh connect.
        Settle(TOutcome::ServerLost, card, false);
    }
    return card->Dead;
}

}  // namespace zoda
