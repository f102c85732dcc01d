/*
 * Drives the remote card client against a fake Modbus server over real loopback TCP and checks
 * both what goes over the wire and what the caller is told. Most tests are tables: a row holds a
 * reason that names the test, a function that arranges the server or makes the calls, and the
 * expected requests, lost handles or outcome. A fixture opens the cards first and applies the row
 * afterwards, so a failure hits an open that already succeeded unless the open itself is tested.
 * Later tests go through a controller and through the driver binding, and the last table parses
 * server texts without any connection.
 */
#include "drivers/remote_cards.h"

#include <cstring>
#include <sstream>

#include "controller/card_result.h"
#include "controller/card_state.h"
#include "controller/line_test.h"
#include "controller/vantrel.h"
#include "drivers/driver_binding.h"
#include "tests/support/scripted_application.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_modbus_server.h"
#include "tests/support/row_name.h"

namespace zoda::testing {
// Kept in the request type's own namespace so that GoogleTest finds it by argument-dependent
// lookup. A mismatch then prints as "{unit 1, FC4, address 0, count 2}" and not as raw bytes.
void PrintTo(const TFakeModbusServer::TRequest& r, std::ostream* os) {
    *os << "{unit " << r.Unit << ", FC" << r.Function << ", address " << r.Address << ", count " << r.Count << "}";
}
}  // namespace zoda::testing

namespace zoda {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TFakeModbusServer;
namespace map = modbus_map;

// The type that opens. Its number is 92, as the traced open call further down shows, and the rows
// that ask for type 91 expect a refusal.
constexpr int kCardType = QLIB_CARD_TYPE_ZODA_TTL24;

// Without a generic map the client speaks our card map; with one it treats the server as a single
// module. The server must already be listening, since its port is read here. The port survives a
// stop and a restart, so the settings stay valid for both.
TRemoteSettings SettingsFor(const TFakeModbusServer& server, std::optional<TGenericModuleMap> generic = std::nullopt) {
    TRemoteSettings settings;
    settings.Host = "127.0.0.1";
    settings.Port = server.Port();
    // Short, so that the silent server's cases end soon; far above a loopback answer's time.
    settings.Timeout = std::chrono::milliseconds(150);
    settings.Generic = generic;
    return settings;
}

// A server of our card map with cards 1 to 3 present, and remote cards speaking to it.
class RemoteCardsTest : public ::testing::Test {
protected:
    // Card numbers passed to OpenCard count from 0 and units from 1, so these are card numbers 0
    // to 2. Card number 3 would be unit 4, which the server does not have.
    RemoteCardsTest() {
        for (int unit = 1; unit <= 3; ++unit) server_.AddCard(unit, map::kCardOpenInput);
    }
    // The order of these members matters. The client's initializer reads the server's port, and
    // its log callback appends to log_, so both must be built before it and destroyed after it.
    TFakeModbusServer server_;
    std::vector<std::string> log_;
    TRemoteCards cards_{SettingsFor(server_), [this](const std::string& line) { log_.push_back(line); }};
};

// --- what each call asks of the server ---

struct MappingRow {
    // Turned into the test's name by the generator given to the instantiation.
    const char* Reason;
    // Counted from 0, so the requests of this row carry unit CardNo + 1.
    int CardNo;
    // Made on an open handle of card CardNo, after the requests of the open were forgotten.
    std::function<void(TRemoteCards&, std::int32_t handle, TFakeModbusServer&)> Call;
    // Compared whole and in order, so an extra request fails the row just as a missing one does.
    std::vector<TFakeModbusServer::TRequest> Requests;
    // Looks at the server's registers after the call; may be empty.
    std::function<void(TFakeModbusServer&)> Check;
};

// Each request reads unit, function, address, count. The server records a count of 1 for a single
// write whatever its value, so {2, 6, 2, 1} does not show what was written and the row's check has
// to read the register.
const MappingRow kMappingRows[] = {
    {"direction output writes 1 to holding register 2 of the card's unit", 1,
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer&) { c.Special(h, QLIB_JOB_DIRECTION, QLIB_DIRECTION_OUTPUT, 0); },
     {{2, 6, 2, 1}}, [](TFakeModbusServer& s) { EXPECT_EQ(s.HoldingRegister(2, 2), map::kDirectionOutput); }},
    {"direction input writes 0 to holding register 2", 2,
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer&) {
         // The register starts at 0, so output is set first. Without it, the final 0 would not
         // prove that the input job wrote anything.
         c.Special(h, QLIB_JOB_DIRECTION, QLIB_DIRECTION_OUTPUT, 0);
         c.Special(h, QLIB_JOB_DIRECTION, QLIB_DIRECTION_INPUT, 0);
     },
     {{3, 6, 2, 1}, {3, 6, 2, 1}}, [](TFakeModbusServer& s) { EXPECT_EQ(s.HoldingRegister(3, 2), map::kDirectionInput); }},
    {"other jobs and direction parameters send nothing", 0,
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer&) {
         // One line has a foreign job with a valid direction, the other the direction job with a
         // parameter that is neither input nor output. Both must be dropped before the network.
         c.Special(h, 153, QLIB_DIRECTION_OUTPUT, 0);
         c.Special(h, QLIB_JOB_DIRECTION, 3, 0);
     },
     {}, {}},
    {"a write is both holding registers in one request, low half first", 0,
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer&) { c.WriteDO32(h, 0, 0x12345678, 0); },
     {{1, 16, 0, 2}},
     [](TFakeModbusServer& s) {
         // 0x12345678 splits into 0x5678 for register 0 and 0x1234 for register 1.
         EXPECT_EQ(s.HoldingRegister(1, 0), 0x5678);
         EXPECT_EQ(s.HoldingRegister(1, 1), 0x1234);
     }},
    {"a read is both input registers in one request", 0,
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) {
         // Register 0 is the low half: 0xBEEF and 0x00AD give 0x00ADBEEF. Unequal halves make a
         // swapped order visible.
         s.SetInputRegister(1, 0, 0xBEEF);
         s.SetInputRegister(1, 1, 0x00AD);
         EXPECT_EQ(c.ReadDI32(h, 0, 0), 0x00ADBEEFU);
     },
     {{1, 4, 0, 2}}, {}},
    {"a call on another channel sends nothing and reads 0", 0,
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) {
         // The card's own inputs are not 0, so the 0 expected from channel 1 cannot come from a
         // read of channel 0.
         s.SetInputRegister(1, 0, 0xFFFF);
         EXPECT_EQ(c.ReadDI32(h, 1, 0), 0U);
         c.WriteDO32(h, 1, 0xFF, 0);
     },
     {}, {}},
    {"a call on a handle that is not open sends nothing", 0,
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer&) {
         // Only h is open in this test, so h + 100 belongs to no card. Such a handle is not
         // reported as lost either: lost is said of a handle that was open and whose card went
         // away.
         EXPECT_EQ(c.ReadDI32(h + 100, 0, 0), 0U);
         c.WriteDO32(h + 100, 0, 0xFF, 0);
         c.Special(h + 100, QLIB_JOB_DIRECTION, QLIB_DIRECTION_OUTPUT, 0);
         EXPECT_FALSE(c.HandleLost(h + 100));
     },
     {}, {}},
};

class RemoteCardsMapping : public RemoteCardsTest, public ::testing::WithParamInterface<MappingRow> {};

TEST_P(RemoteCardsMapping, SendsTheRequestsOfTheCardMap) {
    const MappingRow& row = GetParam();
    const std::int32_t handle = cards_.OpenCard(kCardType, row.CardNo);
    ASSERT_NE(handle, 0);
    // Opening reads the card's state and word. Those requests are forgotten here so that the row
    // lists only its own.
    server_.ClearRequests();
    row.Call(cards_, handle, server_);
    EXPECT_EQ(server_.Requests(), row.Requests);
    if (row.Check) row.Check(server_);
    // None of these calls is a failure, the ignored ones included, so the handle must still be
    // alive.
    EXPECT_FALSE(cards_.HandleLost(handle));
}

INSTANTIATE_TEST_SUITE_P(Rows, RemoteCardsMapping, ::testing::ValuesIn(kMappingRows),
                         testing::NamedByReason<&MappingRow::Reason>());

// --- opening ---

TEST_F(RemoteCardsTest, OpenReadsTheStateRegisterAndTheWordOfUnitN) {
    // A word other than 0 is put on the card before the open, so that a client which merely
    // assumed 0 would be caught. Low 0x3456 and high 0x0012 make 0x123456.
    server_.SetHoldingRegister(3, map::kOutputWordLow, 0x3456);
    server_.SetHoldingRegister(3, map::kOutputWordHigh, 0x0012);
    // Card number 2 is unit 3. The open is expected to read one input register for the state and
    // then both holding registers for the word.
    const std::int32_t handle = cards_.OpenCard(kCardType, 2);
    EXPECT_NE(handle, 0);
    // Reads only: looking at a card changes nothing on it.
    EXPECT_THAT(server_.Requests(), ElementsAre(TFakeModbusServer::TRequest{3, 4, map::kCardStateRegister, 1},
                                                TFakeModbusServer::TRequest{3, 3, map::kOutputWordLow, 2}));
    std::uint32_t held = 0;
    ASSERT_TRUE(cards_.HandleWord(handle, &held));
    EXPECT_EQ(held, 0x123456U) << "the word the card holds, so that a host opening it again does not take it for 0";
    // The word is asked for again without another read by the test, so the new value has to come
    // from the answered write.
    cards_.WriteDO32(handle, 0, 0xABCDEF, 0);
    ASSERT_TRUE(cards_.HandleWord(handle, &held));
    EXPECT_EQ(held, 0xABCDEFU) << "an answered write is what it holds from then on";
}

// An open that must fail: how the server is set up before it, and which card is asked for.
struct OpenRow {
    const char* Reason;
    std::function<void(TFakeModbusServer&)> Arrange;
    // The defaults ask for a card that would open, so a row that leaves them alone fails only
    // because of what it arranged.
    int CardType = kCardType;
    int CardNo = 0;
};

// The rows refuse at different depths. A wrong type or a card number outside 0 to 7 fails on the
// arguments alone, a stopped server fails on connecting, and the others fail on the answer to a
// request or on its absence. Card number 3 needs no arrangement, since unit 4 was never added and
// gets exception 0x0B by itself.
const OpenRow kRefusedOpens[] = {
    {"the state register says absent", [](TFakeModbusServer& s) { s.SetInputRegister(1, map::kCardStateRegister, map::kCardAbsent); }},
    {"the server answers the unit with exception 0x0B", [](TFakeModbusServer&) {}, kCardType, 3},
    {"the server refuses the request", [](TFakeModbusServer& s) { s.Fail(TFakeModbusServer::TFailure::Exception, 0x02); }},
    {"the server does not answer", [](TFakeModbusServer& s) { s.Fail(TFakeModbusServer::TFailure::Silent); }},
    {"the server refuses the connection", [](TFakeModbusServer& s) { s.Stop(); }},
    {"another card type", [](TFakeModbusServer&) {}, 91, 0},
    {"a card number past eight", [](TFakeModbusServer&) {}, kCardType, 8},
    {"a negative card number", [](TFakeModbusServer&) {}, kCardType, -1},
};

class RemoteCardsRefusedOpen : public RemoteCardsTest, public ::testing::WithParamInterface<OpenRow> {};

TEST_P(RemoteCardsRefusedOpen, GivesNoHandle) {
    GetParam().Arrange(server_);
    // 0 is the value that stands for no handle, so a successful open must give something else.
    EXPECT_EQ(cards_.OpenCard(GetParam().CardType, GetParam().CardNo), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, RemoteCardsRefusedOpen, ::testing::ValuesIn(kRefusedOpens),
                         testing::NamedByReason<&OpenRow::Reason>());

// The second open is refused while the first handle lives and works after the close. The new
// handle must differ from the closed one, so that a caller still holding the old number cannot
// reach the reopened card by mistake.
TEST_F(RemoteCardsTest, ACardOpenHereDoesNotOpenTwice) {
    const std::int32_t first = cards_.OpenCard(kCardType, 0);
    ASSERT_NE(first, 0);
    EXPECT_EQ(cards_.OpenCard(kCardType, 0), 0);
    cards_.CloseCard(first);
    const std::int32_t second = cards_.OpenCard(kCardType, 0);
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
}

TEST_F(RemoteCardsTest, CardsOfOneServerShareOneConnection) {
    // Building the client connects to nothing; the first open does.
    EXPECT_FALSE(cards_.Connected());
    std::vector<std::int32_t> handles;
    for (int card_no = 0; card_no < 3; ++card_no) handles.push_back(cards_.OpenCard(kCardType, card_no));
    for (const std::int32_t handle : handles) {
        ASSERT_NE(handle, 0);
        cards_.WriteDO32(handle, 0, 1, 0);
        cards_.ReadDI32(handle, 0, 0);
    }
    EXPECT_TRUE(cards_.Connected());
    // Three opens with a write and a read on each card went over a single accepted connection.
    // This sharing is why a broken connection takes every card with it in the failure tests below.
    EXPECT_EQ(server_.Accepted(), 1);
}

// --- failures ---

enum class TDies { ThisCard, EveryCard, None };

// One failure, the call that meets it on card 0, and which handles are expected to be dead
// afterwards.
struct FailureRow {
    const char* Reason;
    std::function<void(TFakeModbusServer&)> Fail;  // on unit 1 (card 0), or the whole server
    std::function<void(TRemoteCards&, std::int32_t handle)> Call;
    TDies Dies;
};

// Expects 0 because the rows that use it make the read fail. The failure test puts 0x1234 in the
// inputs first, so a read that got through would be noticed.
void Read(TRemoteCards& c, std::int32_t h) { EXPECT_EQ(c.ReadDI32(h, 0, 0), 0U); }
void Write(TRemoteCards& c, std::int32_t h) { c.WriteDO32(h, 0, 0xA5, 0); }
void Direction(TRemoteCards& c, std::int32_t h) { c.Special(h, QLIB_JOB_DIRECTION, QLIB_DIRECTION_OUTPUT, 0); }

// Limited to unit 1, so card 0 is refused while card 1 is still answered. Silent, stopped and
// dropped servers affect every unit.
std::function<void(TFakeModbusServer&)> Exception(int code) {
    return [code](TFakeModbusServer& s) { s.Fail(TFakeModbusServer::TFailure::Exception, code, 1); };
}
void Silent(TFakeModbusServer& s) { s.Fail(TFakeModbusServer::TFailure::Silent); }
void Refuse(TFakeModbusServer& s) { s.Stop(); }
void Drop(TFakeModbusServer& s) { s.DropConnections(); }

// Three outcomes are told apart. A timeout or broken connection kills every handle, since the
// cards share the connection. An exception to a read, or 0x0B to any of the calls tried here,
// kills only the card that was asked. Exception 0x01 or 0x04 to a write, or 0x01 to a direction
// job, only refuses that call, because the card is still there.
const FailureRow kFailureRows[] = {
    {"read timed out", Silent, Read, TDies::EveryCard},
    {"write timed out", Silent, Write, TDies::EveryCard},
    {"direction timed out", Silent, Direction, TDies::EveryCard},
    {"read after the server stopped", Refuse, Read, TDies::EveryCard},
    {"read on a connection the server closed", Drop, Read, TDies::EveryCard},
    {"write on a connection the server closed", Drop, Write, TDies::EveryCard},
    {"read answered gateway target failed", Exception(0x0B), Read, TDies::ThisCard},
    {"write answered gateway target failed", Exception(0x0B), Write, TDies::ThisCard},
    {"direction answered gateway target failed", Exception(0x0B), Direction, TDies::ThisCard},
    {"read answered gateway path unavailable", Exception(0x0A), Read, TDies::ThisCard},
    {"read answered illegal data address", Exception(0x02), Read, TDies::ThisCard},
    {"read answered server device failure", Exception(0x04), Read, TDies::ThisCard},
    {"write answered illegal function as a read-only server does", Exception(0x01), Write, TDies::None},
    {"write answered server device failure as to a card set to input", Exception(0x04), Write, TDies::None},
    {"direction answered illegal function", Exception(0x01), Direction, TDies::None},
};

class RemoteCardsFailure : public RemoteCardsTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(RemoteCardsFailure, MakesTheHandlesOfWhatDoesNotAnswerDead) {
    const FailureRow& row = GetParam();
    const std::int32_t first = cards_.OpenCard(kCardType, 0);
    const std::int32_t second = cards_.OpenCard(kCardType, 1);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    // Each unit gets its own word before the failure. A later read then shows not only that a card
    // answers but also that it is the right one.
    server_.SetInputRegister(1, 0, 0x1234);
    server_.SetInputRegister(2, 0, 0x5678);

    // Applied only after both opens succeeded, so the failure meets live handles.
    row.Fail(server_);
    row.Call(cards_, first);
    EXPECT_EQ(cards_.HandleLost(first), row.Dies != TDies::None);
    // The second card made no call of its own. It can be lost here only through the connection it
    // shares with the first.
    EXPECT_EQ(cards_.HandleLost(second), row.Dies == TDies::EveryCard);

    // The server answers again, but a dead handle stays dead and asks it nothing.
    server_.Fail(TFakeModbusServer::TFailure::None);
    // Needed by the row that stopped the server, which listens again on the same port. For the
    // other rows the server is still running and this does nothing.
    server_.Start();
    // Cleared so that the check for an empty list below covers only the calls on the dead handle.
    server_.ClearRequests();
    if (row.Dies != TDies::None) {
        EXPECT_EQ(cards_.ReadDI32(first, 0, 0), 0U);
        cards_.WriteDO32(first, 0, 0xFF, 0);
        cards_.Special(first, QLIB_JOB_DIRECTION, QLIB_DIRECTION_OUTPUT, 0);
        EXPECT_THAT(server_.Requests(), ::testing::IsEmpty());
        EXPECT_TRUE(cards_.HandleLost(first));
    } else {
        // The refused call left the handle usable, and the read gives the word that was set before
        // the failure.
        EXPECT_EQ(cards_.ReadDI32(first, 0, 0), 0x1234U);
    }
    // When only the first card died or none did, the second handle still works without being
    // opened again.
    if (row.Dies != TDies::EveryCard) EXPECT_EQ(cards_.ReadDI32(second, 0, 0), 0x5678U);

    // Closed and opened again, the card works: the open connects anew where it must.
    cards_.CloseCard(first);
    // Once closed, the number is no longer a lost handle but an unknown one, and that answers
    // false.
    EXPECT_FALSE(cards_.HandleLost(first));
    // Uses the same card number as before, which also shows that closing a dead handle frees the
    // card for a new open.
    const std::int32_t again = cards_.OpenCard(kCardType, 0);
    ASSERT_NE(again, 0);
    EXPECT_FALSE(cards_.HandleLost(again));
    EXPECT_EQ(cards_.ReadDI32(again, 0, 0), 0x1234U);
}

INSTANTIATE_TEST_SUITE_P(Rows, RemoteCardsFailure, ::testing::ValuesIn(kFailureRows),
                         testing::NamedByReason<&FailureRow::Reason>());

// A restart on the same port must not go unnoticed. The old handle fails once and stays lost, and
// only closing and opening again brings the card back.
TEST_F(RemoteCardsTest, ReconnectsToARestartedServer) {
    const std::int32_t handle = cards_.OpenCard(kCardType, 0);
    server_.SetInputRegister(1, 0, 0x0042);
    ASSERT_EQ(cards_.ReadDI32(handle, 0, 0), 0x0042U);

    // Stopping ends the server thread, which closes its client sockets. The client still holds its
    // end of the old connection when the server listens again.
    server_.Stop();
    server_.Start();
    // The old connection is gone with the server it went to: loud, not a silent retry, since
    // a restarted server no longer holds what this handle set.
    EXPECT_EQ(cards_.ReadDI32(handle, 0, 0), 0U);
    EXPECT_TRUE(cards_.HandleLost(handle));
    EXPECT_FALSE(cards_.Connected());

    cards_.CloseCard(handle);
    const std::int32_t again = cards_.OpenCard(kCardType, 0);
    ASSERT_NE(again, 0);
    EXPECT_EQ(cards_.ReadDI32(again, 0, 0), 0x0042U);
    // The count of accepted connections is not reset by a restart: one from before it and one from
    // the reopening.
    EXPECT_EQ(server_.Accepted(), 2);
}

TEST_F(RemoteCardsTest, AConnectionTheServerClosedIsNoticedBeforeTheNextRequest) {
    const std::int32_t first = cards_.OpenCard(kCardType, 0);
    const std::int32_t second = cards_.OpenCard(kCardType, 1);
    // Asked once while the connection is up, so the later true is a change and not the answer from
    // the start.
    EXPECT_FALSE(cards_.HandleLost(first));
    server_.DropConnections();
    // Emptied after the drop, so that the check at the end proves the loss was found without
    // sending a request.
    server_.ClearRequests();
    // The server's close reaches this end of a loopback connection at once, but on its own
    // schedule: ask until it is seen, within a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!cards_.HandleLost(first) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(cards_.HandleLost(first));
    // The loop asked only about the first handle. The second is lost with it because both hang on
    // the one connection.
    EXPECT_TRUE(cards_.HandleLost(second));
    EXPECT_FALSE(cards_.Connected());
    EXPECT_THAT(server_.Requests(), ::testing::IsEmpty());
    EXPECT_THAT(log_.back(), HasSubstr("closed the connection"));
}

// The counterpart to the test before it: a connection with nothing to read is not a closed one,
// and asking about the handle must not disturb it.
TEST_F(RemoteCardsTest, AnIdleConnectionThatStaysUpIsNotLost) {
    const std::int32_t handle = cards_.OpenCard(kCardType, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(cards_.HandleLost(handle));
    EXPECT_TRUE(cards_.Connected());
}

// The unanswered read is made while the inputs hold 0x0001, and they hold 0x0002 before the next
// read. A value left over from the first exchange would therefore show up as 1.
TEST_F(RemoteCardsTest, ALateAnswerIsNeverTakenForTheNextOne) {
    const std::int32_t handle = cards_.OpenCard(kCardType, 0);
    server_.SetInputRegister(1, 0, 0x0001);
    server_.Fail(TFakeModbusServer::TFailure::Silent);
    EXPECT_EQ(cards_.ReadDI32(handle, 0, 0), 0U);
    server_.Fail(TFakeModbusServer::TFailure::None);
    // The timeout killed the handle, so the card has to be closed and opened again, and the read
    // that follows runs on a new connection.
    cards_.CloseCard(handle);
    const std::int32_t again = cards_.OpenCard(kCardType, 0);
    server_.SetInputRegister(1, 0, 0x0002);
    EXPECT_EQ(cards_.ReadDI32(again, 0, 0), 0x0002U);
}

// The log is compared line by line, so its wording is part of what is tested. An open accounts for
// the first three lines: the connect, the state and the word.
TEST_F(RemoteCardsTest, LogsEveryRequestAndWhatCameBack) {
    const std::int32_t handle = cards_.OpenCard(kCardType, 0);
    server_.SetInputRegister(1, 0, 0x00A5);
    cards_.ReadDI32(handle, 0, 0);
    // 0x00010002 is logged in register order, low half first: 0x0002 0x0001.
    cards_.WriteDO32(handle, 0, 0x00010002, 0);
    // No unit is given, so the exception applies to all of them. The log line shows both the code
    // and its meaning.
    server_.Fail(TFakeModbusServer::TFailure::Exception, 0x0B);
    cards_.ReadDI32(handle, 0, 0);
    const std::string server = "Modbus 127.0.0.1:" + std::to_string(server_.Port());
    EXPECT_THAT(log_, ElementsAre(server + " connected",
                                  server + " unit 1 FC4 read input registers 2 count 1: = 0x0001",
                                  server + " unit 1 FC3 read holding registers 0 count 2: = 0x0000 0x0000",
                                  server + " unit 1 FC4 read input registers 0 count 2: = 0x00A5 0x0000",
                                  server + " unit 1 FC16 write registers 0 count 2: 0x0002 0x0001 done",
                                  server + " unit 1 FC4 read input registers 0 count 2: exception 0x0B (gateway target failed to respond)"));
}

TEST_F(RemoteCardsTest, LogsAFailedConnect) {
    server_.Stop();
    EXPECT_EQ(cards_.OpenCard(kCardType, 0), 0);
    // Exactly one line: after a failed connect no request is tried, so none is logged.
    ASSERT_EQ(log_.size(), 1U);
    EXPECT_THAT(log_[0], HasSubstr("connect failed: Connection refused"));
}

// The one line has to tell both what was asked and what follows from the silence, namely that
// every open card of this server is affected.
TEST_F(RemoteCardsTest, LogsARequestThatGotNoAnswer) {
    const std::int32_t handle = cards_.OpenCard(kCardType, 0);
    server_.Fail(TFakeModbusServer::TFailure::Silent);
    cards_.ReadDI32(handle, 0, 0);
    EXPECT_THAT(log_.back(), HasSubstr("unit 1 FC4 read input registers 0 count 2: failed: Connection timed out; "
                                       "connection dropped, every open card of 127.0.0.1:"));
}

// Changing the timeout replaces the connection but, unlike a failure, must not cost the caller any
// handles. The read after it uses the old handle, and the second accepted connection shows that
// the change really took a new one.
TEST_F(RemoteCardsTest, ANewTimeoutTakesANewConnectionAndKeepsTheCards) {
    const std::int32_t handle = cards_.OpenCard(kCardType, 0);
    cards_.SetTimeout(std::chrono::milliseconds(300));
    EXPECT_EQ(cards_.Settings().Timeout, std::chrono::milliseconds(300));
    server_.SetInputRegister(1, 0, 0x0077);
    EXPECT_EQ(cards_.ReadDI32(handle, 0, 0), 0x0077U);
    EXPECT_FALSE(cards_.HandleLost(handle));
    EXPECT_EQ(server_.Accepted(), 2);
}

// Two threads share the client, each with its own card and its own expected word. If a request of
// one slipped between the request and reply of the other, a read would give 0x1111 where 0x2222
// was due, or fail and give 0.
TEST_F(RemoteCardsTest, CallsFromSeveralThreadsTakeTurns) {
    const std::int32_t first = cards_.OpenCard(kCardType, 0);
    const std::int32_t second = cards_.OpenCard(kCardType, 1);
    server_.SetInputRegister(1, 0, 0x1111);
    server_.SetInputRegister(2, 0, 0x2222);
    // Counts mismatches and leaves the expectations to the main thread. Each thread gets its own
    // counter, so the counters need no lock.
    auto work = [this](std::int32_t handle, std::uint32_t expected, int& wrong) {
        for (int i = 0; i < 200; ++i) {
            if (cards_.ReadDI32(handle, 0, 0) != expected) ++wrong;
            cards_.WriteDO32(handle, 0, expected, 0);
        }
    };
    int wrong_first = 0, wrong_second = 0;
    // std::thread copies its arguments, so the counter has to be passed through std::ref to be
    // changed in place.
    std::thread other(work, second, 0x2222U, std::ref(wrong_second));
    work(first, 0x1111U, wrong_first);
    // Only after the join may wrong_second be read here.
    other.join();
    EXPECT_EQ(wrong_first, 0);
    EXPECT_EQ(wrong_second, 0);
    EXPECT_EQ(server_.HoldingRegister(1, 0), 0x1111);
    EXPECT_EQ(server_.HoldingRegister(2, 0), 0x2222);
}

// --- how the last call went ---

struct TOutcome {
    // The defaults describe a call that went well, so a plain TOutcome{} can be used as the
    // expected value for one.
    std::int32_t Code = QLIB_CALL_DONE;
    std::string Reason;
    bool operator==(const TOutcome&) const = default;
};
void PrintTo(const TOutcome& o, std::ostream* os) {
    // Indexed by the code itself, so the order must follow the values 0, 1 and 2. Any other code
    // prints as "?".
    static constexpr const char* kNames[] = {"done", "refused", "uncertain"};
    *os << (o.Code >= 0 && o.Code <= 2 ? kNames[o.Code] : "?") << " \"" << o.Reason << "\"";
}

TOutcome LastOutcome(const TRemoteCards& cards) {
    char reason[160];
    // Filled with a visible character first, so that a reason the call left unwritten cannot pass
    // for an empty one.
    std::memset(reason, 'x', sizeof reason);
    const std::int32_t code = cards.LastCallOutcome(reason, sizeof reason);
    return {code, reason};
}

// "@" in an expected reason stands for the server's address.
std::string WithAddress(std::string text, int port) {
    const std::string address = "127.0.0.1:" + std::to_string(port);
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + address.size())) {
        text.replace(at, 1, address);
    }
    return text;
}

// The calls, and the outcome expected of the last of them.
struct OutcomeRow {
    const char* Reason;
    // Made after cards 1 and 2 (units 1 and 2) were opened, their handles given; returns nothing,
    // the last of its calls is the one looked at.
    std::function<void(TRemoteCards&, std::int32_t card1, TFakeModbusServer&)> Calls;
    std::int32_t Code;
    const char* Why;  // "@" for the server's address
};

// The handle is dropped on purpose: the rows that use this look at the outcome of the open and not
// at its result.
void OpenCard(TRemoteCards& c, int card_no) { c.OpenCard(kCardType, card_no); }
// Unit 1 only, which is the card whose handle the rows receive.
void Fails(TFakeModbusServer& s, int exception) { s.Fail(TFakeModbusServer::TFailure::Exception, exception, 1); }

// Refused means the call did not take effect, uncertain that it may have. Only writes and
// direction jobs can be uncertain: once such a request may have reached the server, a missing
// answer does not tell whether it was carried out. Reads and opens change nothing on a card, so
// the same silence makes them refused.
const OutcomeRow kOutcomeRows[] = {
    // opens that give no handle
    {"open refused connection",
     [](TRemoteCards& c, std::int32_t, TFakeModbusServer& s) {
         // The change of timeout gives up the old connection, so the open has to connect and is
         // turned away. Without that line the open would run into the old connection and report a
         // reset, as the next row does.
         s.Stop();
         c.SetTimeout(std::chrono::milliseconds(150));  // the next request connects anew
         OpenCard(c, 2);
     },
     QLIB_CALL_REFUSED, "@: connection refused"},
    {"open on a connection the stopped server reset",
     [](TRemoteCards& c, std::int32_t, TFakeModbusServer& s) {
         // The client still has its old connection when the open is made, hence "reset by peer"
         // and not "refused".
         s.Stop();
         OpenCard(c, 2);
     },
     QLIB_CALL_REFUSED, "@: connection reset by peer"},
    {"open unanswered", [](TRemoteCards& c, std::int32_t, TFakeModbusServer& s) { Silent(s); OpenCard(c, 2); },
     QLIB_CALL_REFUSED, "no answer from @ in 150 ms"},
    {"open of a card whose state is absent",
     [](TRemoteCards& c, std::int32_t, TFakeModbusServer& s) {
         // Card number 2 is unit 3, and the reason names it card 3: texts for people count cards
         // from 1.
         s.SetInputRegister(3, map::kCardStateRegister, map::kCardAbsent);
         OpenCard(c, 2);
     },
     QLIB_CALL_REFUSED, "card 3 is absent on @"},
    {"open of a unit the server answers with exception 0B",
     [](TRemoteCards& c, std::int32_t, TFakeModbusServer&) { OpenCard(c, 4); }, QLIB_CALL_REFUSED,
     "card 5 is absent on @"},
    {"open answered exception 02",
     [](TRemoteCards& c, std::int32_t, TFakeModbusServer& s) {
         // Set for the unit about to be opened. Unlike 0x0B, this code does not mean an absent
         // card, so the reason gives the code and the unit.
         s.Fail(TFakeModbusServer::TFailure::Exception, 0x02, 3);
         OpenCard(c, 2);
     },
     QLIB_CALL_REFUSED, "exception 02 from unit 3"},
    {"open answered exception 0A", [](TRemoteCards& c, std::int32_t, TFakeModbusServer& s) {
         // 0x0A is treated like 0x02 here: only 0x0B is worded as an absent card.
         s.Fail(TFakeModbusServer::TFailure::Exception, 0x0A, 3);
         OpenCard(c, 2);
     },
     QLIB_CALL_REFUSED, "exception 0A from unit 3"},
    {"open of a card open here", [](TRemoteCards& c, std::int32_t, TFakeModbusServer&) { OpenCard(c, 0); },
     QLIB_CALL_REFUSED, "card 1 is already open"},
    {"open of another card type", [](TRemoteCards& c, std::int32_t, TFakeModbusServer&) { c.OpenCard(91, 2); },
     QLIB_CALL_REFUSED, "card type 91 is not the ZODA-TTL24's (92)"},
    {"open past card eight", [](TRemoteCards& c, std::int32_t, TFakeModbusServer&) { OpenCard(c, 8); },
     QLIB_CALL_REFUSED, "no card 9 (cards are 1 to 8)"},
    {"open that gives a handle", [](TRemoteCards& c, std::int32_t, TFakeModbusServer&) { OpenCard(c, 2); },
     QLIB_CALL_DONE, ""},
    // writes and direction jobs
    {"write answered exception 04", [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) { Fails(s, 0x04); Write(c, h); },
     QLIB_CALL_REFUSED, "exception 04 from unit 1"},
    {"write answered exception 01", [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) { Fails(s, 0x01); Write(c, h); },
     QLIB_CALL_REFUSED, "exception 01 from unit 1"},
    {"write answered exception 0B", [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) { Fails(s, 0x0B); Write(c, h); },
     QLIB_CALL_REFUSED, "card 1 is absent on @"},
    {"write unanswered", [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) { Silent(s); Write(c, h); },
     QLIB_CALL_UNCERTAIN, "no answer from @ in 150 ms"},
    {"write on a connection the server closed", [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) { Drop(s); Write(c, h); },
     QLIB_CALL_UNCERTAIN, "@: connection reset by peer"},
    {"write that cannot be sent",
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) {
         // With the old connection given up and the server stopped, the write fails while
         // connecting. Nothing was sent, so the outcome is refused; the row before it, where a
         // connection was still thought to be up, is uncertain.
         c.SetTimeout(std::chrono::milliseconds(150));  // the next request connects anew
         s.Stop();
         Write(c, h);
     },
     QLIB_CALL_REFUSED, "@: connection refused"},
    {"direction answered exception 04",
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) { Fails(s, 0x04); Direction(c, h); }, QLIB_CALL_REFUSED,
     "exception 04 from unit 1"},
    {"direction unanswered", [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) { Silent(s); Direction(c, h); },
     QLIB_CALL_UNCERTAIN, "no answer from @ in 150 ms"},
    {"write done", [](TRemoteCards& c, std::int32_t h, TFakeModbusServer&) { Write(c, h); }, QLIB_CALL_DONE, ""},
    {"direction done", [](TRemoteCards& c, std::int32_t h, TFakeModbusServer&) { Direction(c, h); }, QLIB_CALL_DONE, ""},
    // reads
    {"read answered exception 02", [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) { Fails(s, 0x02); Read(c, h); },
     QLIB_CALL_REFUSED, "exception 02 from unit 1"},
    {"read answered exception 0B", [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) { Fails(s, 0x0B); Read(c, h); },
     QLIB_CALL_REFUSED, "card 1 is absent on @"},
    {"read unanswered", [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) { Silent(s); Read(c, h); },
     QLIB_CALL_REFUSED, "no answer from @ in 150 ms"},
    {"read done", [](TRemoteCards& c, std::int32_t h, TFakeModbusServer&) { c.ReadDI32(h, 0, 0); }, QLIB_CALL_DONE, ""},
    // what follows a failure
    {"call on a handle a failure made dead: why it died",
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) {
         // The silent read kills the handle, and the server answers again before the write. The
         // write is refused without being sent, and it repeats the reason the handle died of
         // rather than a general one.
         Silent(s);
         Read(c, h);
         s.Fail(TFakeModbusServer::TFailure::None);
         Write(c, h);
     },
     QLIB_CALL_REFUSED, "no answer from @ in 150 ms"},
    {"call on the handles of a server that closed the connection",
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) {
         Drop(s);
         const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         // Waits until the client has seen the close. A write made after that is known not to have
         // been sent and is refused, while the earlier row that writes without waiting is
         // uncertain.
         while (!c.HandleLost(h) && std::chrono::steady_clock::now() < deadline) {
             std::this_thread::sleep_for(std::chrono::milliseconds(1));
         }
         Write(c, h);
     },
     QLIB_CALL_REFUSED, "@ closed the connection"},
    {"a done call after a refused one",
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) {
         // Exception 0x04 to a write leaves the handle alive, so the read after it can succeed and
         // must wipe out the earlier refusal and its reason.
         Fails(s, 0x04);
         Write(c, h);
         s.Fail(TFakeModbusServer::TFailure::None);
         c.ReadDI32(h, 0, 0);
     },
     QLIB_CALL_DONE, ""},
    {"HandleLost leaves the outcome of the call before",
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) {
         Fails(s, 0x04);
         Write(c, h);
         // Asking whether a handle is lost is a query and not a call on the card. The refusal
         // before it has to stay readable.
         c.HandleLost(h);
     },
     QLIB_CALL_REFUSED, "exception 04 from unit 1"},
    {"close", [](TRemoteCards& c, std::int32_t h, TFakeModbusServer&) { c.CloseCard(h); }, QLIB_CALL_DONE, ""},
    {"call on a handle that is not open",
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) {
         // First leaves a refusal behind, then makes a call on an unknown handle. That call does
         // nothing and counts as done, so the older reason must be gone and not be taken for its
         // own.
         Fails(s, 0x04);
         Write(c, h);
         c.WriteDO32(h + 100, 0, 1, 0);
     },
     QLIB_CALL_DONE, ""},
};

class RemoteCardsOutcome : public RemoteCardsTest, public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(RemoteCardsOutcome, SaysHowTheLastCallWentAndWhy) {
    const OutcomeRow& row = GetParam();
    const std::int32_t card1 = cards_.OpenCard(kCardType, 0);
    ASSERT_NE(card1, 0);
    // A second card is opened as well, so that card number 2, unit 3, is the next free one for the
    // rows that open another.
    ASSERT_NE(cards_.OpenCard(kCardType, 1), 0);
    row.Calls(cards_, card1, server_);
    EXPECT_EQ(LastOutcome(cards_), (TOutcome{row.Code, WithAddress(row.Why, server_.Port())}));
}

INSTANTIATE_TEST_SUITE_P(Rows, RemoteCardsOutcome, ::testing::ValuesIn(kOutcomeRows),
                         testing::NamedByReason<&OutcomeRow::Reason>());

// --- replies that do not answer the request ---

struct WrongReplyRow {
    // One spoilt field in the reply, the call that meets it and the complaint expected.
    const char* Reason;
    // The changes are small, so the numbers in the reasons can be traced. Transaction 3 with its
    // lowest bit flipped is 2, unit 1 plus one is 2, and flipping the same bit turns an echoed
    // count of 2 into 3, 12 into 13, and a value of 1 into 0.
    TFakeModbusServer::TWrongField Field;
    bool Module;  // on a generic module (unit 5, coils from 100, inputs from 200, 12 lines), else card 1 of our map
    std::function<void(TRemoteCards&, std::int32_t handle)> Call;
    std::int32_t Code;
    // The length field counts from the unit on. A read of two registers gives unit, function, byte
    // count and 4 data bytes, which is 7, so a wrong length says 8 or 6. A write's reply is unit,
    // function, address and count, which is 6.
    const char* Why;  // "@" for the server's address
};

using TWrong = TFakeModbusServer::TWrongField;
// The reply may carry a word that looks right, since only one field is spoilt. It must be thrown
// away all the same.
void ReadWord(TRemoteCards& c, std::int32_t h) { EXPECT_EQ(c.ReadDI32(h, 0, 0), 0U) << "no word from a reply not ours"; }
void WriteWord(TRemoteCards& c, std::int32_t h) { c.WriteDO32(h, 0, 0x00A5, 0); }
void SetOutput(TRemoteCards& c, std::int32_t h) { c.Special(h, QLIB_JOB_DIRECTION, QLIB_DIRECTION_OUTPUT, 0); }

// The open of a card of our map is transactions 1 and 2 (its state, then its word), the call
// transaction 3.
const WrongReplyRow kWrongReplyRows[] = {
    {"read, another transaction", TWrong::Transaction, false, ReadWord, QLIB_CALL_REFUSED,
     "@: reply to transaction 2 where transaction 3 was asked"},
    {"read, protocol id 1", TWrong::Protocol, false, ReadWord, QLIB_CALL_REFUSED, "@: reply with protocol id 1 (Modbus is 0)"},
    {"read, another unit", TWrong::Unit, false, ReadWord, QLIB_CALL_REFUSED, "@: reply for unit 2 to a request for unit 1"},
    {"read, another function", TWrong::Function, false, ReadWord, QLIB_CALL_REFUSED,
     "@: reply with function 3 to a request with function 4"},
    {"read, a lying MBAP length", TWrong::Length, false, ReadWord, QLIB_CALL_REFUSED,
     "@: reply whose length field says 8 bytes where 7 came"},
    {"read, an MBAP length one short", TWrong::ShortLength, false, ReadWord, QLIB_CALL_REFUSED,
     "@: reply whose length field says 6 bytes where 7 came"},
    {"read, one register short", TWrong::ByteCount, false, ReadWord, QLIB_CALL_REFUSED,
     "@: reply with a byte count of 2 to a request for 4 bytes"},
    {"module read, one byte of inputs short", TWrong::ByteCount, true, ReadWord, QLIB_CALL_REFUSED,
     "@: reply with a byte count of 1 to a request for 2 bytes"},
    {"write, another transaction", TWrong::Transaction, false, WriteWord, QLIB_CALL_UNCERTAIN,
     "@: reply to transaction 2 where transaction 3 was asked"},
    {"write, protocol id 1", TWrong::Protocol, false, WriteWord, QLIB_CALL_UNCERTAIN,
     "@: reply with protocol id 1 (Modbus is 0)"},
    {"write, another unit", TWrong::Unit, false, WriteWord, QLIB_CALL_UNCERTAIN, "@: reply for unit 2 to a request for unit 1"},
    {"write, another function", TWrong::Function, false, WriteWord, QLIB_CALL_UNCERTAIN,
     "@: reply with function 3 to a request with function 16"},
    {"write, a lying MBAP length", TWrong::Length, false, WriteWord, QLIB_CALL_UNCERTAIN,
     "@: reply whose length field says 7 bytes where 6 came"},
    {"write, another address echoed", TWrong::EchoedAddress, false, WriteWord, QLIB_CALL_UNCERTAIN,
     "@: reply echoing address 1 to a request for address 0"},
    {"write, another count echoed", TWrong::EchoedValue, false, WriteWord, QLIB_CALL_UNCERTAIN,
     "@: reply echoing count 3 to a request for 2"},
    {"module write, another count echoed", TWrong::EchoedValue, true, WriteWord, QLIB_CALL_UNCERTAIN,
     "@: reply echoing count 13 to a request for 12"},
    {"direction, another address echoed", TWrong::EchoedAddress, false, SetOutput, QLIB_CALL_UNCERTAIN,
     "@: reply echoing address 3 to a request for address 2"},
    {"direction, another value echoed", TWrong::EchoedValue, false, SetOutput, QLIB_CALL_UNCERTAIN,
     "@: reply echoing value 0x0000 to a request writing 0x0001"},
    {"direction, another unit", TWrong::Unit, false, SetOutput, QLIB_CALL_UNCERTAIN,
     "@: reply for unit 2 to a request for unit 1"},
};

class RemoteCardsWrongReply : public ::testing::TestWithParam<WrongReplyRow> {};

// A reply with one field that does not fit is not an answer: the call fails with the field named
// (a write may have been applied all the same), and the connection, whose next bytes can no
// longer be trusted, is dropped as for garbage.
TEST_P(RemoteCardsWrongReply, FailsTheCallAndDropsTheConnection) {
    const WrongReplyRow& row = GetParam();
    // Twelve lines need two bytes of inputs, so a reply one byte short still has data in it and is
    // not simply empty.
    constexpr TGenericModuleMap kModule{.Unit = 5, .FirstCoil = 100, .FirstInput = 200, .Lines = 12};
    TFakeModbusServer server;
    if (row.Module) {
        server.AddModule(kModule.Unit, kModule.FirstCoil, kModule.FirstInput, kModule.Lines);
        // One input is on, so that accepting the short reply would give a word other than 0.
        server.SetDiscreteInput(kModule.Unit, kModule.FirstInput, true);
    } else {
        for (int unit = 1; unit <= 3; ++unit) server.AddCard(unit, map::kCardOpenInput);
        // Units 1 and 2 hold different words, neither of them 0. Any value taken from a reply that
        // should have been rejected would break the expected 0.
        server.SetInputRegister(1, 0, 0x1234);
        server.SetInputRegister(2, 0, 0x5678);
    }
    TRemoteCards cards(SettingsFor(server, row.Module ? std::optional(kModule) : std::nullopt));
    const std::int32_t handle = cards.OpenCard(kCardType, 0);
    // The open has to succeed with correct replies. It uses up transactions 1 and 2 on a card of
    // our map, which is what the expected transaction numbers rely on.
    ASSERT_NE(handle, 0);
    // From here on replies are spoilt, so the call below is the first to meet one.
    server.AnswerWith(row.Field);
    row.Call(cards, handle);
    EXPECT_EQ(LastOutcome(cards), (TOutcome{row.Code, WithAddress(row.Why, server.Port())}));
    EXPECT_TRUE(cards.HandleLost(handle));
    EXPECT_FALSE(cards.Connected());

    server.AnswerWith(TWrong::None);
    cards.CloseCard(handle);
    // Correct replies are back, and the handle was closed because the card would otherwise still
    // count as open.
    EXPECT_NE(cards.OpenCard(kCardType, 0), 0) << "the next open connects again";
    // One connection for the first open and one for the last: the client did not reconnect by
    // itself in between.
    EXPECT_EQ(server.Accepted(), 2);
}

INSTANTIATE_TEST_SUITE_P(Rows, RemoteCardsWrongReply, ::testing::ValuesIn(kWrongReplyRows),
                         testing::NamedByReason<&WrongReplyRow::Reason>());

TEST_F(RemoteCardsTest, TheReasonIsCutToTheRoomGivenAndTerminated) {
    server_.Stop();
    EXPECT_EQ(cards_.OpenCard(kCardType, 0), 0);
    char reason[8];
    std::memset(reason, 'x', sizeof reason);
    EXPECT_EQ(cards_.LastCallOutcome(reason, sizeof reason), QLIB_CALL_REFUSED);
    EXPECT_STREQ(reason, "127.0.0");
    // With no room at all only the code is given. It is the same as before, so asking for the
    // outcome does not use it up.
    EXPECT_EQ(cards_.LastCallOutcome(nullptr, 0), QLIB_CALL_REFUSED);
}

// A write whose answer comes after the timeout may well have been carried out: uncertain, not
// refused, and the server does hold the word in the end.
TEST_F(RemoteCardsTest, AWriteAnsweredTooLateIsUncertain) {
    const std::int32_t handle = cards_.OpenCard(kCardType, 0);
    ASSERT_NE(handle, 0);
    // 400 ms is well past the client's 150 ms, so the client has given up before the server
    // touches the registers. Unit -1 delays every unit.
    server_.Fail(TFakeModbusServer::TFailure::Late, 0, -1, std::chrono::milliseconds(400));
    cards_.WriteDO32(handle, 0, 0x00A5, 0);
    EXPECT_EQ(LastOutcome(cards_),
              (TOutcome{QLIB_CALL_UNCERTAIN, WithAddress("no answer from @ in 150 ms", server_.Port())}));
    EXPECT_TRUE(cards_.HandleLost(handle));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The server sleeps without holding its lock, so the register can be read meanwhile; it
    // changes once the delay is over. The deadline only limits how long a failing run takes.
    while (server_.HoldingRegister(1, 0) != 0x00A5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(server_.HoldingRegister(1, 0), 0x00A5) << "the late server carried the write out";
}

TEST(RemoteCardsLibrary, GivesBothQueriesInItsTable) {
    // No cards are added, since the test looks at the table and sends nothing.
    TFakeModbusServer server;
    TRemoteCards cards{SettingsFor(server)};
    EXPECT_NE(cards.Driver().LastCallOutcome, nullptr);
    EXPECT_NE(cards.Driver().HandleDirection, nullptr);
    // The table's functions are handed this pointer back on each call, so the table is of use only
    // as long as the client object lives.
    EXPECT_EQ(cards.Driver().context, &cards);
}

// --- the direction a card has ---

struct DirectionRow {
    const char* Reason;
    std::uint16_t State;  // of card 1 (unit 1) before the open
    // Made on the open handle.
    std::function<void(TRemoteCards&, std::int32_t handle, TFakeModbusServer&)> Calls;
    // -1 stands for a direction that is not known.
    std::int32_t Direction;
    // The server records a request before it decides how to answer, so refused and unanswered
    // writes count here too.
    int Writes;  // write requests the server saw, the open's included
};

void SetDirection(TRemoteCards& c, std::int32_t h, std::int32_t direction) { c.Special(h, QLIB_JOB_DIRECTION, direction, 0); }

// The direction comes first from the state register and then from each answered job. A refused job
// leaves it as it was, because nothing changed on the card. An unanswered one makes it unknown,
// because the card may or may not have switched. No row expects the open to write anything.
const DirectionRow kDirectionRows[] = {
    {"an output card opens as output and is written nothing", map::kCardOpenOutput, {}, QLIB_DIRECTION_OUTPUT, 0},
    {"an input card opens as input and is written nothing", map::kCardOpenInput, {}, QLIB_DIRECTION_INPUT, 0},
    {"a state that names no direction leaves it unknown", 7, {}, -1, 0},
    {"an answered job to output", map::kCardOpenInput,
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer&) { SetDirection(c, h, QLIB_DIRECTION_OUTPUT); },
     QLIB_DIRECTION_OUTPUT, 1},
    {"an answered job to input", map::kCardOpenOutput,
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer&) { SetDirection(c, h, QLIB_DIRECTION_INPUT); },
     QLIB_DIRECTION_INPUT, 1},
    {"a refused job keeps the direction", map::kCardOpenOutput,
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) {
         // Exception 0x01 to a direction job does not cost the handle, so its direction can still
         // be asked for.
         Fails(s, 0x01);
         SetDirection(c, h, QLIB_DIRECTION_INPUT);
     },
     QLIB_DIRECTION_OUTPUT, 1},
    {"a job whose answer did not come makes it unknown", map::kCardOpenOutput,
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer& s) {
         // The job is seen by the server, hence one write, but no answer comes back to confirm it.
         Silent(s);
         SetDirection(c, h, QLIB_DIRECTION_INPUT);
     },
     -1, 1},
    {"another job changes nothing", map::kCardOpenOutput,
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer&) { c.Special(h, 153, QLIB_DIRECTION_INPUT, 0); },
     QLIB_DIRECTION_OUTPUT, 0},
    {"a closed handle has none", map::kCardOpenOutput,
     [](TRemoteCards& c, std::int32_t h, TFakeModbusServer&) { c.CloseCard(h); }, -1, 0},
};

class RemoteCardsDirection : public RemoteCardsTest, public ::testing::WithParamInterface<DirectionRow> {};

TEST_P(RemoteCardsDirection, IsTheCardsAsItsStateAndAnsweredJobsSay) {
    const DirectionRow& row = GetParam();
    // Set before the open, because that is when the state is read.
    server_.SetInputRegister(1, map::kCardStateRegister, row.State);
    const std::int32_t handle = cards_.OpenCard(kCardType, 0);
    ASSERT_NE(handle, 0);
    // Empty for the rows that look only at what the open found.
    if (row.Calls) row.Calls(cards_, handle, server_);
    EXPECT_EQ(cards_.HandleDirection(handle), row.Direction);
    EXPECT_EQ(server_.WriteRequests(), row.Writes);
}

INSTANTIATE_TEST_SUITE_P(Rows, RemoteCardsDirection, ::testing::ValuesIn(kDirectionRows),
                         testing::NamedByReason<&DirectionRow::Reason>());

// --- a controller on remote cards ---

// What the hosts for scripts and benches build on: the controller tells a lost remote card
// from a ready one, and the loopback line test runs through the network.
class RemoteControllerTest : public RemoteCardsTest {
protected:
    // Opens card 1 through the controller's older port properties: mode and address first, then
    // the switch to active, which needs both. A failed assertion leaves only this function, not
    // the test that called it.
    void OpenCard1() {
        controller_.SetUSBportconnect(TQUSBConnect::user);
        controller_.SetUSBportAddr(1);
        controller_.SetUSBportactive(true);
        ASSERT_TRUE(controller_.USBportactive());
    }
    testing::ScriptedApplication app_;
    // The driver table points back to cards_, a member of the base fixture. Base members are
    // destroyed after this one, so the controller never outlives the client it calls.
    TVantrel controller_{nullptr, cards_.Driver()};
};

TEST_F(RemoteControllerTest, TheLineTestPassesThroughALoopedBackServedCard) {
    // The server now copies the card's output word to its inputs after each answered request, so
    // each pattern written can be read back.
    server_.SetLoopback(1);
    OpenCard1();
    const TLineTestResult result = RunCardLineTest(controller_, controller_.USBportAddr());
    // The text after << is evaluated only if the expectation fails, so the failure list is not
    // touched on a pass.
    EXPECT_TRUE(result.Passed()) << DescribeLineFailure(result.Failures.front());
    // Guards against a test that passes because it tried no pattern at all.
    EXPECT_GT(result.Patterns, 0);
}

TEST_F(RemoteControllerTest, TheLineTestNamesALineStuckOnTheFarSide) {
    server_.SetLoopback(1, 1U << 5);
    OpenCard1();
    const TLineTestResult result = RunCardLineTest(controller_, controller_.USBportAddr());
    ASSERT_EQ(result.Failures.size(), 1U);
    EXPECT_EQ(DescribeLineFailure(result.Failures[0]), "line 5 stuck at 0");
}

TEST_F(RemoteControllerTest, ACardWhoseServerStoppedAnsweringIsLost) {
    OpenCard1();
    EXPECT_EQ(CurrentCardState(controller_), TCardState::Ready);
    server_.Fail(TFakeModbusServer::TFailure::Silent);
    // The silence alone changes nothing yet. It takes a call that runs into the timeout to turn
    // the card from ready to lost.
    controller_.USBportRead();
    EXPECT_EQ(CurrentCardState(controller_), TCardState::Lost);
    // Caught by hand to look at the error inside the exception. Reaching the line after the call
    // means that nothing was thrown.
    try {
        RunCardLineTest(controller_, controller_.USBportAddr());
        ADD_FAILURE() << "the line test ran on a lost card";
    } catch (const TCardCallFailed& e) {
        EXPECT_EQ(e.Result().Error, TCardError::Lost);
    }
}

// Looking changes nothing: opened without a direction, a card set to output stays output, and
// nothing is written to it.
TEST_F(RemoteControllerTest, OpeningAnOutputCardWithoutADirectionWritesNothing) {
    // The controller counts cards from 1, so card 1 is unit 1 here. The two cards differ in
    // direction, so a fixed default could not satisfy both expectations.
    server_.SetInputRegister(1, map::kCardStateRegister, map::kCardOpenOutput);
    server_.SetInputRegister(2, map::kCardStateRegister, map::kCardOpenInput);
    ASSERT_TRUE(controller_.OpenCard(1).Done());
    ASSERT_TRUE(controller_.OpenCard(2).Done());
    EXPECT_EQ(controller_.CardDirection(1), TQUSBcommand::output);
    EXPECT_EQ(controller_.CardDirection(2), TQUSBcommand::input);
    std::uint32_t word = 0;
    EXPECT_TRUE(controller_.ReadCard(1, word).Done());
    EXPECT_EQ(server_.WriteRequests(), 0);
    // In the fake server the state and the direction register are independent. The register still
    // has its initial 0 although the state says output, which shows that the open did not write
    // the direction.
    EXPECT_EQ(server_.HoldingRegister(1, map::kDirectionRegister), map::kDirectionInput) << "never written";
}

// A failure arranged after the open, and how the controller reports the write that meets it.
struct ControllerWriteRow {
    const char* Reason;
    std::function<void(TFakeModbusServer&)> Fail;
    TCardError Error;
    const char* Line;  // DescribeCardResult's; "@" for the server's address
};

// The same distinction as on the driver level, now in the words a host shows: refused means not
// written, uncertain means perhaps written. The late answer comes after 300 ms, twice the client's
// timeout.
const ControllerWriteRow kControllerWrites[] = {
    {"refused by the server", [](TFakeModbusServer& s) { Fails(s, 0x04); }, TCardError::Refused,
     "cannot write card 1: refused: exception 04 from unit 1"},
    {"answered too late",
     [](TFakeModbusServer& s) { s.Fail(TFakeModbusServer::TFailure::Late, 0, -1, std::chrono::milliseconds(300)); },
     TCardError::Uncertain, "card 1 may have been written: no answer from @ in 150 ms"},
    {"done", [](TFakeModbusServer&) {}, TCardError::None, "card 1: done"},
};

class RemoteControllerWrite : public RemoteControllerTest, public ::testing::WithParamInterface<ControllerWriteRow> {};

TEST_P(RemoteControllerWrite, CarriesTheServersAnswerToTheHost) {
    const ControllerWriteRow& row = GetParam();
    // Opened with a direction and before the failure is arranged, so the write is the first call
    // to be affected.
    ASSERT_TRUE(controller_.OpenCard(1, TQUSBcommand::output).Done());
    row.Fail(server_);
    const TCardResult result = controller_.WriteCard(1, 0x000001);
    EXPECT_EQ(result.Error, row.Error);
    EXPECT_EQ(DescribeCardResult(result, 1, "write"), WithAddress(row.Line, server_.Port()));
    // The controller takes over the new word only when the write is confirmed. After a refusal or
    // an uncertain write it still says 0, even though the card may hold 1.
    EXPECT_EQ(controller_.CardWord(1), row.Error == TCardError::None ? 0x000001U : 0U);
}

INSTANTIATE_TEST_SUITE_P(Rows, RemoteControllerWrite, ::testing::ValuesIn(kControllerWrites),
                         testing::NamedByReason<&ControllerWriteRow::Reason>());

TEST_F(RemoteControllerTest, AnOpenThatFailsSaysWhyOnTheCardsLine) {
    server_.Stop();
    const TCardResult result = controller_.OpenCard(1);
    // From an open, a refused connection is reported as no answer, a different error from the one
    // for a card that refuses a call.
    EXPECT_EQ(result.Error, TCardError::NoAnswer);
    EXPECT_EQ(DescribeCardResult(result, 1, "open"),
              WithAddress("card 1 did not answer: @: connection refused", server_.Port()));
}

// --- a generic module ---

class RemoteModuleTest : public ::testing::Test {
protected:
    // Used both to set up the server's unit and to configure the client, so the two agree. The
    // first coil and first input differ, so mixing them up would address something the module does
    // not have.
    static constexpr TGenericModuleMap kMap{.Unit = 5, .FirstCoil = 100, .FirstInput = 200, .Lines = 12};
    RemoteModuleTest() { server_.AddModule(kMap.Unit, kMap.FirstCoil, kMap.FirstInput, kMap.Lines); }
    TFakeModbusServer server_;
    TRemoteCards cards_{SettingsFor(server_, kMap)};
};

TEST_F(RemoteModuleTest, IsCardOneAndOpensWhenItAnswersItsInputs) {
    // A module is card number 0 only. The request list below shows that this open was turned down
    // without asking the server.
    EXPECT_EQ(cards_.OpenCard(kCardType, 1), 0);
    const std::int32_t handle = cards_.OpenCard(kCardType, 0);
    EXPECT_NE(handle, 0);
    // A module has no state register in this map, so the open reads all 12 inputs and takes any
    // proper answer as proof that the module is there.
    EXPECT_THAT(server_.Requests(), ElementsAre(TFakeModbusServer::TRequest{5, 2, 200, 12}));
}

TEST_F(RemoteModuleTest, ReadsDiscreteInputsIntoTheWordAndWritesCoilsFromIt) {
    const std::int32_t handle = cards_.OpenCard(kCardType, 0);
    server_.ClearRequests();
    // The line number is the input address minus 200, so inputs 200, 202 and 211 are bits 0, 2 and
    // 11: 0x001 + 0x004 + 0x800 = 0x805.
    server_.SetDiscreteInput(5, 200, true);
    server_.SetDiscreteInput(5, 202, true);
    server_.SetDiscreteInput(5, 211, true);
    EXPECT_EQ(cards_.ReadDI32(handle, 0, 0), 0x805U);
    // Lines past the module's are not written.
    cards_.WriteDO32(handle, 0, 0xFFFFF00F, 0);
    // The low 12 bits of 0xFFFFF00F are 0x00F, so coils 100 to 103 are on and 104 to 111 are off.
    for (int line = 0; line < kMap.Lines; ++line) {
        EXPECT_EQ(server_.Coil(5, 100 + line), line < 4) << "line " << line;
    }
    // Sends nothing: the list below contains only the read and the write.
    cards_.Special(handle, QLIB_JOB_DIRECTION, QLIB_DIRECTION_OUTPUT, 0);
    EXPECT_THAT(server_.Requests(), ElementsAre(TFakeModbusServer::TRequest{5, 2, 200, 12},
                                                TFakeModbusServer::TRequest{5, 15, 100, 12}));
}

TEST_F(RemoteModuleTest, CannotTellItsDirectionAndRefusalsNameItsUnit) {
    const std::int32_t handle = cards_.OpenCard(kCardType, 0);
    ASSERT_NE(handle, 0);
    // The discrete inputs read by the open say nothing about a direction.
    EXPECT_EQ(cards_.HandleDirection(handle), -1);
    cards_.Special(handle, QLIB_JOB_DIRECTION, QLIB_DIRECTION_OUTPUT, 0);
    EXPECT_EQ(cards_.HandleDirection(handle), -1) << "remembered only";
    // The direction job counts as done although no request went out for it.
    EXPECT_EQ(LastOutcome(cards_), TOutcome{});
    server_.Fail(TFakeModbusServer::TFailure::Exception, 0x0B);
    cards_.WriteDO32(handle, 0, 1, 0);
    // On our card map the same 0x0B is reported as an absent card. For a module the reason gives
    // the code and the configured unit.
    EXPECT_EQ(LastOutcome(cards_), (TOutcome{QLIB_CALL_REFUSED, "exception 0B from unit 5"}));
    EXPECT_EQ(cards_.OpenCard(kCardType, 1), 0);
    EXPECT_EQ(LastOutcome(cards_),
              (TOutcome{QLIB_CALL_REFUSED, WithAddress("@ is a module, which serves card 1 only", server_.Port())}));
}

TEST_F(RemoteModuleTest, AModuleWhoseMapIsWrongDoesNotOpen) {
    // The unit exists but its inputs start at 200. The open asks for 12 inputs from 0, gets an
    // exception and gives no handle.
    TRemoteCards wrong{SettingsFor(server_, TGenericModuleMap{.Unit = 5, .FirstCoil = 100, .FirstInput = 0, .Lines = 12})};
    EXPECT_EQ(wrong.OpenCard(kCardType, 0), 0);
}

// --- the binding ---

class RemoteBindingTest : public ::testing::Test {
protected:
    RemoteBindingTest() { server_.AddCard(1, map::kCardOpenInput); }
    // Settings that name the fake server by text, as a user would write it, with the same 150 ms
    // timeout as the direct tests.
    TDriverSettings Settings(bool trace = false) {
        TDriverSettings settings;
        settings.Remote = "127.0.0.1:" + std::to_string(server_.Port());
        settings.RemoteTimeoutMs = 150;
        settings.Trace = trace;
        // Asked for as well: the remote server is chosen before the rest.
        settings.SimulatedCards = "all";
        return settings;
    }
    TFakeModbusServer server_;
    std::ostringstream trace_;
};

TEST_F(RemoteBindingTest, ServesTheRemoteCardsAndSaysWhichServer) {
    const auto binding = TDriverBinding::Bind(Settings(), trace_);
    const std::string server = "127.0.0.1:" + std::to_string(server_.Port());
    EXPECT_EQ(binding->Report().Serving, TBindingReport::TServing::Remote);
    EXPECT_EQ(binding->Report().RemoteServer, server);
    // Simulated cards were asked for as well, so this shows that the remote server took precedence
    // over them.
    EXPECT_EQ(binding->Simulation(), nullptr);
    ASSERT_NE(binding->Remote(), nullptr);
    EXPECT_EQ(binding->Remote()->Settings().Timeout, std::chrono::milliseconds(150));
    EXPECT_THAT(binding->Diagnostics(), ElementsAre("vantrel: remote cards at " + server + " (Modbus TCP)"));

    // From here on only the driver's table is used, with its context passed back on each call, as
    // a host would do it.
    const TQLibDriver& driver = binding->Driver();
    const std::int32_t handle = driver.QAPIExtOpenCard(driver.context, kCardType, 0);
    ASSERT_NE(handle, 0);
    ASSERT_NE(driver.HandleLost, nullptr);
    // Through the table the answer is an integer, with 0 for a handle that is not lost.
    EXPECT_EQ(driver.HandleLost(driver.context, handle), 0);
    // Exception 0x0B to a read loses the card, and this has to be visible through the table too.
    server_.Fail(TFakeModbusServer::TFailure::Exception, 0x0B);
    EXPECT_EQ(driver.QAPIExtReadDI32(driver.context, handle, 0, 0), 0U);
    EXPECT_NE(driver.HandleLost(driver.context, handle), 0);
    // Tracing is off in these settings, so neither calls nor requests may write to the stream.
    EXPECT_EQ(trace_.str(), "");
}

TEST_F(RemoteBindingTest, TracesEachRequestBeforeTheCallItServes) {
    const auto binding = TDriverBinding::Bind(Settings(true), trace_);
    const TQLibDriver& driver = binding->Driver();
    const std::int32_t handle = driver.QAPIExtOpenCard(driver.context, kCardType, 0);
    driver.QAPIExtReadDI32(driver.context, handle, 0, 0);
    std::vector<std::string> lines;
    std::vector<double> stamps;
    std::istringstream text(trace_.str());
    // A trace line is a time in brackets followed by its text. The number between the brackets
    // goes to stamps and the rest, leading spaces included, to lines.
    for (std::string line; std::getline(text, line);) {
        stamps.push_back(std::stod(line.substr(1, line.find(']') - 1)));
        lines.push_back(line.substr(line.find(']') + 1));
    }
    // On one clock: a call began before the requests that served it were answered.
    ASSERT_EQ(stamps.size(), 6U);
    EXPECT_LE(stamps[3], stamps[0]);
    EXPECT_LE(stamps[5], stamps[4]);
    const std::string server = "Modbus 127.0.0.1:" + std::to_string(server_.Port());
    // Requests are indented by three spaces and calls by one, which sets the network traffic apart
    // from the calls it serves.
    EXPECT_THAT(lines, ElementsAre("   " + server + " connected",
                                   "   " + server + " unit 1 FC4 read input registers 2 count 1: = 0x0001",
                                   "   " + server + " unit 1 FC3 read holding registers 0 count 2: = 0x0000 0x0000",
                                   " QAPIExtOpenCard(92, 0) = " + std::to_string(handle),
                                   "   " + server + " unit 1 FC4 read input registers 0 count 2: = 0x0000 0x0000",
                                   " QAPIExtReadDI32(" + std::to_string(handle) + ", 0, 0) = 0x00000000"));
}

TEST_F(RemoteBindingTest, ATimeoutInTheServerTextWinsOverTheSetting) {
    TDriverSettings settings = Settings();
    *settings.Remote += "?timeout=900";
    // The settings still say 150 ms, while the text now ends in a timeout of 900.
    const auto binding = TDriverBinding::Bind(settings, trace_);
    ASSERT_NE(binding->Remote(), nullptr);
    EXPECT_EQ(binding->Remote()->Settings().Timeout, std::chrono::milliseconds(900));
}

TEST_F(RemoteBindingTest, AServerTextNotUnderstoodGivesNoCardsAndSaysWhy) {
    TDriverSettings settings = Settings();
    // 99999 is above 65535, the highest port. The settings still ask for simulated cards, so the
    // checks below also show that a remote text with a mistake does not fall back to simulation.
    settings.Remote = "host:99999";
    const auto binding = TDriverBinding::Bind(settings, trace_);
    EXPECT_EQ(binding->Report().Serving, TBindingReport::TServing::NoCards);
    EXPECT_EQ(binding->Remote(), nullptr);
    EXPECT_EQ(binding->Simulation(), nullptr);
    EXPECT_THAT(binding->Diagnostics(),
                ElementsAre("vantrel: remote server \"host:99999\" not understood: the port must be a number from 1 to "
                            "65535; no cards"));
    const TQLibDriver& driver = binding->Driver();
    // Even without cards the table can be called, and an open simply gives no handle.
    EXPECT_EQ(driver.QAPIExtOpenCard(driver.context, kCardType, 0), 0);
}

// --- the text of a server ---

struct ParseRow {
    const char* Text;
    // For an accepted text this is the address with the port filled in, so "host" is expected back
    // as "host:1502".
    std::optional<std::string> Address;  // nullopt: refused
    // The timeout expected when the text gives none.
    int TimeoutMs = 500;
    // Set when the text has any of the keys unit, coils, inputs or lines. A timeout alone does not
    // make the server a module.
    std::optional<TGenericModuleMap> Generic = std::nullopt;
    const char* Why = "";  // for a refused text: part of the reason
};

// The accepted texts come first. IPv6 addresses need brackets, because their colons could not be
// told from the one before the port. Keys that are left out keep the defaults of
// TGenericModuleMap. The last row has numbers that are allowed one by one but not together: 8
// coils from 65530 would end at 65537, past the last address 65535.
const ParseRow kParseRows[] = {
    {"127.0.0.1", "127.0.0.1:1502"},
    {"bench-7.lab", "bench-7.lab:1502"},
    {"localhost:1503", "localhost:1503"},
    {"[::1]:502", "[::1]:502"},
    {"[fe80::1%eth0]", "[fe80::1%eth0]:1502"},
    {"host?timeout=1000", "host:1502", 1000},
    {"10.0.0.5:502?unit=3&coils=16&inputs=32&lines=8", "10.0.0.5:502", 500,
     TGenericModuleMap{.Unit = 3, .FirstCoil = 16, .FirstInput = 32, .Lines = 8}},
    {"m:502?lines=32", "m:502", 500, TGenericModuleMap{.Lines = 32}},
    {"m?timeout=20&unit=0", "m:1502", 20, TGenericModuleMap{.Unit = 0}},
    {"", std::nullopt, 500, std::nullopt, "expected HOST[:PORT]"},
    {":1502", std::nullopt, 500, std::nullopt, "expected HOST[:PORT]"},
    {"host:", std::nullopt, 500, std::nullopt, "port must be a number"},
    {"host:0", std::nullopt, 500, std::nullopt, "port must be a number"},
    {"host:65536", std::nullopt, 500, std::nullopt, "port must be a number"},
    {"host:15x", std::nullopt, 500, std::nullopt, "port must be a number"},
    {"::1", std::nullopt, 500, std::nullopt, "in brackets"},
    {"[::1", std::nullopt, 500, std::nullopt, "closing"},
    {"[::1]502", std::nullopt, 500, std::nullopt, "after \"]\""},
    {"ho st", std::nullopt, 500, std::nullopt, "character"},
    {"host;rm", std::nullopt, 500, std::nullopt, "character"},
    {"host?speed=9", std::nullopt, 500, std::nullopt, "unknown key \"speed\""},
    {"host?unit", std::nullopt, 500, std::nullopt, "KEY=VALUE"},
    {"host?lines=33", std::nullopt, 500, std::nullopt, "lines must be a number from 1 to 32"},
    {"host?lines=0", std::nullopt, 500, std::nullopt, "lines must be"},
    {"host?unit=256", std::nullopt, 500, std::nullopt, "unit must be"},
    {"host?unit=248", std::nullopt, 500, std::nullopt, "unit must be a number from 0 to 247, or 255"},
    {"host?unit=255", "host:1502", 500, TGenericModuleMap{.Unit = 255}},
    {"host?timeout=0", std::nullopt, 500, std::nullopt, "timeout must be"},
    {"host?coils=65530&lines=8", std::nullopt, 500, std::nullopt, "past address 65535"},
};

class RemoteSettingsParse : public ::testing::TestWithParam<ParseRow> {};

TEST_P(RemoteSettingsParse, ReadsTheServerText) {
    const ParseRow& row = GetParam();
    std::string error;
    const auto settings = ParseRemoteSettings(row.Text, error);
    if (!row.Address) {
        // The address is printed only if a text that should be refused was accepted, and then
        // there are settings to take it from.
        EXPECT_FALSE(settings) << settings->Address();
        EXPECT_THAT(error, HasSubstr(row.Why));
        // The whole text has to appear in quotes, so that a user can see which setting is meant.
        EXPECT_THAT(error, HasSubstr(std::string("\"") + row.Text + "\""));
        return;
    }
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->Address(), *row.Address);
    EXPECT_EQ(settings->Timeout, std::chrono::milliseconds(row.TimeoutMs));
    // An assertion that ends the test, because the comparison below reads both maps whenever the
    // row has one.
    ASSERT_EQ(settings->Generic.has_value(), row.Generic.has_value());
    if (row.Generic) {
        EXPECT_EQ(settings->Generic->Unit, row.Generic->Unit);
        EXPECT_EQ(settings->Generic->FirstCoil, row.Generic->FirstCoil);
        EXPECT_EQ(settings->Generic->FirstInput, row.Generic->FirstInput);
        EXPECT_EQ(settings->Generic->Lines, row.Generic->Lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RemoteSettingsParse, ::testing::ValuesIn(kParseRows),
                         [](const ::testing::TestParamInfo<ParseRow>& info) {
                             // The texts are mostly punctuation and one is empty, so two could end
                             // up with the same name. The row's index in front keeps the names
                             // unique, as GoogleTest requires.
                             return std::to_string(info.index) + "_" + testing::RowName(info.param.Text);
                         });

}  // namespace
}  // namespace zoda
