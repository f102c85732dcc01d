// The network service over a real socket on 127.0.0.1, with libmodbus as the client and raw
// frames where a client misbehaves.
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "drivers/modbus_map.h"
#include "service/network_address.h"
#include "service/request_handler.h"
#include "tests/service/service_fixture.h"
#include "tests/support/spin_wait.h"

namespace zoda::testing {
namespace {

namespace map = zoda::modbus_map;
using service::TServiceOptions;
using Bytes = std::vector<std::uint8_t>;

// ---- addresses ---------------------------------------------------------------------------

struct TAddressCase {
    // The address and port as one text; an IPv6 address has to stand in square brackets so that
    // its own colons are not taken for the one before the port.
    const char* Text;
    bool Valid;
    // Compared for valid texts alone; in a row that must not parse, the false here stands for
    // nothing.
    bool Loopback;
};

class ListenAddress : public ::testing::TestWithParam<TAddressCase> {};

// The parser's result is checked with an ASSERT first, so a text that wrongly fails to parse ends
// the case before the empty optional is dereferenced.
TEST_P(ListenAddress, ParsesNumericAddressesOnly) {
    const auto& c = GetParam();
    const auto address = service::ParseListenAddress(c.Text);
    ASSERT_EQ(address.has_value(), c.Valid);
    if (c.Valid) {
        EXPECT_EQ(service::IsLoopback(address->Address), c.Loopback);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ListenAddress,
                         ::testing::Values(TAddressCase{"127.0.0.1:1502", true, true},
                                           TAddressCase{"127.3.4.5:0", true, true},
                                           TAddressCase{"[::1]:1502", true, true},
                                           TAddressCase{"0.0.0.0:1502", true, false},
                                           TAddressCase{"192.168.1.10:502", true, false},
                                           TAddressCase{"[::]:502", true, false},
                                           TAddressCase{"[::ffff:127.0.0.1]:502", true, true},
                                           TAddressCase{"localhost:1502", false, false},
                                           TAddressCase{"127.0.0.1", false, false},
                                           TAddressCase{"127.0.0.1:65536", false, false},
                                           TAddressCase{"127.0.0.1:-1", false, false},
                                           TAddressCase{"::1:1502", false, false},
                                           TAddressCase{"[::1]1502", false, false},
                                           TAddressCase{"", false, false}));

struct TNetworkCase {
    const char* Network;
    // Carries a port because the listen-address parser demands one; the match uses the address
    // part alone, so the 5 in the rows has no effect.
    const char* Peer;  // a listen-address text, for its parser
    bool Contains;
};

class AllowedNetwork : public ::testing::TestWithParam<TNetworkCase> {};

// Both texts must parse before the match is tried, so a row with a typing error fails as such and
// does not pass as a peer outside the network.
TEST_P(AllowedNetwork, MatchesPeersByPrefix) {
    const auto& c = GetParam();
    const auto network = service::ParseNetwork(c.Network);
    const auto peer = service::ParseListenAddress(c.Peer);
    ASSERT_TRUE(network && peer);
    EXPECT_EQ(network->Contains(peer->Address), c.Contains);
}

INSTANTIATE_TEST_SUITE_P(Peers, AllowedNetwork,
                         ::testing::Values(TNetworkCase{"127.0.0.1", "127.0.0.1:5", true},
                                           TNetworkCase{"127.0.0.1", "127.0.0.2:5", false},
                                           TNetworkCase{"10.1.0.0/16", "10.1.200.3:5", true},
                                           TNetworkCase{"10.1.0.0/16", "10.2.0.3:5", false},
                                           TNetworkCase{"10.0.0.0/12", "10.15.255.255:5", true},
                                           TNetworkCase{"10.0.0.0/12", "10.16.0.0:5", false},
                                           TNetworkCase{"0.0.0.0/0", "8.8.8.8:5", true},
                                           TNetworkCase{"127.0.0.0/8", "[::ffff:127.9.9.9]:5", true},
                                           TNetworkCase{"127.0.0.0/8", "[::1]:5", false},
                                           TNetworkCase{"::1", "[::1]:5", true},
                                           TNetworkCase{"fd00::/8", "[fd12::1]:5", true},
                                           TNetworkCase{"fd00::/8", "[fe80::1]:5", false}));

// A prefix may be no longer than the address: 33 is one past the 32 bits of IPv4 and 129 one past
// the 128 of IPv6. A missing prefix after the slash, an address of three parts, a host name and a
// trailing letter are refused as well.
TEST(AllowedNetworkText, RefusesWhatIsNoNetwork) {
    for (const char* text : {"", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0/8", "host/8", "10.0.0.0/8x"}) {
        EXPECT_FALSE(service::ParseNetwork(text).has_value()) << text;
    }
}

// ---- the map -------------------------------------------------------------------------------

TEST(ServiceMap, EveryFunctionReadsAndWritesTheCard) {
    // The steps below build on one another: every expected word follows from the one before it, so
    // a step cannot be moved or dropped without working out the later values again. Unit 3 is card
    // 3, which the simulated cards keep in slot 2.
    TServedCards served;
    auto client = served.Client(3);
    ASSERT_TRUE(client);
    modbus_t* c = client.get();
    std::uint16_t registers[3] = {};
    // Opened as input: the state says so, and the direction register too.
    ASSERT_EQ(modbus_read_input_registers(c, map::kCardStateRegister, 1, registers), 1);
    EXPECT_EQ(registers[0], map::kCardOpenInput);
    // Must come before any word: a card opened as input refuses output writes with an exception.
    ASSERT_EQ(modbus_write_register(c, map::kDirectionRegister, map::kDirectionOutput), 1);
    ASSERT_EQ(modbus_read_input_registers(c, 0, 3, registers), 3);
    EXPECT_EQ(registers[2], map::kCardOpenOutput);
    EXPECT_TRUE(served.Cards().card(2).Output);

    // Both output registers in one request: one driver write of the whole word.
    const int writes = served.Counting().Writes(3);
    // The low register comes first, so the card's word is 0x0012 shifted up by 16 bits plus
    // 0x5AA5, which is 0x125AA5.
    const std::uint16_t word[2] = {0x5AA5, 0x0012};
    ASSERT_EQ(modbus_write_registers(c, map::kOutputWordLow, 2, word), 2);
    EXPECT_EQ(served.Counting().Writes(3), writes + 1);
    EXPECT_EQ(served.Cards().card(2).Latch, 0x125AA5u);
    // Holding registers give back what was set, the direction included, whereas the same three
    // addresses read as input registers give the inputs and the card's state.
    ASSERT_EQ(modbus_read_registers(c, 0, 3, registers), 3);
    EXPECT_EQ(registers[0], 0x5AA5);
    EXPECT_EQ(registers[1], 0x0012);
    EXPECT_EQ(registers[2], map::kDirectionOutput);
    // The loopback plug carries the outputs to the inputs.
    ASSERT_EQ(modbus_read_input_registers(c, map::kInputWordLow, 2, registers), 2);
    EXPECT_EQ(registers[0], 0x5AA5);
    EXPECT_EQ(registers[1], 0x0012);

    // A coil is one bit of the word the service holds.
    ASSERT_EQ(modbus_write_bit(c, 1, 1), 1);
    ASSERT_EQ(modbus_write_bit(c, 0, 0), 1);
    // The low byte was 0xA5, or 10100101. Setting bit 1 gives 10100111 and clearing bit 0 gives
    // 10100110, which is 0xA6; the other bits stay.
    EXPECT_EQ(served.Cards().card(2).Latch, 0x125AA6u);
    std::uint8_t bits[32] = {};
    ASSERT_EQ(modbus_read_bits(c, 0, 32, bits), 32);
    // All 32 coils can be read although the value reaches no higher than bit 20; the coils above
    // it must read 0.
    for (int bit = 0; bit < 32; ++bit) EXPECT_EQ(bits[bit], (0x125AA6u >> bit) & 1u) << bit;
    // Discrete inputs 16 to 23 are the low byte of the high input register, so they show the 0x12
    // that the loopback plug brings back.
    ASSERT_EQ(modbus_read_input_bits(c, 16, 8, bits), 8);
    for (int bit = 0; bit < 8; ++bit) EXPECT_EQ(bits[bit], (0x12u >> bit) & 1u) << bit;
    const std::uint8_t coils[4] = {1, 1, 1, 1};
    ASSERT_EQ(modbus_write_bits(c, 4, 4, coils), 4);
    // Coils 4 to 7 are set in one request, which turns the low byte from 0xA6 into 0xF6 and leaves
    // its lower four bits alone.
    EXPECT_EQ(served.Cards().card(2).Latch, 0x125AF6u);

    // The high register alone keeps the low half.
    ASSERT_EQ(modbus_write_register(c, map::kOutputWordHigh, 0x0034), 1);
    // 0x0034 takes the place of 0x0012, while 0x5AF6 stays from the coil writes before it.
    EXPECT_EQ(served.Cards().card(2).Latch, 0x345AF6u);

    // Write, then read, in one request.
    const std::uint16_t low = 0x0001;
    // The write is carried out before the read, so the answer already holds the new low word
    // 0x0001 next to the high word 0x0034 left by the step before.
    ASSERT_EQ(modbus_write_and_read_registers(c, map::kOutputWordLow, 1, &low, 0, 3, registers), 3);
    EXPECT_EQ(registers[0], 0x0001);
    EXPECT_EQ(registers[1], 0x0034);
    EXPECT_EQ(served.Cards().card(2).Latch, 0x340001u);

    // The other cards were not touched.
    for (int slot = 0; slot < 8; ++slot) {
        // Slot 2 is card 3, the one this test changed.
        if (slot == 2) continue;
        EXPECT_FALSE(served.Cards().card(slot).Output) << slot;
        EXPECT_EQ(served.Cards().card(slot).Latch, 0u) << slot;
    }
}

// ---- exceptions, and that nothing changed --------------------------------------------------

struct TExceptionCase {
    const char* Name;
    // The card number, 1 to 8. Any other unit has no card behind it, and the rows for 0, 9 and 255
    // expect the gateway path exception.
    std::uint8_t Unit;
    // The request from its function code on, with 16-bit fields high byte first; Frame puts the
    // header before it. Written as raw bytes because libmodbus would not send many of these
    // requests.
    Bytes Pdu;
    int Exception;  // 0: answered normally
};

class ServiceException : public ::testing::TestWithParam<TExceptionCase> {};

// Sets up card 2, takes a picture of all eight cards, sends one raw request and then checks three
// things: the answer, that the picture still holds, and that the same connection answers a plain
// read.
TEST_P(ServiceException, AnswersTheCodeAndChangesNothing) {
    const auto& c = GetParam();
    TServedCards served;
    // Card 2 set to output with a word on it, so a wrongly applied request would show.
    {
        auto client = served.Client(2);
        ASSERT_TRUE(client);
        // The direction goes first, since the word would be refused while the card is still an
        // input.
        ASSERT_EQ(modbus_write_register(client.get(), map::kDirectionRegister, 1), 1);
        const std::uint16_t word[2] = {0x1234, 0x0056};
        ASSERT_EQ(modbus_write_registers(client.get(), 0, 2, word), 2);
    }
    std::array<TSimulatedCards::Card, 8> before{};
    // Copies of the cards, taken after the setup, so the comparison further down covers just what
    // the raw request did.
    for (int slot = 0; slot < 8; ++slot) before[static_cast<std::size_t>(slot)] = served.Cards().card(slot);

    TRawClient raw(served.Port());
    ASSERT_TRUE(raw.Connected());
    // The transaction number has two different bytes, so an answer that swapped them or left them
    // out would show.
    raw.Send(Frame(0x4711, c.Unit, c.Pdu));
    const auto answer = raw.Answer();
    ASSERT_TRUE(answer.has_value());
    // Nine bytes is the shortest answer there can be: seven of header, the function code and one
    // more. Checking it here keeps the indexes below within the vector.
    ASSERT_GE(answer->size(), 9u);
    EXPECT_EQ((*answer)[0], 0x47);
    EXPECT_EQ((*answer)[1], 0x11);
    EXPECT_EQ((*answer)[6], c.Unit);
    if (c.Exception != 0) {
        // An exception answer repeats the function code with its top bit set, so a refused 0x03
        // comes back as 0x83, followed by the exception code and nothing else.
        EXPECT_EQ((*answer)[7], static_cast<std::uint8_t>(c.Pdu[0] | 0x80));
        EXPECT_EQ((*answer)[8], c.Exception);
        EXPECT_EQ(answer->size(), 9u);
    } else {
        EXPECT_EQ((*answer)[7], c.Pdu[0]);
    }
    // All eight cards are compared, not just the addressed one, so a request applied to the wrong
    // card shows too.
    for (int slot = 0; slot < 8; ++slot) {
        const auto now = served.Cards().card(slot);
        const auto& then = before[static_cast<std::size_t>(slot)];
        EXPECT_EQ(now.Latch, then.Latch) << slot;
        EXPECT_EQ(now.Output, then.Output) << slot;
        EXPECT_EQ(now.Open, then.Open) << slot;
    }
    // The connection still serves.
    raw.Send(Frame(1, 2, {0x03, 0, 0, 0, 2}));
    const auto next = raw.Answer();
    ASSERT_TRUE(next.has_value());
    // Four data bytes follow: the low word 0x1234, then the high word 0x0056, as the setup left
    // them. A refused request must neither close the connection nor leave bytes behind that would
    // spoil the next frame.
    EXPECT_EQ(*next, Frame(1, 2, {0x03, 4, 0x12, 0x34, 0x00, 0x56}));
}

// Coils from 30, three of them, end at 32, one past the last coil, 31. Start 0xFFFF with one coil
// would wrap to 0 in 16 bits and must still be refused. 2001 coils and 126 registers exceed both
// the count limit and the map, and the illegal value they get shows that the count is judged
// first. Nine coils need two data bytes, so a byte count of 1 is wrong. Cards 5 and 6 are still
// inputs; setting card 6 to input is therefore answered normally and changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Requests, ServiceException,
    ::testing::Values(
        TExceptionCase{"UnknownFunction", 2, {0x07}, service::kIllegalFunction},
        TExceptionCase{"UnknownFunctionWithData", 2, {0x2B, 0x0E, 0x01, 0x00}, service::kIllegalFunction},
        TExceptionCase{"CoilsPastTheMap", 2, {0x01, 0, 30, 0, 3}, service::kIllegalAddress},
        TExceptionCase{"CoilsFarPastTheMap", 2, {0x01, 0xFF, 0xFF, 0, 1}, service::kIllegalAddress},
        TExceptionCase{"NoCoils", 2, {0x01, 0, 0, 0, 0}, service::kIllegalValue},
        TExceptionCase{"TooManyCoils", 2, {0x01, 0, 0, 0x07, 0xD1}, service::kIllegalValue},
        TExceptionCase{"InputsPastTheMap", 2, {0x02, 0, 32, 0, 1}, service::kIllegalAddress},
        TExceptionCase{"HoldingPastTheMap", 2, {0x03, 0, 2, 0, 2}, service::kIllegalAddress},
        TExceptionCase{"TooManyHolding", 2, {0x03, 0, 0, 0, 126}, service::kIllegalValue},
        TExceptionCase{"InputRegisterPastTheMap", 2, {0x04, 0, 3, 0, 1}, service::kIllegalAddress},
        TExceptionCase{"ShortRead", 2, {0x03, 0, 0, 0}, service::kIllegalValue},
        TExceptionCase{"LongRead", 2, {0x03, 0, 0, 0, 1, 0}, service::kIllegalValue},
        TExceptionCase{"CoilPastTheMap", 2, {0x05, 0, 32, 0xFF, 0x00}, service::kIllegalAddress},
        TExceptionCase{"CoilValue", 2, {0x05, 0, 1, 0x12, 0x34}, service::kIllegalValue},
        TExceptionCase{"RegisterPastTheMap", 2, {0x06, 0, 3, 0, 1}, service::kIllegalAddress},
        TExceptionCase{"DirectionValue", 2, {0x06, 0, 2, 0, 7}, service::kIllegalValue},
        TExceptionCase{"CoilsByteCount", 2, {0x0F, 0, 0, 0, 9, 1, 0xFF}, service::kIllegalValue},
        TExceptionCase{"CoilsShortData", 2, {0x0F, 0, 0, 0, 9, 2, 0xFF}, service::kIllegalValue},
        TExceptionCase{"CoilsPastTheMap", 2, {0x0F, 0, 31, 0, 2, 1, 0x03}, service::kIllegalAddress},
        TExceptionCase{"RegistersByteCount", 2, {0x10, 0, 0, 0, 2, 2, 0, 1, 0, 2}, service::kIllegalValue},
        TExceptionCase{"RegistersPastTheMap", 2, {0x10, 0, 2, 0, 2, 4, 0, 1, 0, 2}, service::kIllegalAddress},
        // The word would be fine; the direction in the same request is not, so neither happens.
        TExceptionCase{"RegistersBadDirection", 2, {0x10, 0, 0, 0, 3, 6, 0, 1, 0, 2, 0, 9}, service::kIllegalValue},
        TExceptionCase{"WriteReadPastTheMap", 2, {0x17, 0, 0, 0, 4, 0, 0, 0, 1, 2, 0, 1}, service::kIllegalAddress},
        TExceptionCase{"WriteReadByteCount", 2, {0x17, 0, 0, 0, 3, 0, 0, 0, 1, 4, 0, 1}, service::kIllegalValue},
        // Words to a card set to input, or set to input by the same request: refused whole.
        TExceptionCase{"WordWithInputDirection", 2, {0x10, 0, 0, 0, 3, 6, 0, 1, 0, 2, 0, 0}, service::kIllegalFunction},
        TExceptionCase{"InputCard", 5, {0x05, 0, 1, 0xFF, 0x00}, service::kIllegalFunction},
        TExceptionCase{"InputCardRegister", 5, {0x06, 0, 0, 0, 1}, service::kIllegalFunction},
        TExceptionCase{"InputCardCoils", 5, {0x0F, 0, 0, 0, 1, 1, 1}, service::kIllegalFunction},
        TExceptionCase{"NoCardZero", 0, {0x03, 0, 0, 0, 1}, service::kGatewayPathUnavailable},
        TExceptionCase{"NoCardNine", 9, {0x03, 0, 0, 0, 1}, service::kGatewayPathUnavailable},
        TExceptionCase{"NoCard255", 255, {0x01, 0, 0, 0, 1}, service::kGatewayPathUnavailable},
        // Reads change nothing either.
        TExceptionCase{"ReadAll", 2, {0x04, 0, 0, 0, 3}, 0},
        TExceptionCase{"DirectionOfAnother", 6, {0x06, 0, 2, 0, 0}, 0}),
    [](const ::testing::TestParamInfo<TExceptionCase>& info) {
        // The index keeps the names apart, which GoogleTest requires: CoilsPastTheMap stands in
        // the table twice, once for reading and once for writing.
        return std::string(info.param.Name) + "_" + std::to_string(info.index);
    });

// A word together with the direction that makes it allowed: the direction comes first.
TEST(ServiceMap, WordAndOutputDirectionInOneRequest) {
    // Card 7 starts as an input, so the word can be accepted only if the direction at the end of
    // the same request counts for it.
    TServedCards served;
    auto client = served.Client(7);
    ASSERT_TRUE(client);
    // Low word, high word and direction, in register order; the word comes out as 0x0100FF.
    const std::uint16_t all[3] = {0x00FF, 0x0001, map::kDirectionOutput};
    const int writes = served.Counting().Writes(7);
    ASSERT_EQ(modbus_write_registers(client.get(), 0, 3, all), 3);
    // One driver write: the new word, not the old one first.
    EXPECT_EQ(served.Counting().Writes(7), writes + 1);
    EXPECT_TRUE(served.Cards().card(6).Output);
    EXPECT_EQ(served.Cards().card(6).Latch, 0x0100FFu);
}

// A read-only service refuses by function code, before it matters whether the addressed card could
// take the write.
TEST(ServiceReadOnly, RefusesEveryWriteAndAnswersReads) {
    TServiceOptions options;
    options.ReadOnly = true;
    TServedCards served(options);
    // One request for each write function. The second and the last aim at the direction register,
    // and the last would also read, yet it is refused whole.
    const Bytes writes[] = {{0x05, 0, 0, 0xFF, 0},
                            {0x06, 0, 2, 0, 1},
                            {0x0F, 0, 0, 0, 1, 1, 1},
                            {0x10, 0, 0, 0, 1, 2, 0, 1},
                            {0x17, 0, 0, 0, 1, 0, 2, 0, 1, 2, 0, 1}};
    TRawClient raw(served.Port());
    for (const Bytes& pdu : writes) {
        raw.Send(Frame(9, 1, pdu));
        const auto answer = raw.Answer();
        ASSERT_TRUE(answer.has_value());
        // The whole frame is compared: same transaction and unit, the function code with its top
        // bit set, then the exception code.
        EXPECT_EQ(*answer, Frame(9, 1, {static_cast<std::uint8_t>(pdu[0] | 0x80), service::kIllegalFunction}));
    }
    EXPECT_FALSE(served.Cards().card(0).Output);
    raw.Send(Frame(10, 1, {0x04, 0, 2, 0, 1}));
    // Answer returns an optional; one without a value is unequal to the expected frame, so a
    // closed connection fails here without being dereferenced.
    EXPECT_EQ(raw.Answer(), Frame(10, 1, {0x04, 2, 0, map::kCardOpenInput}));
}

// ---- cards that are not there --------------------------------------------------------------

TEST(ServiceCards, AbsentCardAnswersGatewayTargetUntilPluggedIn) {
    TServiceOptions options;
    // A short retry time, so the card is found again soon after it is plugged in.
    options.RetryMs = 20;
    // The third entry is card 3, which is slot 2 in the calls on the simulated cards.
    TServedCards served(options, {true, true, false, true, true, true, true, true});
    auto client = served.Client(3);
    ASSERT_TRUE(client);
    std::uint16_t value = 0xFFFF;
    // Only the state register answers for an absent card: it says so.
    ASSERT_EQ(modbus_read_input_registers(client.get(), map::kCardStateRegister, 1, &value), 1);
    EXPECT_EQ(value, map::kCardAbsent);
    EXPECT_EQ(modbus_read_registers(client.get(), 0, 1, &value), -1);
    // libmodbus turns the exception code into errno. Checking it tells a refusal by the service
    // from a timeout or a broken connection, which also return -1.
    EXPECT_EQ(errno, EMBXGTAR);
    EXPECT_EQ(modbus_write_bit(client.get(), 0, 1), -1);
    EXPECT_EQ(errno, EMBXGTAR);
    // No request asks for the card to be opened; the service's own retry has to find it, so the
    // test polls the state register until it does.
    served.Cards().SetPresent(2, true);
    EXPECT_TRUE(SpinUntil([&] {
        std::uint16_t state = 0;
        return modbus_read_input_registers(client.get(), map::kCardStateRegister, 1, &state) == 1 &&
               state == map::kCardOpenInput;
    }));
    EXPECT_EQ(modbus_read_registers(client.get(), 0, 1, &value), 1);
    // The server thread writes the log while it runs, so the text is taken from Stop once the
    // server has ended.
    const std::string log = served.Stop();
    EXPECT_NE(log.find("card 3 does not answer"), std::string::npos) << log;
    EXPECT_NE(log.find("card 3 open"), std::string::npos) << log;
}

// Unplugs card 4 while card 5 holds a word, and uses the counting driver to show that losing,
// retrying and reopening one card causes no calls on the other.
TEST(ServiceCards, LostCardIsClosedRetriedAndTheOthersStayServed) {
    TServiceOptions options;
    options.RetryMs = 20;
    TServedCards served(options);
    auto four = served.Client(4);
    auto five = served.Client(5);
    ASSERT_EQ(modbus_write_register(four.get(), map::kDirectionRegister, 1), 1);
    ASSERT_EQ(modbus_write_register(four.get(), map::kOutputWordLow, 0x00F0), 1);
    ASSERT_EQ(modbus_write_register(five.get(), map::kDirectionRegister, 1), 1);
    ASSERT_EQ(modbus_write_register(five.get(), map::kOutputWordLow, 0x0055), 1);

    // Empties the recorded calls and the open counts but not the write counts. The opens counted
    // from here are thus all retries, while Writes(5) further down still includes the write of the
    // setup.
    served.Counting().ClearCalls();
    // Slot 3 is card 4. The service is not told; it finds out when it next uses the card.
    served.Cards().SetPresent(3, false);
    std::uint16_t value = 0;
    EXPECT_EQ(modbus_read_input_registers(four.get(), map::kInputWordLow, 1, &value), -1);
    EXPECT_EQ(errno, EMBXGTAR);
    EXPECT_EQ(modbus_write_register(four.get(), map::kOutputWordLow, 0x0001), -1);
    EXPECT_EQ(errno, EMBXGTAR);
    ASSERT_EQ(modbus_read_input_registers(four.get(), map::kCardStateRegister, 1, &value), 1);
    EXPECT_EQ(value, map::kCardAbsent);
    // Tried again, one open a retry, while card 5 hears nothing of it: no close, no open, no
    // direction job, no word written again.
    EXPECT_TRUE(SpinUntil([&] { return served.Counting().Opens(4) >= 3; }));
    EXPECT_EQ(served.Counting().CallsOn(5), std::vector<std::string>{});
    const auto four_calls = served.Counting().CallsOn(4);
    // One close for the lost handle, however many retries follow: an open that gives no handle
    // leaves nothing to close.
    EXPECT_EQ(std::count(four_calls.begin(), four_calls.end(), "QAPIExtCloseCard"), 1);
    // The write asked for above was answered with an exception without reaching the driver.
    EXPECT_EQ(std::count(four_calls.begin(), four_calls.end(), "QAPIExtWriteDO32"), 0);
    const auto five_before = served.Cards().card(4);
    EXPECT_TRUE(five_before.Output);
    EXPECT_EQ(five_before.Latch, 0x55u);
    // Its own requests get what they ask for, and nothing more.
    ASSERT_EQ(modbus_read_input_registers(five.get(), map::kInputWordLow, 1, &value), 1);
    EXPECT_EQ(value, 0x0055);
    ASSERT_EQ(modbus_write_register(five.get(), map::kOutputWordLow, 0x0066), 1);
    EXPECT_EQ(served.Cards().card(4).Latch, 0x66u);
    // Covers everything since the calls were cleared, so a close or a direction job at any point
    // of the retries would show here.
    for (const std::string& call : served.Counting().CallsOn(5)) {
        EXPECT_TRUE(call == "HandleLost" || call == "QAPIExtReadDI32" || call == "QAPIExtWriteDO32") << call;
    }
    EXPECT_EQ(served.Counting().Writes(5), 2);  // the word of the setup and the one asked now

    served.Cards().SetPresent(3, true);
    // Waits for the output state, not just for any open one: the service sets the direction again
    // by itself, as no client has asked for it since the card came back.
    EXPECT_TRUE(SpinUntil([&] {
        std::uint16_t state = 0;
        return modbus_read_input_registers(four.get(), map::kCardStateRegister, 1, &state) == 1 &&
               state == map::kCardOpenOutput;
    }));
    // Back as it was set, its outputs from the power-up word on.
    ASSERT_EQ(modbus_read_registers(four.get(), map::kOutputWordLow, 1, &value), 1);
    // The 0x00F0 from before the loss is not put back, so outputs do not come on again until a
    // client writes.
    EXPECT_EQ(value, 0);
    ASSERT_EQ(modbus_write_register(four.get(), map::kOutputWordLow, 0x000F), 1);
    EXPECT_EQ(served.Cards().card(3).Latch, 0x0Fu);
    // Card 5 went on as it was through all of it.
    for (const std::string& call : served.Counting().CallsOn(5)) {
        EXPECT_TRUE(call == "HandleLost" || call == "QAPIExtReadDI32" || call == "QAPIExtWriteDO32") << call;
    }
    EXPECT_EQ(served.Cards().card(4).Latch, 0x66u);
    const std::string log = served.Stop();
    EXPECT_NE(log.find("card 4 lost"), std::string::npos) << log;
    EXPECT_NE(log.find("card 4 open"), std::string::npos) << log;
}

// A card left out of the service differs from one that is absent: here even the state register
// answers with an exception, while an absent card that is served reports its state.
TEST(ServiceCards, CardsNotServedAnswerGatewayTarget) {
    TServiceOptions options;
    options.Cards = {true, false, false, false, false, false, false, false};
    TServedCards served(options);
    // The card is plugged in, yet the service does not open it.
    EXPECT_FALSE(served.Cards().card(1).Open);
    auto client = served.Client(2);
    std::uint16_t value = 0;
    EXPECT_EQ(modbus_read_input_registers(client.get(), map::kCardStateRegister, 1, &value), -1);
    EXPECT_EQ(errno, EMBXGTAR);
    auto first = served.Client(1);
    EXPECT_EQ(modbus_read_input_registers(first.get(), map::kCardStateRegister, 1, &value), 1);
}

TEST(ServiceCards, ClosesEveryCardWhenItEnds) {
    TServedCards served;
    for (int slot = 0; slot < 8; ++slot) EXPECT_TRUE(served.Cards().card(slot).Open) << slot;
    // Ends the server but leaves the fixture and its simulated cards alive, so they can still be
    // looked at below.
    served.Stop();
    for (int slot = 0; slot < 8; ++slot) EXPECT_FALSE(served.Cards().card(slot).Open) << slot;
}

// ---- watchdog ------------------------------------------------------------------------------

TEST(ServiceSafeWord, OutputsGoToItAfterSilence) {
    TServiceOptions options;
    options.SafeWord = 0x000F00;
    // Short enough for the silence to come within the test, which sends nothing while it waits.
    options.SafeAfterMs = 50;
    TServedCards served(options);
    auto client = served.Client(4);
    ASSERT_EQ(modbus_write_register(client.get(), map::kDirectionRegister, 1), 1);
    ASSERT_EQ(modbus_write_register(client.get(), map::kOutputWordLow, 0x00AA), 1);
    // Looks at the simulated card directly, so that the wait itself makes no request to the
    // service.
    EXPECT_TRUE(SpinUntil([&] { return served.Cards().card(3).Latch == 0x000F00u; }));
    std::uint16_t value = 0;
    ASSERT_EQ(modbus_read_registers(client.get(), map::kOutputWordLow, 1, &value), 1);
    // The service's own copy of the word has followed, not just the card.
    EXPECT_EQ(value, 0x0F00);
    // Once: a later write stands until the next silence.
    ASSERT_EQ(modbus_write_register(client.get(), map::kOutputWordLow, 0x0001), 1);
    // The write in between armed the safe word again, so the next silence brings it back a second
    // time.
    EXPECT_TRUE(SpinUntil([&] { return served.Cards().card(3).Latch == 0x000F00u; }));
    // Cards set to input are left alone.
    EXPECT_EQ(served.Cards().card(0).Latch, 0u);
}

TEST(ServiceSafeWord, OutputsGoToItWhenTheLastClientLeaves) {
    TServiceOptions options;
    options.SafeWord = 0x000001;
    // Ten minutes, far longer than the test needs, so the safe word below comes from the last
    // client leaving and not from the silence.
    options.SafeAfterMs = 600000;
    TServedCards served(options);
    // Stays connected while the other client comes and goes, so that the one leaving first is not
    // the last.
    auto stays = served.Client(1);
    {
        // Lives in a block of its own: its connection ends at the closing brace, after it has set
        // the outputs.
        auto client = served.Client(1);
        ASSERT_EQ(modbus_write_register(client.get(), map::kDirectionRegister, 1), 1);
        ASSERT_EQ(modbus_write_register(client.get(), map::kOutputWordLow, 0x00AA), 1);
    }
    std::uint16_t value = 0;
    ASSERT_EQ(modbus_read_registers(stays.get(), 0, 1, &value), 1);
    // One client has left but another remains, so the word must stand.
    EXPECT_EQ(value, 0x00AA);
    // Closes the last connection, which is what makes the safe word due.
    stays.reset();
    EXPECT_TRUE(SpinUntil([&] { return served.Cards().card(0).Latch == 1u; }));
}

// ---- clients -------------------------------------------------------------------------------

TEST(ServiceClients, IdleTimeoutClosesASilentClientAndNotAnother) {
    TServiceOptions options;
    options.IdleTimeoutMs = 150;
    TServedCards served(options);
    // Connects and sends nothing at all, so its idle time runs from the start.
    TRawClient silent(served.Port());
    auto busy = served.Client(1);
    ASSERT_TRUE(silent.Connected() && busy);
    // The busy client keeps asking while the silent one is closed.
    std::atomic<bool> closed{false};
    // ClosedByServer blocks until the connection ends or its deadline passes, so it waits on a
    // thread of its own while this one keeps the other client busy. The flag is atomic because
    // both threads use it.
    std::thread watcher([&] { closed = silent.ClosedByServer(); });
    std::uint16_t value = 0;
    // The pauses of 5 ms are far below the idle time of 150 ms, so the busy client is not due to
    // be closed. The 1000 rounds bound the loop at some five seconds if the close never comes.
    for (int i = 0; i < 1000 && !closed; ++i) {
        ASSERT_EQ(modbus_read_registers(busy.get(), 0, 1, &value), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // After the join the flag has its final value, whichever way the loop ended.
    watcher.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(modbus_read_registers(busy.get(), 0, 1, &value), 1);
    EXPECT_NE(served.Stop().find("--idle-timeout"), std::string::npos);
}

TEST(ServiceClients, SlowSenderHoldsUpNobody) {
    TServiceOptions options;
    // The slow frame is 12 bytes with a pause of 10 ms after each, so it takes well under this
    // limit and is not cut off as idle.
    options.IdleTimeoutMs = 5000;
    TServedCards served(options);
    TRawClient slow(served.Port());
    auto other = served.Client(1);
    const Bytes frame = Frame(77, 1, {0x04, 0, 2, 0, 1});
    std::uint16_t value = 0;
    for (const std::uint8_t byte : frame) {
        slow.Send({byte});
        // Every byte of the slow frame leaves the server free for the other client.
        ASSERT_EQ(modbus_read_input_registers(other.get(), map::kCardStateRegister, 1, &value), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The answer is due once the last byte is in; the pieces must have been kept together and
    // apart from the other client's requests.
    EXPECT_EQ(slow.Answer(), Frame(77, 1, {0x04, 2, 0, map::kCardOpenInput}));
}

// Twenty frames of 12 bytes go out in a single send, so the server may find several requests, or a
// part of one, in what it reads at once and has to keep the rest for later.
TEST(ServiceClients, PipelinedRequestsAreAnsweredInOrder) {
    TServedCards served;
    TRawClient raw(served.Port());
    Bytes burst;
    for (std::uint16_t tid = 1; tid <= 20; ++tid) {
        const Bytes frame = Frame(tid, 1, {0x04, 0, 2, 0, 1});
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    raw.Send(burst);
    for (std::uint16_t tid = 1; tid <= 20; ++tid) {
        // The transaction numbers tell the otherwise equal answers apart: one left out, doubled or
        // out of turn fails at its place.
        EXPECT_EQ(raw.Answer(), Frame(tid, 1, {0x04, 2, 0, map::kCardOpenInput}));
    }
}

struct TBadFrame {
    const char* Name;
    // A whole frame, header included, since the fault lies in the header; Frame would build a
    // correct one.
    Bytes Bytes_;
};

class ServiceBadFrame : public ::testing::TestWithParam<TBadFrame> {};

// Unlike a bad request in a sound frame, which gets an exception and keeps its connection, a bad
// header leaves no way to tell where the next frame starts, so the connection is closed.
TEST_P(ServiceBadFrame, ClosesThatConnectionOnly) {
    TServedCards served;
    TRawClient bad(served.Port());
    auto good = served.Client(1);
    bad.Send(GetParam().Bytes_);
    EXPECT_TRUE(bad.ClosedByServer());
    std::uint16_t value = 0;
    EXPECT_EQ(modbus_read_input_registers(good.get(), map::kCardStateRegister, 1, &value), 1);
    // No card has been set to output, so nothing in the bad bytes was carried out as a write.
    for (int slot = 0; slot < 8; ++slot) EXPECT_FALSE(served.Cards().card(slot).Output);
}

// OtherProtocol has 1 where the protocol must be 0. NoPdu has length 1, which covers the unit
// alone. Oversized claims 0x0100, or 256 bytes, above the 254 that a unit and the largest PDU
// take; the rest is not sent, so the refusal must come from the header. Text puts the letter T and
// a space where the protocol belongs.
INSTANTIATE_TEST_SUITE_P(Frames, ServiceBadFrame,
                         ::testing::Values(TBadFrame{"OtherProtocol", {0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1}},
                                           TBadFrame{"NoPdu", {0, 1, 0, 0, 0, 1, 1}},
                                           TBadFrame{"Oversized", {0, 1, 0, 0, 0x01, 0x00, 1, 0x10}},
                                           TBadFrame{"Text", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}}),
                         [](const ::testing::TestParamInfo<TBadFrame>& info) { return info.param.Name; });

TEST(ServiceClients, MaxClientsRefusesTheOneTooMany) {
    TServiceOptions options;
    options.MaxClients = 2;
    TServedCards served(options);
    auto one = served.Client(1);
    auto two = served.Client(1);
    std::uint16_t value = 0;
    // An answer to both clients shows that the server has accepted them and both places are taken
    // before the third one connects.
    ASSERT_EQ(modbus_read_registers(one.get(), 0, 1, &value), 1);
    ASSERT_EQ(modbus_read_registers(two.get(), 0, 1, &value), 1);
    TRawClient three(served.Port());
    EXPECT_TRUE(three.ClosedByServer());
    // Gives up one place by closing the connection.
    two.reset();
    // The slot is free again once the server has seen the close.
    EXPECT_TRUE(SpinUntil([&] {
        // Connecting alone proves little, as the system can complete a connection that the server
        // then closes; the place counts as free once a read is answered. The client is dropped at
        // the end of each try.
        auto again = served.Client(1);
        return again && modbus_read_registers(again.get(), 0, 1, &value) == 1;
    }));
    EXPECT_NE(served.Stop().find("(--max-clients)"), std::string::npos);
}

TEST(ServiceClients, AllowRefusesOtherPeers) {
    TServiceOptions options;
    options.Allow.push_back(*service::ParseNetwork("10.0.0.0/8"));
    TServedCards served(options);
    TRawClient refused(served.Port());
    EXPECT_TRUE(refused.ClosedByServer());
    // The peer's port follows the colon and differs from run to run, so the text looked for ends
    // there.
    EXPECT_NE(served.Stop().find("refused 127.0.0.1:"), std::string::npos);
}

TEST(ServiceClients, QuietLogsNoConnections) {
    TServiceOptions options;
    options.Quiet = true;
    TServedCards served(options);
    { auto client = served.Client(1); }
    const std::string log = served.Stop();
    // The search also catches words that contain it, such as disconnect, so the client's leaving
    // must be just as quiet as its coming.
    EXPECT_EQ(log.find("connect"), std::string::npos) << log;
}

// Each client owns one coil (eight clients a card) and checks that what it wrote is what it reads.
TEST(ServiceLoad, SixtyFourClientsNeverLoseOrCrossAWrite) {
    TServiceOptions options;
    // All 64 clients below may be connected at the same time, so the limit has to leave room for
    // each.
    options.MaxClients = 64;
    TServedCards served(options);
    // Every card must be an output before the threads start, or their coil writes would be
    // refused.
    for (int card = 1; card <= 8; ++card) {
        auto client = served.Client(card);
        ASSERT_EQ(modbus_write_register(client.get(), map::kDirectionRegister, 1), 1);
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    // Bounds the run by time as well as by rounds, so a slow machine does fewer rounds and does
    // not take longer.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int i = 0; i < 64; ++i) {
        // The number is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads, which are joined below.
        clients.emplace_back([&, i] {
            // The remainder picks the card and the quotient the coil, so no two clients share a
            // pair: client 10 gets card 3 and coil 1, client 18 gets card 3 and coil 2.
            const int card = 1 + i % 8;
            const int coil = i / 8;
            auto client = served.Client(card);
            if (!client) {
                ++failures;
                return;
            }
            for (int round = 0; round < 200 && std::chrono::steady_clock::now() < until; ++round) {
                // Changes from round to round, so a write that was lost leaves the old value
                // behind and the read after it shows the difference.
                const int value = (round + i) % 2;
                // Neither 0 nor 1, so a bit that the read did not fill in cannot pass for the
                // right value.
                std::uint8_t bit = 2;
                if (modbus_write_bit(client.get(), coil, value) != 1 || modbus_read_bits(client.get(), coil, 1, &bit) != 1 ||
                    bit != value) {
                    ++failures;
                    return;
                }
            }
            // Leaves its coil set, so the final words show every client's last write.
            if (modbus_write_bit(client.get(), coil, 1) != 1) ++failures;
        });
    }
    // All threads must be done before the failures and the final words are looked at.
    for (auto& client : clients) client.join();
    EXPECT_EQ(failures, 0);
    // Coils 0 to 7 of each card have one owner apiece and all end set, which makes 0xFF. A coil
    // write that put back an old copy of its neighbours would leave a gap.
    for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(served.Cards().card(slot).Latch, 0xFFu) << slot;
}

}  // namespace
}  // namespace zoda::testing
