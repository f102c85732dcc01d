// Fuzz target: the network service's request handling on eight simulated cards. The input is a
// sequence of steps: a Modbus TCP request to a unit (its PDU as the bytes give it), a card pulled
// or plugged in, or the service's retry of absent cards. Every request must get a well-formed
// answer of its own function, or one of the service's exceptions; an exception changes no card,
// and an answer changes none but the addressed one.
#include <fcntl.h>
#include <modbus/modbus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "controller/vantrel.h"
#include "drivers/simulated_cards.h"
#include "service/card_table.h"
#include "service/request_handler.h"

extern const std::string kFuzzAlphabet = [] {
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    return every_byte;
}();

namespace {

using zoda::TSimulatedCards;

const std::uint8_t* g_input = nullptr;
std::size_t g_input_size = 0;

[[noreturn]] void Fail(const char* what, std::size_t step) {
    std::fprintf(stderr, "service: step %zu: %s; input:", step, what);
    for (std::size_t i = 0; i < g_input_size; ++i) std::fprintf(stderr, " %02x", g_input[i]);
    std::fprintf(stderr, "\n");
    std::abort();
}

// One socket pair for every input: the handler answers on one end, the check reads the other.
struct TWire {
    int Ends[2] = {-1, -1};
    modbus_t* Framing = nullptr;
    TWire() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, Ends) != 0) std::abort();
        Framing = modbus_new_tcp("127.0.0.1", 1502);
        modbus_set_socket(Framing, Ends[0]);
    }
    std::vector<std::uint8_t> Take() const {
        std::vector<std::uint8_t> answer(512);
        const ssize_t got = recv(Ends[1], answer.data(), answer.size(), 0);
        answer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return answer;
    }
};

struct TSnapshot {
    std::array<std::uint32_t, 8> Latch{};
    std::array<bool, 8> Output{};
    std::array<std::uint32_t, 8> Held{};
    std::array<bool, 8> Dead{};  // pulled while held: the service may find it lost on any request
};

TSnapshot Snap(const TSimulatedCards& cards, const zoda::service::TCardTable& table) {
    TSnapshot s;
    for (int slot = 0; slot < 8; ++slot) {
        const auto card = cards.card(slot);
        s.Latch[static_cast<std::size_t>(slot)] = card.Latch;
        s.Output[static_cast<std::size_t>(slot)] = card.Output;
        s.Held[static_cast<std::size_t>(slot)] = table.Outputs(slot + 1);
        s.Dead[static_cast<std::size_t>(slot)] = card.Dead || !card.Present;
    }
    return s;
}

// A card gone before the request may lose the word the service held for it, nothing else.
bool SameCard(const TSnapshot& a, const TSnapshot& b, std::size_t slot) {
    const bool held = a.Held[slot] == b.Held[slot] || (a.Dead[slot] && b.Held[slot] == 0);
    return a.Latch[slot] == b.Latch[slot] && a.Output[slot] == b.Output[slot] && held;
}

std::uint16_t Word(const std::uint8_t* at) { return static_cast<std::uint16_t>((at[0] << 8) | at[1]); }

// The length a normal answer to `pdu` must have (MBAP header included).
std::size_t AnswerLength(const std::vector<std::uint8_t>& adu) {
    const std::uint8_t function = adu[7];
    const int count = adu.size() >= 12 ? Word(&adu[10]) : 0;
    switch (function) {
        case 1:
        case 2:
            return 9 + static_cast<std::size_t>((count + 7) / 8);
        case 3:
        case 4:
            return 9 + 2 * static_cast<std::size_t>(count);
        case 5:
        case 6:
        case 15:
        case 16:
            return 12;
        case 23:
            return 9 + 2 * static_cast<std::size_t>(count);
        default:
            return 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TWire wire;
    if (size < 2) return 0;
    g_input = data;
    g_input_size = size;
    TSimulatedCards cards;
    for (int slot = 0; slot < 8; ++slot) cards.SetPresent(slot, (data[1] >> slot) & 1u);
    std::ostringstream log;
    zoda::TVantrel controller(nullptr, cards.Driver());
    zoda::service::TCardTable table(controller, {true, true, true, true, true, true, true, true}, log);
    table.OpenAnswering();
    zoda::service::TRequestHandler handler(table, (data[0] & 1u) != 0);

    std::size_t at = 2;
    for (std::size_t step = 0; at < size && step < 64; ++step) {
        const std::uint8_t control = data[at++];
        if (control >= 0xF0) {
            const int slot = control & 7;
            cards.SetPresent(slot, (control & 8) != 0);
            continue;
        }
        if (control >= 0xE0) {
            table.OpenAnswering();
            continue;
        }
        if (at >= size) break;
        const std::size_t asked = 1 + data[at] % MODBUS_MAX_PDU_LENGTH;
        ++at;
        const std::size_t pdu_length = std::min<std::size_t>(asked, size - at);
        if (pdu_length == 0) break;
        const std::uint8_t unit = control % 12;  // cards 1..8 and units that are no card
        std::vector<std::uint8_t> adu{static_cast<std::uint8_t>(step >> 8), static_cast<std::uint8_t>(step), 0, 0,
                                      static_cast<std::uint8_t>((pdu_length + 1) >> 8),
                                      static_cast<std::uint8_t>(pdu_length + 1), unit};
        adu.insert(adu.end(), data + at, data + at + pdu_length);
        at += pdu_length;

        const TSnapshot before = Snap(cards, table);
        const auto outcome = handler.Answer(wire.Framing, adu.data(), static_cast<int>(adu.size()));
        const TSnapshot after = Snap(cards, table);
        const std::vector<std::uint8_t> answer = wire.Take();
        if (outcome.NoRequest) {
            if ((adu[7] & 0x80) == 0) Fail("a request taken for none", step);
            if (!answer.empty()) Fail("an answer to no request", step);
            for (std::size_t slot = 0; slot < 8; ++slot) {
                if (!SameCard(before, after, slot)) Fail("no request changed a card", step);
            }
            continue;
        }
        if (!outcome.Sent) Fail("no answer sent", step);
        if (answer.size() < 9) Fail("answer too short", step);
        if (answer[0] != adu[0] || answer[1] != adu[1] || answer[2] != 0 || answer[3] != 0) Fail("bad header", step);
        if (Word(&answer[4]) != answer.size() - 6) Fail("length field does not match", step);
        if (answer[6] != unit) Fail("answer of another unit", step);
        const std::uint8_t function = adu[7];
        if (answer[7] == (function | 0x80)) {
            const int code = answer[8];
            if (answer.size() != 9 || code != outcome.Exception) Fail("exception frame", step);
            if (code != 1 && code != 2 && code != 3 && code != 0x0A && code != 0x0B) Fail("unknown exception", step);
            for (std::size_t slot = 0; slot < 8; ++slot) {
                // A card found lost forgets the word it held, as the card itself did.
                if (code == 0x0B && slot + 1 == unit) {
                    if (after.Held[slot] != 0 && after.Held[slot] != before.Held[slot]) Fail("a lost card's word", step);
                    if (after.Latch[slot] != before.Latch[slot] || after.Output[slot] != before.Output[slot]) {
                        Fail("a lost card changed", step);
                    }
                    continue;
                }
                if (!SameCard(before, after, slot)) Fail("an exception changed a card", step);
            }
            continue;
        }
        if (outcome.Exception != 0 || answer[7] != function) Fail("answer of another function", step);
        if (answer.size() != AnswerLength(adu)) Fail("answer of the wrong length", step);
        if ((function == 5 || function == 6) && answer != adu) Fail("write not echoed", step);
        const bool writes = function == 5 || function == 6 || function == 15 || function == 16 || function == 23;
        for (std::size_t slot = 0; slot < 8; ++slot) {
            if ((!writes || slot + 1 != unit) && !SameCard(before, after, slot)) Fail("another card changed", step);
        }
        if (writes && (data[0] & 1u) != 0) Fail("a write answered under read-only", step);
    }
    return 0;
}
