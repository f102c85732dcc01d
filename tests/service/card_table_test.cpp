// The service's cards on the controller's per-card face, without a socket: which driver calls
// each card gets when cards are absent, lost or refuse what they are asked, and the exception
// each outcome answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "drivers/modbus_map.h"
#include "service/card_table.h"
#include "service/request_handler.h"
#include "tests/service/service_fixture.h"

namespace zoda::testing {
namespace {

namespace map = zoda::modbus_map;
using service::TCardTable;
using service::TRequestHandler;
using Bytes = std::vector<std::uint8_t>;

constexpr std::array<bool, 8> kAll{true, true, true, true, true, true, true, true};

int Count(const std::vector<std::string>& calls, const std::string& name) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A controller on the telling fake driver and the service's table of its cards; card n answers
// with handle 0x10 * n where a test scripts it.
class CardTableTest : public ::testing::Test {
protected:
    void Plug(int card) {
        driver_.Fake().ScriptOpen(card - 1, {0x10 * card});
        driver_.Lost.erase(0x10 * card);
    }
    TCardTable& Table() {
        if (!table_) table_ = std::make_unique<TCardTable>(controller_, kAll, log_);
        return *table_;
    }
    int OpensOf(int card) {
        return static_cast<int>(std::count(driver_.Fake().Calls().begin(), driver_.Fake().Calls().end(), OpenCall(card - 1)));
    }

    TTellingDriver driver_;
    TVantrel controller_{nullptr, driver_.Driver()};
    std::ostringstream log_;
    std::unique_ptr<TCardTable> table_;
};

// Absent cards cost one open a retry each, and nothing else: no probe, no close of a handle
// that was never given, no call on the card that did open.
TEST_F(CardTableTest, AbsentCardsGetOneOpenEachRetryAndNothingElse) {
    Plug(2);
    Table().OpenAnswering();
    // The open card got its direction job as the first call after its open, and nothing since.
    const std::vector<std::string> opened = driver_.CallsOn(0x20);
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.front(), "QAPIExtSpecial");
    EXPECT_EQ(Count(opened, "HandleLost") + 1, static_cast<int>(opened.size()));
    for (int retry = 0; retry < 2; ++retry) Table().OpenAnswering();
    EXPECT_EQ(driver_.CallsOn(0x20), opened);
    for (int card = 1; card <= 8; ++card) EXPECT_EQ(OpensOf(card), card == 2 ? 1 : 3) << card;
    EXPECT_TRUE(driver_.Fake().CallsNamed("QAPIExtCloseCard").empty());
    EXPECT_EQ(driver_.Fake().Misuses(), 0);
    EXPECT_EQ(Table().Presence(2), TCardTable::TPresence::Open);
    EXPECT_EQ(Table().Presence(1), TCardTable::TPresence::Absent);
    // Said once, with the driver's reason, not again at each retry.
    const std::string log = log_.str();
    EXPECT_EQ(Occurrences(log, "vantrel: cards 1,3,4,5,6,7,8 do not answer (not plugged in); tried again every second\n"),
              1)
        << log;
    EXPECT_EQ(Occurrences(log, "vantrel: card 2 open\n"), 1) << log;
}

TEST_F(CardTableTest, AReasonThatChangesIsLoggedAgainAndOnlyThen) {
    Table().OpenAnswering();
    Table().OpenAnswering();
    driver_.OpenReason = "127.0.0.1:1503: connection refused";
    Table().OpenAnswering();
    Table().OpenAnswering();
    const std::string log = log_.str();
    EXPECT_EQ(Occurrences(log, "do not answer (not plugged in)"), 1) << log;
    EXPECT_EQ(Occurrences(log, "do not answer (127.0.0.1:1503: connection refused)"), 1) << log;
}

TEST_F(CardTableTest, ACardWithoutAReasonIsLoggedAsBefore) {
    driver_.OpenReason.clear();
    Plug(1);
    Plug(2);
    Table().OpenAnswering();
    EXPECT_NE(log_.str().find("vantrel: cards 3,4,5,6,7,8 do not answer; tried again every second\n"), std::string::npos)
        << log_.str();
}

// Where the driver tells a card's direction, opening it keeps it (no job); elsewhere the
// controller's remembered direction is sent.
TEST_F(CardTableTest, OpeningKeepsTheDirectionTheDriverTells) {
    Plug(1);
    Plug(2);
    driver_.Directions[0x10] = QLIB_DIRECTION_OUTPUT;
    Table().OpenAnswering();
    EXPECT_TRUE(driver_.CallsOn(0x10).empty());
    EXPECT_EQ(Table().Direction(1), TQUSBcommand::output);
    EXPECT_EQ(Table().StateRegister(1), map::kCardOpenOutput);
    EXPECT_EQ(driver_.Fake().CallsNamed("QAPIExtSpecial"), std::vector<DriverCall>{DirectionCall(0x20, QLIB_DIRECTION_INPUT)});
}

// Card 4 lost while 5 is open as an output: 4 is closed alone and tried again; 5 sees only
// what its own requests ask for.
TEST_F(CardTableTest, ALostCardIsClosedAloneAndTheHealthyOneSeesNoCall) {
    Plug(4);
    Plug(5);
    Table().OpenAnswering();
    for (int card : {4, 5}) {
        ASSERT_TRUE(Table().SetDirection(card, TQUSBcommand::output));
        ASSERT_TRUE(Table().WriteOutputs(card, 0x0100u * static_cast<std::uint32_t>(card)));
    }
    driver_.ClearCalls();
    driver_.Fake().ScriptOpen(3, {0});
    driver_.Lost.insert(0x40);

    std::uint32_t word = 0xFFFFu;
    const TCardResult read = Table().ReadInputs(4, word);
    EXPECT_EQ(read.Error, TCardError::Lost);
    EXPECT_EQ(word, 0xFFFFu);
    EXPECT_EQ(Table().Presence(4), TCardTable::TPresence::Lost);
    EXPECT_EQ(Table().Outputs(4), 0u);  // it lost what it held
    for (int retry = 0; retry < 3; ++retry) Table().OpenAnswering();
    EXPECT_EQ(OpensOf(4), 3);
    EXPECT_EQ(driver_.Fake().CallsNamed("QAPIExtCloseCard"), std::vector<DriverCall>{CloseCall(0x40)});
    EXPECT_TRUE(driver_.CallsOn(0x50).empty());
    EXPECT_EQ(Table().Outputs(5), 0x500u);
    EXPECT_EQ(Table().Direction(5), TQUSBcommand::output);

    // Its own write is one write, with the controller's checks of the handle around it.
    ASSERT_TRUE(Table().WriteOutputs(5, 0x555u));
    const auto calls = driver_.CallsOn(0x50);
    EXPECT_EQ(Count(calls, "QAPIExtWriteDO32"), 1);
    EXPECT_EQ(Count(calls, "HandleLost") + 1, static_cast<int>(calls.size()));
    EXPECT_EQ(Occurrences(log_.str(), "vantrel: card 4 lost; closed, tried again every second\n"), 1) << log_.str();

    // Back: opened again in the direction it was last set to, from the word 0.
    Plug(4);
    Table().OpenAnswering();
    EXPECT_EQ(Table().StateRegister(4), map::kCardOpenOutput);
    EXPECT_EQ(Table().Outputs(4), 0u);
    EXPECT_EQ(Count(driver_.CallsOn(0x50), "QAPIExtWriteDO32"), 1);
    EXPECT_EQ(driver_.Fake().Misuses(), 0);
}

// A card found lost by the state register alone is closed too, with the driver's reason for a
// call that did not get through.
TEST_F(CardTableTest, AnUncertainCallOnALostCardClosesItWithTheReason) {
    Plug(3);
    Table().OpenAnswering();
    ASSERT_TRUE(Table().SetDirection(3, TQUSBcommand::output));
    driver_.Tell = [this](const std::string&, std::int32_t) {
        driver_.Lost.insert(0x30);
        return TTellingDriver::TOutcome{QLIB_CALL_UNCERTAIN, "no answer from 127.0.0.1:1503 in 500 ms"};
    };
    const TCardResult written = Table().WriteOutputs(3, 1);
    EXPECT_EQ(written.Error, TCardError::Lost);
    EXPECT_EQ(Table().Presence(3), TCardTable::TPresence::Lost);
    EXPECT_NE(log_.str().find("vantrel: card 3 lost (no answer from 127.0.0.1:1503 in 500 ms); closed, tried again every "
                              "second\n"),
              std::string::npos)
        << log_.str();
}

TEST_F(CardTableTest, TheStateRegisterClosesACardTheDriverSaysIsLost) {
    Plug(6);
    Table().OpenAnswering();
    EXPECT_EQ(Table().StateRegister(6), map::kCardOpenInput);
    driver_.Lost.insert(0x60);
    EXPECT_EQ(Table().StateRegister(6), map::kCardAbsent);
    EXPECT_EQ(Table().Presence(6), TCardTable::TPresence::Lost);
    EXPECT_EQ(driver_.Fake().CallsNamed("QAPIExtCloseCard"), std::vector<DriverCall>{CloseCall(0x60)});
}

TEST_F(CardTableTest, ClosesEveryOpenCardOnceAtTheEnd) {
    Plug(1);
    Plug(8);
    Table().OpenAnswering();
    table_.reset();
    EXPECT_EQ(driver_.Fake().CallsNamed("QAPIExtCloseCard").size(), 2u);
    EXPECT_TRUE(driver_.Fake().OpenHandles().empty());
    EXPECT_EQ(driver_.Fake().Misuses(), 0);
}

// ---- the requests' answers when the card refuses ------------------------------------------

Bytes Adu(std::uint8_t unit, const Bytes& pdu) { return Frame(1, unit, pdu); }

int Execute(TRequestHandler& handler, std::uint8_t unit, const Bytes& pdu, bool& wrote) {
    const Bytes adu = Adu(unit, pdu);
    return handler.Execute(adu.data(), static_cast<int>(adu.size()), wrote);
}

struct TRefusalCase {
    const char* Name;
    bool StartsAsOutput;
    Bytes Pdu;
    std::int32_t Outcome;  // of every write and direction job
    int Exception;
    const char* Only = nullptr;  // set: only this call has that outcome, the others are done
};

class RefusedRequest : public CardTableTest, public ::testing::WithParamInterface<TRefusalCase> {};

// A write or direction change the driver says did not happen (or may not have) answers 04 and
// leaves the word and the direction the service shows as they were.
TEST_P(RefusedRequest, AnswersServerDeviceFailureAndChangesNothing) {
    const auto& c = GetParam();
    Plug(1);
    Table().OpenAnswering();
    if (c.StartsAsOutput) {
        ASSERT_TRUE(Table().SetDirection(1, TQUSBcommand::output));
        ASSERT_TRUE(Table().WriteOutputs(1, 0x00001234u));
    }
    const std::uint32_t word = Table().Outputs(1);
    const TQUSBcommand direction = Table().Direction(1);
    TRequestHandler handler(Table(), false);
    driver_.Tell = [&c](const std::string& call, std::int32_t) {
        if (call == "QAPIExtReadDI32" || (c.Only != nullptr && call != c.Only)) return TTellingDriver::TOutcome{};
        return TTellingDriver::TOutcome{c.Outcome, "exception 01 from unit 1"};
    };
    driver_.ClearCalls();
    bool wrote = true;
    EXPECT_EQ(Execute(handler, 1, c.Pdu, wrote), c.Exception);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(Table().Outputs(1), word);
    // An uncertain direction stays as asked in the controller (the card may have taken it);
    // every other refusal leaves it as it was.
    if (c.Outcome == QLIB_CALL_REFUSED) {
        EXPECT_EQ(Table().Direction(1), direction);
    }
    EXPECT_EQ(Table().Presence(1), TCardTable::TPresence::Open);
    EXPECT_TRUE(driver_.Fake().CallsNamed("QAPIExtCloseCard").empty());
    EXPECT_TRUE(driver_.Fake().CallsNamed("QAPIExtOpenCard").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RefusedRequest,
    ::testing::Values(
        TRefusalCase{"Coil", true, {0x05, 0, 3, 0xFF, 0x00}, QLIB_CALL_REFUSED, service::kServerDeviceFailure},
        TRefusalCase{"Register", true, {0x06, 0, 0, 0x00, 0x01}, QLIB_CALL_REFUSED, service::kServerDeviceFailure},
        TRefusalCase{"Direction", true, {0x06, 0, 2, 0, 0}, QLIB_CALL_REFUSED, service::kServerDeviceFailure},
        TRefusalCase{"ToOutput", false, {0x06, 0, 2, 0, 1}, QLIB_CALL_REFUSED, service::kServerDeviceFailure},
        TRefusalCase{"Coils", true, {0x0F, 0, 0, 0, 4, 1, 0x0F}, QLIB_CALL_REFUSED, service::kServerDeviceFailure},
        TRefusalCase{"Registers", true, {0x10, 0, 0, 0, 2, 4, 0, 1, 0, 2}, QLIB_CALL_REFUSED,
                     service::kServerDeviceFailure},
        TRefusalCase{"WordAndOutputOnAnInputCard", false, {0x10, 0, 0, 0, 3, 6, 0, 1, 0, 2, 0, 1}, QLIB_CALL_REFUSED,
                     service::kServerDeviceFailure},
        // The word taken while the card is still set to input, the direction refused: the old
        // word is put back.
        TRefusalCase{"WordTakenDirectionRefused", false, {0x10, 0, 0, 0, 3, 6, 0, 1, 0, 2, 0, 1}, QLIB_CALL_REFUSED,
                     service::kServerDeviceFailure, "QAPIExtSpecial"},
        TRefusalCase{"WriteThenRead", true, {0x17, 0, 0, 0, 3, 0, 0, 0, 1, 2, 0, 7}, QLIB_CALL_REFUSED,
                     service::kServerDeviceFailure},
        TRefusalCase{"UncertainWord", true, {0x06, 0, 1, 0, 1}, QLIB_CALL_UNCERTAIN, service::kServerDeviceFailure},
        TRefusalCase{"UncertainDirection", false, {0x06, 0, 2, 0, 1}, QLIB_CALL_UNCERTAIN,
                     service::kServerDeviceFailure}),
    [](const ::testing::TestParamInfo<TRefusalCase>& info) { return std::string(info.param.Name); });

struct TOrderCase {
    const char* Name;
    bool RefusesWordsWhileInput;
    std::vector<std::string> Calls;
};

class WordAndOutputDirection : public CardTableTest, public ::testing::WithParamInterface<TOrderCase> {};

// One request sets an input card to output and gives it a word: the word goes first where the
// card takes it while set to input, so the old word is never driven; elsewhere the direction
// goes first. Either way the request is done once.
TEST_P(WordAndOutputDirection, NeverDrivesTheOldWordWhereTheCardTakesTheNewOneFirst) {
    const auto& c = GetParam();
    Plug(7);
    Table().OpenAnswering();
    bool output = false;
    driver_.Tell = [&](const std::string& call, std::int32_t) {
        if (call == "QAPIExtSpecial") output = true;
        if (call == "QAPIExtWriteDO32" && !output && c.RefusesWordsWhileInput) {
            return TTellingDriver::TOutcome{QLIB_CALL_REFUSED, "exception 01 from unit 7"};
        }
        return TTellingDriver::TOutcome{};
    };
    TRequestHandler handler(Table(), false);
    driver_.ClearCalls();
    bool wrote = false;
    EXPECT_EQ(Execute(handler, 7, {0x10, 0, 0, 0, 3, 6, 0x00, 0xFF, 0x00, 0x01, 0, 1}, wrote), 0);
    EXPECT_TRUE(wrote);
    auto calls = driver_.CallsOn(0x70);
    calls.erase(std::remove(calls.begin(), calls.end(), "HandleLost"), calls.end());
    EXPECT_EQ(calls, c.Calls);
    EXPECT_EQ(Table().Outputs(7), 0x0100FFu);
    EXPECT_EQ(Table().Direction(7), TQUSBcommand::output);
    const auto written = driver_.Fake().CallsNamed("QAPIExtWriteDO32");
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), WriteCall(0x70, 0x0100FFu));
}

INSTANTIATE_TEST_SUITE_P(
    Cards, WordAndOutputDirection,
    ::testing::Values(TOrderCase{"TakesTheWordWhileInput", false, {"QAPIExtWriteDO32", "QAPIExtSpecial"}},
                      TOrderCase{"RefusesTheWordWhileInput", true,
                                 {"QAPIExtWriteDO32", "QAPIExtSpecial", "QAPIExtWriteDO32"}}),
    [](const ::testing::TestParamInfo<TOrderCase>& info) { return std::string(info.param.Name); });

// A lost card answers 0x0B, whatever the call said, and is closed; a request made from inside
// one of the controller's driver calls finds it busy: 06, nothing done.
TEST_F(CardTableTest, LostAnswersGatewayTargetAndBusyAnswersServerBusy) {
    Plug(2);
    Table().OpenAnswering();
    TRequestHandler handler(Table(), false);
    bool wrote = false;
    int nested = -1;
    driver_.Fake().OnNextCall("QAPIExtReadDI32", [&] {
        bool nested_wrote = false;
        nested = Execute(handler, 2, {0x06, 0, 2, 0, 1}, nested_wrote);
    });
    EXPECT_EQ(Execute(handler, 2, {0x04, 0, 0, 0, 2}, wrote), 0);
    EXPECT_EQ(nested, service::kServerBusy);
    EXPECT_EQ(Table().Direction(2), TQUSBcommand::input);
    EXPECT_EQ(driver_.Fake().CallsNamed("QAPIExtSpecial").size(), 1u);  // the open's alone

    driver_.Tell = [](const std::string&, std::int32_t) {
        return TTellingDriver::TOutcome{QLIB_CALL_UNCERTAIN, "no answer from 127.0.0.1:1503 in 500 ms"};
    };
    driver_.Lost.insert(0x20);
    EXPECT_EQ(Execute(handler, 2, {0x04, 0, 0, 0, 1}, wrote), service::kGatewayTargetFailed);
    EXPECT_EQ(Table().Presence(2), TCardTable::TPresence::Lost);
    EXPECT_EQ(Execute(handler, 2, {0x04, 0, 2, 0, 1}, wrote), 0);  // the state alone: absent
}

TEST(ExceptionFor, EachResultHasItsCode) {
    const std::pair<TCardError, int> rows[] = {
        {TCardError::None, 0},
        {TCardError::Lost, service::kGatewayTargetFailed},
        {TCardError::NotOpen, service::kGatewayTargetFailed},
        {TCardError::NoAnswer, service::kGatewayTargetFailed},
        {TCardError::Busy, service::kServerBusy},
        {TCardError::Refused, service::kServerDeviceFailure},
        {TCardError::Uncertain, service::kServerDeviceFailure},
        {TCardError::Destroyed, service::kServerDeviceFailure},
    };
    for (const auto& [error, code] : rows) {
        EXPECT_EQ(TRequestHandler::ExceptionFor({error, {}}), code) << CardErrorText(error);
    }
}

}  // namespace
}  // namespace zoda::testing
