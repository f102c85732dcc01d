// The per-card face: each call names its card, answers with a result instead of a box, and
// touches neither the face above (IOActive, the current card) nor any other card's handle.
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "controller/card_state.h"
#include "controller_fixture.h"
#include "guarded_controller.h"
#include "tests/support/row_name.h"
#include "tests/support/spin_wait.h"

namespace zoda::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Card n answers its k-th open with handle 10 n + k, so every handle names its card.
constexpr std::int32_t HandleOf(int card, int nth = 1) { return card * 10 + nth; }
// Integer division drops the opening count, so 52 gives card 5 again. This holds while a card is
// opened fewer than ten times; HandleOf(5, 10) is 60 and would read as card 6.
constexpr int CardOfHandle(std::int32_t handle) { return handle / 10; }

// Gives each card three handles in advance, which covers the repeated opens the tests make. The
// driver takes the card counted from zero, so card 5 is scripted under 4 with 51, 52 and 53.
void ScriptEveryCard(FakeDriver& driver) {
    for (int card = 1; card <= TVantrel::kCardCount; ++card) {
        driver.ScriptOpen(card - 1, {HandleOf(card, 1), HandleOf(card, 2), HandleOf(card, 3)});
    }
}

// The cards whose handles the recorded calls and queries name (an open names its card).
std::vector<int> CardsReached(const FakeDriver& driver) {
    // Repeats are kept, and the list may be empty. Each() accepts an empty list, so a test that
    // relies on this should also check that calls were recorded.
    std::vector<int> cards;
    for (const DriverCall& call : driver.Calls()) {
        // An open has no handle yet and carries the zero-based card as its second argument, hence
        // the + 1. The other calls carry the handle first: an open of slot 4 and a call on handle
        // 51 both give 5.
        cards.push_back(call.Name == "QAPIExtOpenCard" ? call.Args.at(1) + 1 : CardOfHandle(call.Args.at(0)));
    }
    for (const DriverQuery& query : driver.Queries()) {
        // The question about the last call's outcome is left out, so whatever its Handle field
        // holds does not count as reaching a card.
        if (query.Name != "LastCallOutcome") cards.push_back(CardOfHandle(query.Handle));
    }
    return cards;
}

// What the face above shows, to check that a per-card call left it as it was.
struct FaceAbove {
    bool IOActive;
    std::int32_t Addr;
    bool Ready;
    bool Process;
    TQUSBConnect Connect;
    // The defaulted comparison covers every field, so a field added here joins the check by
    // itself. FaceAboveOf and the printer still have to be extended by hand.
    bool operator==(const FaceAbove&) const = default;
};
// The values are matched to the struct's fields by position, so the order here must follow the
// declaration.
FaceAbove FaceAboveOf(const TVantrel& c) {
    return {c.IOActive(), c.USBportAddr(), c.USBportReady(), c.USBprocess(), c.USBportconnect()};
}
// Lets a failed comparison print the values by name instead of the raw bytes googletest falls back
// to.
std::ostream& operator<<(std::ostream& out, const FaceAbove& f) {
    return out << "IOActive=" << f.IOActive << " USBportAddr=" << f.Addr << " ready=" << f.Ready
               << " process=" << f.Process << " connect=" << static_cast<int>(f.Connect);
}

// Every slot's state and word, to check that a refused call changed nothing.
struct Slots {
    // In order: open flag, card number, handle, direction and word of one slot. SlotsOf fills the
    // tuple by position, and its two std::int32_t members could be swapped without a compile
    // error.
    std::vector<std::tuple<bool, std::int32_t, std::int32_t, TQUSBcommand, std::uint32_t>> Cards;
    bool operator==(const Slots&) const = default;
};
Slots SlotsOf(const TVantrel& c) {
    Slots s;
    for (int slot = 0; slot < TVantrel::kCardCount; ++slot) {
        // Card() counts slots from zero while CardWord() counts cards from one, so slot 3 is read
        // together with the word of card 4.
        const TQUSBCard& card = c.Card(slot);
        s.Cards.emplace_back(card.Active, card.CardNo, card.Handle, card.CMD, c.CardWord(slot + 1));
    }
    return s;
}

class CardFaceTest : public ControllerTest {
protected:
    // Scripting in the constructor means the handles are in place before a test body makes its
    // first open. A test that needs another answer scripts over it, as the open that gets handle 0
    // does.
    CardFaceTest() { ScriptEveryCard(driver); }

    // Card 4 open through the face above, as the window holds it: current, ready for data.
    void HoldCardFourAbove() {
        // The mode and the card are chosen before the open, so that activating opens card 4 and
        // makes it the current one.
        c->SetUSBportconnect(TQUSBConnect::user);
        c->SetUSBportAddr(4);
        c->SetUSBportactive(true);
        // A failing ASSERT returns from this helper alone; the calling test goes on, with the
        // failure recorded.
        ASSERT_TRUE(c->USBportReady());
        // The set-up's own open and direction job are dropped, so that a test's exact call list
        // starts with the call it examines.
        driver.ClearCalls();
        app.Clear();
    }

    // Opens as an input unless told otherwise. Passing the card's existing direction would hide a
    // later change of direction, since a direction already set sends no job.
    void OpenPerCard(int card, std::optional<TQUSBcommand> direction = TQUSBcommand::input) {
        ASSERT_TRUE(c->OpenCard(card, direction)) << card;
        driver.ClearCalls();
    }
};

// ---- opening sends the open, then at most the direction job ---------------------------------

enum class Known { NoQuery, NotKnown, Input, Output };

// One case of an open of card 5: what is asked, what the driver and the slot know beforehand, and
// what must be sent and remembered afterwards.
struct OpenRow {
    const char* Reason;
    // Empty means that the caller names no direction and leaves it to the driver's knowledge or
    // the slot's memory.
    std::optional<TQUSBcommand> Direction;
    Known DriverKnows;
    bool RememberOutput;  // card 5 was open as an output before
    // Empty means that the open must be the one call sent.
    std::optional<std::int32_t> Job;  // the direction job's parameter, when one is sent
    TQUSBcommand After;
    // The default lets the rows about the usual behaviour leave this out, which is why it stands
    // last.
    TVantrel::TUnknownDirection Unknown = TVantrel::TUnknownDirection::SendRemembered;
};
// Googletest finds this by its name and argument type and prints the row's reason when a case
// fails.
void PrintTo(const OpenRow& row, std::ostream* out) { *out << row.Reason; }

class OpenCardTest : public CardFaceTest, public ::testing::WithParamInterface<OpenRow> {};

TEST_P(OpenCardTest, SendsTheOpenThenOnlyTheDirectionJobAndLeavesTheFaceAboveAlone) {
    const OpenRow& row = GetParam();
    // Card 4 is made current first, so that there is a ready card and a set face above for the
    // open of card 5 to disturb.
    HoldCardFourAbove();
    int nth = 1;
    if (row.RememberOutput) {
        // Opening as an output and closing again leaves that direction in the slot. It also uses
        // up handle 51, so the open under test gets 52 and nth has to follow.
        ASSERT_TRUE(c->OpenCard(5, TQUSBcommand::output));
        ASSERT_TRUE(c->CloseCard(5));
        nth = 2;
    }
    const std::int32_t handle = HandleOf(5, nth);
    // NoQuery leaves the handle without any scripted direction, while NotKnown scripts the answer
    // -1. Both must end in the same choice, but they reach the controller in different ways.
    switch (row.DriverKnows) {
    case Known::NoQuery: break;
    case Known::NotKnown: driver.SetHandleDirection(handle, -1); break;
    case Known::Input: driver.SetHandleDirection(handle, QLIB_DIRECTION_INPUT); break;
    case Known::Output: driver.SetHandleDirection(handle, QLIB_DIRECTION_OUTPUT); break;
    }
    driver.ClearCalls();
    const FaceAbove above = FaceAboveOf(*c);
    // A copy, not a reference: a reference would follow the slot and the comparison after the call
    // could not fail.
    const TQUSBCard card_four = c->Card(3);

    const TCardResult result = c->OpenCard(5, row.Direction, row.Unknown);

    EXPECT_EQ(result.Error, TCardError::None) << result.Reason;
    // OpenCall takes the zero-based card, so 4 is card 5. The whole list is compared in order,
    // which catches a job sent before the open as well as one too many.
    std::vector<DriverCall> expected{OpenCall(4)};
    if (row.Job) expected.push_back(DirectionCall(handle, *row.Job));
    EXPECT_EQ(driver.Calls(), expected);
    // CardDirection and CardState take the card number, Card() takes the slot; 5 and 4 name the
    // same card here.
    EXPECT_EQ(c->CardDirection(5), row.After);
    EXPECT_EQ(c->CardState(5), TCardState::Ready);
    EXPECT_TRUE(c->Card(4).Active);
    EXPECT_EQ(c->Card(4).Handle, handle);
    EXPECT_EQ(c->Card(4).CardNo, 4);
    EXPECT_THAT(app.Boxes(), IsEmpty());
    EXPECT_EQ(FaceAboveOf(*c), above);
    EXPECT_EQ(c->Card(3).Handle, card_four.Handle);
    EXPECT_EQ(c->Card(3).CMD, card_four.CMD);
    EXPECT_THAT(CardsReached(driver), Each(5)) << "card 4's handle was called or asked about";
}

// The rows follow the order of choice: a direction asked for is sent even against the driver's
// knowledge; else the driver's known direction is adopted without a job; else the remembered one
// is sent, or nothing under SendNothing. For example, with output remembered and -1 answered for
// handle 52, the open is followed by one output job on 52.
const OpenRow kOpenRows[] = {
    {"output: the output job first", TQUSBcommand::output, Known::NoQuery, false, QLIB_DIRECTION_OUTPUT,
     TQUSBcommand::output},
    {"input: the input job first", TQUSBcommand::input, Known::NoQuery, true, QLIB_DIRECTION_INPUT, TQUSBcommand::input},
    {"output although the driver knows it is an input", TQUSBcommand::output, Known::Input, false,
     QLIB_DIRECTION_OUTPUT, TQUSBcommand::output},
    {"input although the driver knows it is an output", TQUSBcommand::input, Known::Output, true,
     QLIB_DIRECTION_INPUT, TQUSBcommand::input},
    {"none: adopts the output the driver knows", std::nullopt, Known::Output, false, std::nullopt,
     TQUSBcommand::output},
    {"none: adopts the input the driver knows over the remembered output", std::nullopt, Known::Input, true,
     std::nullopt, TQUSBcommand::input},
    {"none: the remembered output where the driver cannot tell", std::nullopt, Known::NoQuery, true,
     QLIB_DIRECTION_OUTPUT, TQUSBcommand::output},
    {"none: the remembered output where the driver does not know", std::nullopt, Known::NotKnown, true,
     QLIB_DIRECTION_OUTPUT, TQUSBcommand::output},
    {"none: input on a first open where the driver cannot tell", std::nullopt, Known::NoQuery, false,
     QLIB_DIRECTION_INPUT, TQUSBcommand::input},
    {"none, send nothing: the open alone where the driver cannot tell, remembering output", std::nullopt,
     Known::NoQuery, true, std::nullopt, TQUSBcommand::output, TVantrel::TUnknownDirection::SendNothing},
    {"none, send nothing: the open alone where the driver does not know", std::nullopt, Known::NotKnown, false,
     std::nullopt, TQUSBcommand::input, TVantrel::TUnknownDirection::SendNothing},
    {"none, send nothing: still adopts the output the driver knows", std::nullopt, Known::Output, false, std::nullopt,
     TQUSBcommand::output, TVantrel::TUnknownDirection::SendNothing},
    {"a direction asked is sent although nothing is to be sent otherwise", TQUSBcommand::output, Known::NoQuery, false,
     QLIB_DIRECTION_OUTPUT, TQUSBcommand::output, TVantrel::TUnknownDirection::SendNothing},
};
// The test names come from the reasons. Googletest wants names unique within a suite, so a new row
// needs a reason of its own.
INSTANTIATE_TEST_SUITE_P(Rows, OpenCardTest, ::testing::ValuesIn(kOpenRows), NamedByReason<&OpenRow::Reason>());

// A per-card open of the current card neither raises the one ready flag nor selects a card;
// a per-card close of the window's ready card does not lower it.
TEST_F(CardFaceTest, OpenAndCloseOfTheCurrentCardKeepIOActiveAsItIs) {
    // Card 1 is the current card of a fresh controller, as the address check below confirms, so
    // this opens the current card without selecting anything.
    ASSERT_TRUE(c->OpenCard(1, TQUSBcommand::output));
    EXPECT_FALSE(c->IOActive());
    EXPECT_TRUE(c->USBportactive()) << "a card opened here reads open above";
    EXPECT_FALSE(c->USBportReady());
    EXPECT_EQ(c->USBportAddr(), 1);
    // Card 7 is opened while card 1 is current; the address must stay at 1. Both cards stay open
    // and are looked at again at the end.
    ASSERT_TRUE(c->OpenCard(7));
    EXPECT_EQ(c->USBportAddr(), 1);

    HoldCardFourAbove();
    ASSERT_TRUE(c->CloseCard(4));
    EXPECT_THAT(driver.Calls(), ElementsAre(CloseCall(HandleOf(4))));
    // The two flags part here: IOActive stays raised from the open above, while USBportactive
    // follows the slot of the current card, which has just been closed.
    EXPECT_TRUE(c->IOActive());
    EXPECT_FALSE(c->USBportactive());
    EXPECT_EQ(c->USBportAddr(), 4);
    // Slots 0 and 6 are cards 1 and 7 from the first half. Neither selecting card 4 nor closing it
    // may have closed them.
    EXPECT_TRUE(c->Card(0).Active);
    EXPECT_TRUE(c->Card(6).Active);
    EXPECT_THAT(app.Boxes(), IsEmpty());
}

TEST_F(CardFaceTest, AnOpenCardIsNotOpenedAgainOnlySetToTheDirectionAsked) {
    OpenPerCard(5);
    // With no direction, or with the input it already has, the open of an open card succeeds
    // without any call to the driver.
    EXPECT_TRUE(c->OpenCard(5));
    EXPECT_TRUE(c->OpenCard(5, TQUSBcommand::input));
    EXPECT_THAT(driver.Calls(), IsEmpty());
    EXPECT_TRUE(c->OpenCard(5, TQUSBcommand::output));
    EXPECT_THAT(driver.Calls(), ElementsAre(DirectionCall(HandleOf(5), QLIB_DIRECTION_OUTPUT)));
    // Still the first handle, 51. A second open would have fetched 52 and left 51 unclosed.
    EXPECT_EQ(c->Card(4).Handle, HandleOf(5));
}

TEST_F(CardFaceTest, OpenThatGetsNoHandleIsNoAnswerWithTheDriversReason) {
    // Handle 0 is the driver's way of giving no card. Slot 2 is card 3, whose handles from the
    // fixture are replaced by this.
    driver.ScriptOpen(2, {0});
    TCardResult result = c->OpenCard(3, TQUSBcommand::output);
    EXPECT_EQ(result.Error, TCardError::NoAnswer);
    // A driver that gives no reason leaves the text empty; the controller adds no words of its own
    // to the result.
    EXPECT_EQ(result.Reason, "");
    driver.SetOutcome("QAPIExtOpenCard", {QLIB_CALL_REFUSED, "127.0.0.1:1503: connection refused"});
    result = c->OpenCard(3, TQUSBcommand::output);
    EXPECT_EQ(result.Error, TCardError::NoAnswer);
    EXPECT_EQ(result.Reason, "127.0.0.1:1503: connection refused");
    // Two failed tries make two opens and nothing else: without a handle there is nothing to send
    // a direction job to and nothing to close.
    EXPECT_THAT(driver.Calls(), ElementsAre(OpenCall(2), OpenCall(2)));
    EXPECT_EQ(c->CardState(3), TCardState::NotOpen);
    EXPECT_FALSE(c->Card(2).Active);
    EXPECT_EQ(c->CardDirection(3), TQUSBcommand::input) << "a direction that was never sent is not remembered";
    EXPECT_THAT(app.Boxes(), IsEmpty());
    EXPECT_FALSE(c->IOActive());
}

// The card opened but its direction job did not take: it stays open (a second open sends the
// job alone), with the direction the slot had.
TEST_F(CardFaceTest, OpenWhoseDirectionJobIsRefusedLeavesTheCardOpenForAnotherTry) {
    // The open itself still succeeds; just the direction job that follows it is refused.
    driver.SetOutcome("QAPIExtSpecial", {QLIB_CALL_REFUSED, "exception 04 from unit 3"});
    const TCardResult result = c->OpenCard(3, TQUSBcommand::output);
    EXPECT_EQ(result.Error, TCardError::Refused);
    EXPECT_EQ(result.Reason, "exception 04 from unit 3");
    EXPECT_EQ(c->CardState(3), TCardState::Ready);
    EXPECT_EQ(c->CardDirection(3), TQUSBcommand::input);
    // An empty outcome means done, so the second try can succeed.
    driver.SetOutcome("QAPIExtSpecial", {});
    EXPECT_TRUE(c->OpenCard(3, TQUSBcommand::output));
    // One open against two direction jobs on the same handle 31: the second OpenCard found the
    // card open and repeated the missing part alone.
    EXPECT_THAT(driver.Calls(), ElementsAre(OpenCall(2), DirectionCall(HandleOf(3), QLIB_DIRECTION_OUTPUT),
                                            DirectionCall(HandleOf(3), QLIB_DIRECTION_OUTPUT)));
    EXPECT_EQ(c->CardDirection(3), TQUSBcommand::output);
}

TEST_F(CardFaceTest, OpenOfAnOpenCardThatIsLostSendsNothing) {
    OpenPerCard(5);
    // The card is marked lost while its slot is still open. OpenCard has to ask the driver before
    // it sends the direction job, or the job would go to a lost handle.
    driver.SetHandleLost(HandleOf(5), true);
    EXPECT_EQ(c->OpenCard(5, TQUSBcommand::output).Error, TCardError::Lost);
    EXPECT_THAT(driver.Calls(), IsEmpty());
    EXPECT_EQ(c->CardDirection(5), TQUSBcommand::input);
}

// ---- one card's calls never reach another card ----------------------------------------------

TEST_F(CardFaceTest, CardFivesCallsNeverReachCardFoursHandle) {
    HoldCardFourAbove();
    // A word unlike card 5's, so that a write landing in the wrong slot shows up in the CardWord
    // checks at the end.
    ASSERT_TRUE(c->WriteCard(4, 0x444));
    driver.SetHandleLost(HandleOf(4), false);
    // Handle 52 is what card 5's second open will get. With -1 the driver does not know its
    // direction, so that open falls back on the remembered one and sends a job too.
    driver.SetHandleDirection(HandleOf(5, 2), -1);
    driver.SetOutcome("QAPIExtWriteDO32", {});
    driver.ClearCalls();
    std::uint32_t word = 0;
    EXPECT_TRUE(c->OpenCard(5, TQUSBcommand::output));
    EXPECT_TRUE(c->WriteCard(5, 0x555));
    EXPECT_TRUE(c->ReadCard(5, word));
    // Changes the remembered direction from output to input, which the open without a direction
    // further down then picks up.
    EXPECT_TRUE(c->SetCardDirection(5, TQUSBcommand::input));
    EXPECT_EQ(c->CardState(5), TCardState::Ready);
    EXPECT_TRUE(c->CloseCard(5));
    EXPECT_TRUE(c->OpenCard(5));
    EXPECT_TRUE(c->CloseCard(5));
    EXPECT_THAT(CardsReached(driver), Each(5));
    // Each() above would pass on an empty record, so this makes sure that there was something to
    // look at.
    EXPECT_FALSE(driver.Calls().empty());
    EXPECT_EQ(c->CardWord(4), 0x444u);
    // The word outlives both closes and the reopening, since the card was healthy when closed and
    // the driver reports no word for handle 52.
    EXPECT_EQ(c->CardWord(5), 0x555u);
    EXPECT_TRUE(c->USBportReady());
    EXPECT_EQ(c->Card(3).Handle, HandleOf(4));
}

TEST_F(CardFaceTest, CloseClosesThatCardAloneAndAClosedCardIsNotOpen) {
    OpenPerCard(4);
    OpenPerCard(5);
    EXPECT_TRUE(c->CloseCard(5));
    EXPECT_THAT(driver.Calls(), ElementsAre(CloseCall(HandleOf(5))));
    EXPECT_EQ(c->CardState(5), TCardState::NotOpen);
    EXPECT_EQ(c->CardState(4), TCardState::Ready);
    // Closing clears the slot: the handle goes from 51 to 0 and CardNo from 4 to 0, so no later
    // call can find the old handle there.
    EXPECT_EQ(c->Card(4).Handle, 0);
    EXPECT_EQ(c->Card(4).CardNo, 0);
    driver.ClearCalls();
    // Card 5 was closed a moment ago and card 6 was never opened. Both get the same answer, so
    // closing twice is harmless but is not reported as done.
    EXPECT_EQ(c->CloseCard(5).Error, TCardError::NotOpen);
    EXPECT_EQ(c->CloseCard(6).Error, TCardError::NotOpen);
    EXPECT_THAT(driver.Calls(), IsEmpty());
    EXPECT_THAT(driver.OpenHandles(), ElementsAre(HandleOf(4)));
}

// ---- data and direction: the driver's answer, the card's state -------------------------------

enum class Call { Read, Write, Direction };

// One data or direction call on an open card 3, with what the driver says of it and when, if at
// all, the card is lost.
struct DataRow {
    const char* Reason;
    Call Action;
    CallOutcome Outcome;  // what the driver says of the call
    // Set before the call starts, which is what separates a direction job that is held back from a
    // read or write that still goes out.
    bool LostBefore;
    bool LostInside;  // the card goes while the call runs
    TCardError Error;
};
void PrintTo(const DataRow& row, std::ostream* out) { *out << row.Reason; }

class CardDataTest : public CardFaceTest, public ::testing::WithParamInterface<DataRow> {};

void PrintTo(Call call, std::ostream* out) {
    *out << (call == Call::Read ? "read" : call == Call::Write ? "write" : "direction");
}

// Gives the driver call behind each action. The name both scripts the outcome and places the hook,
// so it must match the one the controller really calls, or the row would run unscripted.
const char* CallName(Call call) {
    switch (call) {
    case Call::Read: return "QAPIExtReadDI32";
    case Call::Write: return "QAPIExtWriteDO32";
    case Call::Direction: return "QAPIExtSpecial";
    }
    // Reached just by a value outside the three enumerators; the switch returns for those.
    return "";
}

TEST_P(CardDataTest, AnswersWhatTheDriverSaysAndKeepsOnlyWhatWasDone) {
    const DataRow& row = GetParam();
    constexpr std::int32_t kHandle = HandleOf(3);
    constexpr std::uint32_t kWordBefore = 0x11;
    constexpr std::uint32_t kWritten = 0xABCDEF;
    constexpr std::uint32_t kOnTheCard = 0x123456;
    OpenPerCard(3);
    // A word other than zero beforehand, so that a failed write that clears the word can be told
    // from one that leaves it alone.
    ASSERT_TRUE(c->WriteCard(3, kWordBefore));
    driver.SetReadResult(kHandle, kOnTheCard);
    driver.SetHandleLost(kHandle, row.LostBefore);
    // Scripted after the open and the first write, which would otherwise get this outcome
    // themselves and fail the set-up.
    driver.SetOutcome(CallName(row.Action), row.Outcome);
    // The hook marks the handle lost while the driver call is running, so the controller can learn
    // of it just by asking after the call returns.
    if (row.LostInside) driver.OnNextCall(CallName(row.Action), [&] { driver.SetHandleLost(kHandle, true); });
    driver.ClearCalls();

    // A marker that differs from the word on the card: if it survives, the call did not write to
    // the caller's variable.
    std::uint32_t word = 0x5A5A;
    TCardResult result;
    switch (row.Action) {
    case Call::Read: result = c->ReadCard(3, word); break;
    case Call::Write: result = c->WriteCard(3, kWritten); break;
    case Call::Direction: result = c->SetCardDirection(3, TQUSBcommand::output); break;
    }

    EXPECT_EQ(result.Error, row.Error) << result.Reason;
    // The driver's words come with every answer it gave them for, a lost card's included.
    EXPECT_EQ(result.Reason, row.Error == TCardError::None ? "" : row.Outcome.Reason);
    // A read or write goes to a card already lost (the handle takes nothing, the question after
    // the call tells); a direction job does not.
    EXPECT_EQ(driver.Calls().size(), row.LostBefore && row.Action == Call::Direction ? 0u : 1u);
    const bool done = row.Error == TCardError::None;
    EXPECT_EQ(word, done && row.Action == Call::Read ? kOnTheCard : 0x5A5Au) << "the word read is given only when done";
    // The word changes just for a write that was done. An uncertain write keeps 0x11, although the
    // card may already hold 0xABCDEF.
    EXPECT_EQ(c->CardWord(3), done && row.Action == Call::Write ? kWritten : kWordBefore);
    // A direction job that may have taken effect is kept: the card is not known to keep its lines.
    const bool direction_kept = row.Action == Call::Direction && !row.LostBefore && row.Error != TCardError::Refused;
    // The card starts as an input. An uncertain job, or one whose card is lost during the call,
    // leaves output; a refused job, or one held back from a lost card, leaves input.
    EXPECT_EQ(c->CardDirection(3), direction_kept ? TQUSBcommand::output : TQUSBcommand::input);
    EXPECT_EQ(c->CardState(3), row.LostBefore || row.LostInside ? TCardState::Lost : TCardState::Ready);
    EXPECT_TRUE(c->Card(2).Active) << "a call's failure never closes the card";
    EXPECT_THAT(app.Boxes(), IsEmpty());
}

// A default outcome: done, with no reason. In the rows for lost cards it means that Lost comes
// without any words from the driver.
const CallOutcome kDone{};
const CallOutcome kRefused{QLIB_CALL_REFUSED, "exception 02 from unit 3"};
const CallOutcome kUncertain{QLIB_CALL_UNCERTAIN, "no answer from 127.0.0.1:1502 in 500 ms"};

// Being lost outranks done and refused, but not uncertain. A refused write to a lost card gives
// Lost, while an uncertain write whose card goes during the call stays Uncertain, because the
// caller must still learn that the write may have happened.
const DataRow kDataRows[] = {
    {"read done", Call::Read, kDone, false, false, TCardError::None},
    {"read refused", Call::Read, kRefused, false, false, TCardError::Refused},
    {"read uncertain", Call::Read, kUncertain, false, false, TCardError::Uncertain},
    {"read of a lost card", Call::Read, kDone, true, false, TCardError::Lost},
    {"read of a lost card its driver refuses", Call::Read, kRefused, true, false, TCardError::Lost},
    {"read lost during the call", Call::Read, kDone, false, true, TCardError::Lost},
    {"write done", Call::Write, kDone, false, false, TCardError::None},
    {"write refused", Call::Write, kRefused, false, false, TCardError::Refused},
    {"write uncertain", Call::Write, kUncertain, false, false, TCardError::Uncertain},
    {"write of a lost card", Call::Write, kDone, true, false, TCardError::Lost},
    {"write of a lost card its driver refuses", Call::Write, kRefused, true, false, TCardError::Lost},
    {"write that may have been done before its card was lost", Call::Write, kUncertain, false, true,
     TCardError::Uncertain},
    {"write lost during the call", Call::Write, kDone, false, true, TCardError::Lost},
    {"direction done", Call::Direction, kDone, false, false, TCardError::None},
    {"direction refused", Call::Direction, kRefused, false, false, TCardError::Refused},
    {"direction uncertain", Call::Direction, kUncertain, false, false, TCardError::Uncertain},
    {"direction of a lost card", Call::Direction, kDone, true, false, TCardError::Lost},
    {"direction lost during the call", Call::Direction, kDone, false, true, TCardError::Lost},
};
INSTANTIATE_TEST_SUITE_P(Rows, CardDataTest, ::testing::ValuesIn(kDataRows), NamedByReason<&DataRow::Reason>());

// The window closes the card while a per-card call on it runs: the call answers as the driver
// says, and the driver is not asked whether a handle it took back is lost (it says so of
// every closed handle, and may have given the number again).
class ClosedInsideTheCallTest : public CardFaceTest, public ::testing::WithParamInterface<Call> {};

TEST_P(ClosedInsideTheCallTest, AnswersTheDriversOutcomeAndAsksNothingOfTheClosedHandle) {
    // Card 4 is opened through the face above, because that is the face that closes it from inside
    // the hook.
    HoldCardFourAbove();
    constexpr std::int32_t kHandle = HandleOf(4);
    driver.SetHandleLost(kHandle, false);
    // The hook closes the card, then marks the closed handle lost. A controller that still asked
    // about that handle after the call would answer Lost, so the result None shows that it looked
    // at the slot first.
    driver.OnNextCall(CallName(GetParam()), [&] {
        c->SetUSBportactive(false);
        driver.SetHandleLost(kHandle, true);
    });
    std::uint32_t word = 0;
    TCardResult result;
    switch (GetParam()) {
    case Call::Read: result = c->ReadCard(4, word); break;
    case Call::Write: result = c->WriteCard(4, 0x4); break;
    case Call::Direction: result = c->SetCardDirection(4, TQUSBcommand::output); break;
    }
    EXPECT_EQ(result.Error, TCardError::None) << DescribeCardResult(result, 4, "use");
    EXPECT_EQ(c->CardState(4), TCardState::NotOpen);
    // Contains, not ElementsAre: the call under test is recorded beside the close.
    EXPECT_THAT(driver.Calls(), ::testing::Contains(CloseCall(kHandle)));
    for (const DriverQuery& query : driver.Queries()) {
        // HandleOpen belongs to the recorded question, so this checks each question on its own.
        // The question about the last outcome is exempt, as it must still be asked after the
        // close.
        EXPECT_TRUE(query.Name == "LastCallOutcome" || query.HandleOpen) << query;
    }
    EXPECT_EQ(driver.Misuses(), 0);
}
// Call has no Reason to take a name from, and the names may hold just letters, digits and
// underscores, so the three are spelled out here.
INSTANTIATE_TEST_SUITE_P(Calls, ClosedInsideTheCallTest, ::testing::Values(Call::Read, Call::Write, Call::Direction),
                         [](const auto& info) {
                             return std::string(info.param == Call::Read    ? "Read"
                                                : info.param == Call::Write ? "Write"
                                                                            : "Direction");
                         });

// However long the driver's words, the result carries what fits the controller's buffer, cut
// and terminated by the driver, never more (AddressSanitizer watches the buffer).
TEST_F(CardFaceTest, ALongReasonIsCutWhereTheDriverCutsIt) {
    OpenPerCard(3);
    // Far longer than the result is expected to carry; the check that it comes back shorter fails
    // if the controller's room ever grows past 1000 characters.
    const std::string long_reason(1000, 'x');
    driver.SetOutcome("QAPIExtWriteDO32", {QLIB_CALL_REFUSED, long_reason});
    const TCardResult result = c->WriteCard(3, 1);
    EXPECT_EQ(result.Error, TCardError::Refused);
    EXPECT_FALSE(result.Reason.empty());
    EXPECT_LT(result.Reason.size(), long_reason.size());
    // What is left must be the unchanged beginning of the driver's text, which rules out stray
    // bytes after the cut.
    EXPECT_EQ(result.Reason, long_reason.substr(0, result.Reason.size()));
}

TEST_F(CardFaceTest, DataAndDirectionOfAClosedCardAreNotOpenWithoutACall) {
    // Any value but zero will do: a refused read that cleared the caller's word would otherwise go
    // unnoticed.
    std::uint32_t word = 7;
    EXPECT_EQ(c->ReadCard(2, word).Error, TCardError::NotOpen);
    EXPECT_EQ(c->WriteCard(2, 1).Error, TCardError::NotOpen);
    EXPECT_EQ(c->SetCardDirection(2, TQUSBcommand::output).Error, TCardError::NotOpen);
    EXPECT_EQ(word, 7u);
    EXPECT_EQ(c->CardWord(2), 0u);
    EXPECT_EQ(c->CardDirection(2), TQUSBcommand::input);
    EXPECT_THAT(driver.Calls(), IsEmpty());
}

TEST_F(CardFaceTest, DirectionAlreadySetSendsNothing) {
    OpenPerCard(2, TQUSBcommand::output);
    EXPECT_TRUE(c->SetCardDirection(2, TQUSBcommand::output));
    // A value that is neither input nor output is refused before the driver is called, on open
    // card 2 as well as on closed card 3, which therefore stays unopened.
    EXPECT_EQ(c->SetCardDirection(2, static_cast<TQUSBcommand>(5)).Error, TCardError::Refused);
    EXPECT_EQ(c->OpenCard(3, static_cast<TQUSBcommand>(5)).Error, TCardError::Refused);
    EXPECT_THAT(driver.Calls(), IsEmpty());
    EXPECT_EQ(c->CardDirection(2), TQUSBcommand::output);
}

// A card opened again keeps driving what it holds: where the driver tells that word, it is the
// card's word, so that a host changing some lines of it does not clear the others. A card whose
// driver does not tell keeps the word last written.
TEST_F(CardFaceTest, AnOpenTakesTheWordTheDriverSaysTheCardHolds) {
    // Scripted before the open, since the open is when the controller takes over the word. Handle
    // 61 is the one that card 6 gets first.
    driver.SetHandleWord(HandleOf(6), 0x123456);
    ASSERT_TRUE(c->OpenCard(6));
    EXPECT_EQ(c->CardWord(6), 0x123456u);
    ASSERT_TRUE(c->WriteCard(6, 0x000001));
    EXPECT_EQ(c->CardWord(6), 0x000001u) << "what is written since is the card's word";

    // No word is scripted for card 3's handles, so its second open has nothing to adopt and 0x33
    // must survive the close.
    ASSERT_TRUE(c->OpenCard(3));
    ASSERT_TRUE(c->WriteCard(3, 0x33));
    ASSERT_TRUE(c->CloseCard(3));
    ASSERT_TRUE(c->OpenCard(3));
    EXPECT_EQ(c->CardWord(3), 0x33u) << "a driver that does not tell leaves the word last written";
}

// The word last written is kept once, whichever face wrote it, and a card that lost its power
// lost its word.
TEST_F(CardFaceTest, CardWordFollowsBothFacesAndIsZeroedWhenALostCardIsClosed) {
    HoldCardFourAbove();
    // Written through the face above, then read per card: both go to the same word in the slot of
    // card 4.
    c->USBportWrite(0x4040);
    EXPECT_EQ(c->CardWord(4), 0x4040u);
    OpenPerCard(6);
    ASSERT_TRUE(c->WriteCard(6, 0x6060));
    ASSERT_TRUE(c->CloseCard(6));
    EXPECT_EQ(c->CardWord(6), 0x6060u) << "a card closed while healthy keeps its word";
    ASSERT_TRUE(c->CloseCard(4));
    EXPECT_EQ(c->CardWord(4), 0x4040u);

    OpenPerCard(6);
    // This is card 6's second opening, so the handle to mark is 62; marking 61 would touch a
    // handle already closed.
    driver.SetHandleLost(HandleOf(6, 2), true);
    EXPECT_EQ(c->CardState(6), TCardState::Lost);
    EXPECT_EQ(c->WriteCard(6, 0x1).Error, TCardError::Lost);
    // The failed write leaves the word alone, and so does finding the card lost. It is the close
    // further down that zeroes it.
    EXPECT_EQ(c->CardWord(6), 0x6060u);
    driver.ClearCalls();
    // Closing a lost card still succeeds and still sends the close, so its handle is given back to
    // the driver.
    EXPECT_TRUE(c->CloseCard(6));
    EXPECT_THAT(driver.Calls(), ElementsAre(CloseCall(HandleOf(6, 2))));
    EXPECT_EQ(c->CardWord(6), 0u);
    EXPECT_EQ(c->CardState(6), TCardState::NotOpen);
}

// ---- refusals that change nothing ----------------------------------------------------------

// Each per-card call once, on `card`; the results in call order.
std::vector<TCardError> EveryCallOn(TVantrel& c, int card) {
    std::uint32_t word = 0x77;
    // A braced list is evaluated from left to right, so the calls run in the order written. The
    // close comes last because on an open card it would turn the later answers into NotOpen.
    std::vector<TCardError> errors{
        c.OpenCard(card, TQUSBcommand::output).Error, c.OpenCard(card).Error,
        c.WriteCard(card, 0x99).Error,                c.ReadCard(card, word).Error,
        c.SetCardDirection(card, TQUSBcommand::output).Error, c.CloseCard(card).Error,
    };
    // The extra entry makes seven results, so callers that expect six fail if a refused read
    // touched the word.
    if (word != 0x77) errors.push_back(TCardError::None);  // a word read where none may be
    return errors;
}

class NoSuchCardTest : public CardFaceTest, public ::testing::WithParamInterface<int> {};

TEST_P(NoSuchCardTest, EveryCallAnswersNoSuchCardAndCallsNothing) {
    HoldCardFourAbove();
    // Taken with card 4 open, so that a bad number that ran into a neighbouring slot would show as
    // a change.
    const Slots before = SlotsOf(*c);
    EXPECT_THAT(EveryCallOn(*c, GetParam()), ::testing::AllOf(::testing::SizeIs(6), Each(TCardError::NoSuchCard)));
    // The plain questions have no way to report an error, so a card that does not exist looks like
    // a closed one: not open, word 0, input.
    EXPECT_EQ(c->CardState(GetParam()), TCardState::NotOpen);
    EXPECT_EQ(c->CardWord(GetParam()), 0u);
    EXPECT_EQ(c->CardDirection(GetParam()), TQUSBcommand::input);
    EXPECT_THAT(driver.Calls(), IsEmpty());
    EXPECT_EQ(SlotsOf(*c), before);
    EXPECT_TRUE(c->USBportReady());
}
// Just below and just above the valid numbers 1 to 8, and a negative one. A minus sign is not
// allowed in a test name, so -1 becomes Minus1.
INSTANTIATE_TEST_SUITE_P(Numbers, NoSuchCardTest, ::testing::Values(0, 9, -1), [](const auto& info) {
    return info.param < 0 ? "Minus" + std::to_string(-info.param) : std::to_string(info.param);
});

// Where a per-card call must wait: inside a transaction of the face above, or inside one of
// the controller's own driver calls. `Arrange` makes `inside` run there, with card 2 open per card
// and card 6 closed.
struct BusyRow {
    const char* Reason;
    // Gets the controller, the driver and the application of the test, so a row can choose whether
    // a driver call or a message box is the place to wait in.
    std::function<void(TVantrel& c, FakeDriver& driver, ScriptedApplication& app, std::function<void()> inside)>
        Arrange;
};
void PrintTo(const BusyRow& row, std::ostream* out) { *out << row.Reason; }

class CardBusyTest : public CardFaceTest, public ::testing::WithParamInterface<BusyRow> {};

TEST_P(CardBusyTest, EveryCallAnswersBusyCallsNothingAndChangesNothing) {
    OpenPerCard(2);
    ASSERT_TRUE(c->WriteCard(2, 0x22));
    bool ran = false;
    // The callback just records; the checks come after Arrange has returned and the controller is
    // at rest again.
    std::vector<TCardError> on_open;
    std::vector<TCardError> on_closed;
    std::vector<DriverCall> calls_made;
    bool unchanged = false;
    GetParam().Arrange(*c, driver, app, [&] {
        ran = true;
        const Slots before = SlotsOf(*c);
        const std::size_t calls_before = driver.Calls().size();
        on_open = EveryCallOn(*c, 2);
        on_closed = EveryCallOn(*c, 6);
        // Copies the calls made after the snapshot. The call the controller is in the middle of
        // was recorded earlier and must not count against the refused ones.
        calls_made.assign(driver.Calls().begin() + static_cast<std::ptrdiff_t>(calls_before), driver.Calls().end());
        unchanged = SlotsOf(*c) == before;
    });
    // Without this, a row whose hook is not reached would show up as missing results instead of as
    // a moment that did not happen.
    ASSERT_TRUE(ran);
    EXPECT_THAT(on_open, ::testing::AllOf(::testing::SizeIs(6), Each(TCardError::Busy)));
    EXPECT_THAT(on_closed, ::testing::AllOf(::testing::SizeIs(6), Each(TCardError::Busy)));
    EXPECT_THAT(calls_made, IsEmpty());
    EXPECT_TRUE(unchanged);
    EXPECT_EQ(c->CardState(2), TCardState::Ready);
    EXPECT_EQ(c->CardWord(2), 0x22u);
    EXPECT_EQ(driver.Misuses(), 0);
}

// The first six rows use the face above and the last two a per-card call on card 7, since a call
// in progress on one card also makes the others wait. Rows for a later call open the card first
// and place the hook afterwards, so that the opening does not set it off.
const BusyRow kBusyRows[] = {
    {"inside the code 11 box of a failed user mode open",
     [](TVantrel& c, FakeDriver& driver, ScriptedApplication& app, std::function<void()> inside) {
         // Slot 2 is card 3: with handle 0 its open fails, and the box that reports this is where
         // the callback runs.
         driver.ScriptOpen(2, {0});
         c.SetUSBportconnect(TQUSBConnect::user);
         c.SetUSBportAddr(3);
         app.InsideBox(1, inside);
         c.SetUSBportactive(true);
         // Confirms that the callback ran in the intended box, the one saying that the driver for
         // card 3 was not found, and that no other box opened.
         EXPECT_THAT(app.BoxOpenings(), ElementsAre(Opening(msg::DriverNotFound, 3)));
     }},
    {"inside the open call of an auto sweep",
     [](TVantrel& c, FakeDriver& driver, ScriptedApplication&, std::function<void()> inside) {
         // No mode or card is chosen here, unlike in the user mode rows. The hook runs once, in
         // the first open of the sweep.
         driver.OnNextCall("QAPIExtOpenCard", inside);
         c.SetUSBportactive(true);
     }},
    {"inside the direction job of a user mode open",
     [](TVantrel& c, FakeDriver& driver, ScriptedApplication&, std::function<void()> inside) {
         c.SetUSBportconnect(TQUSBConnect::user);
         c.SetUSBportAddr(4);
         driver.OnNextCall("QAPIExtSpecial", inside);
         c.SetUSBportactive(true);
     }},
    {"inside the close call of a user mode close",
     [](TVantrel& c, FakeDriver& driver, ScriptedApplication&, std::function<void()> inside) {
         c.SetUSBportconnect(TQUSBConnect::user);
         c.SetUSBportAddr(4);
         c.SetUSBportactive(true);
         driver.OnNextCall("QAPIExtCloseCard", inside);
         c.SetUSBportactive(false);
     }},
    {"inside the read call of the face above",
     [](TVantrel& c, FakeDriver& driver, ScriptedApplication&, std::function<void()> inside) {
         c.SetUSBportconnect(TQUSBConnect::user);
         c.SetUSBportAddr(4);
         c.SetUSBportactive(true);
         driver.OnNextCall("QAPIExtReadDI32", inside);
         c.USBportRead();
     }},
    {"inside a direction change of the face above",
     [](TVantrel& c, FakeDriver& driver, ScriptedApplication&, std::function<void()> inside) {
         c.SetUSBportconnect(TQUSBConnect::user);
         c.SetUSBportAddr(4);
         c.SetUSBportactive(true);
         // Placed after the open, whose own direction job would otherwise run the callback and
         // make this a repeat of the earlier row.
         driver.OnNextCall("QAPIExtSpecial", inside);
         c.SetUSBPortCMD(TQUSBcommand::output);
     }},
    {"inside a per card write of another card",
     [](TVantrel& c, FakeDriver& driver, ScriptedApplication&, std::function<void()> inside) {
         ASSERT_TRUE(c.OpenCard(7));
         driver.OnNextCall("QAPIExtWriteDO32", inside);
         // The outer write must still succeed: refusing the inner calls may not spoil the one in
         // progress.
         EXPECT_TRUE(c.WriteCard(7, 1));
     }},
    {"inside a per card open of another card",
     [](TVantrel& c, FakeDriver& driver, ScriptedApplication&, std::function<void()> inside) {
         driver.OnNextCall("QAPIExtOpenCard", inside);
         EXPECT_TRUE(c.OpenCard(7));
     }},
};
INSTANTIATE_TEST_SUITE_P(Rows, CardBusyTest, ::testing::ValuesIn(kBusyRows), NamedByReason<&BusyRow::Reason>());

// A transaction of another thread is one of the face above too: the per-card call waits for
// nothing and calls nothing (ThreadSanitizer watches what it reads).
TEST(CardFaceThreads, CallsDuringAnotherThreadsTransactionAnswerBusy) {
    ScriptedApplication app;
    FakeDriver driver;
    ScriptEveryCard(driver);
    TVantrel controller(nullptr, driver.Driver());
    // Done before the hook is placed, so this open runs through and the worker's open of card 4 is
    // the one held up.
    ASSERT_TRUE(controller.OpenCard(2));
    // The two flags are the handshake between the threads: in_open says that the worker is inside
    // the driver call, release lets it leave. They are atomic because both threads use them.
    std::atomic<bool> in_open = false;
    std::atomic<bool> release = false;
    driver.OnNextCall("QAPIExtOpenCard", [&] {
        in_open = true;
        SpinUntil([&] { return release.load(); });
    });
    controller.SetUSBportconnect(TQUSBConnect::user);
    controller.SetUSBportAddr(4);
    std::thread worker([&] { controller.SetUSBportactive(true); });
    // Kept in a variable instead of asserted here: an ASSERT would leave the function with the
    // thread still joinable, and destroying it then ends the program.
    const bool worker_in_open = SpinUntil([&] { return in_open.load(); });
    std::vector<TCardError> on_open;
    std::vector<TCardError> on_closed;
    if (worker_in_open) {
        on_open = EveryCallOn(controller, 2);
        on_closed = EveryCallOn(controller, 6);
    }
    // Must come before join, because the worker waits for it inside the hook.
    release = true;
    worker.join();
    ASSERT_TRUE(worker_in_open);
    EXPECT_THAT(on_open, ::testing::AllOf(::testing::SizeIs(6), Each(TCardError::Busy)));
    EXPECT_THAT(on_closed, ::testing::AllOf(::testing::SizeIs(6), Each(TCardError::Busy)));
    // Nothing was cleared in this test, so the list starts with the set-up of card 2. After it
    // come just the worker's open of slot 3 and its input job on handle 41; the twelve refused
    // calls left no trace.
    EXPECT_THAT(driver.Calls(), ElementsAre(OpenCall(1), DirectionCall(HandleOf(2), 0), OpenCall(3),
                                            DirectionCall(HandleOf(4), 0)));
    EXPECT_EQ(controller.CardState(2), TCardState::Ready);
    EXPECT_EQ(controller.CardState(6), TCardState::NotOpen);
}

// ---- the controller destroyed inside the call ---------------------------------------------

struct DestroyedRow {
    const char* Reason;
    const char* DestroyedIn;  // the driver call whose hook destroys the controller
    std::function<TCardResult(TVantrel& c)> Call;
};
void PrintTo(const DestroyedRow& row, std::ostream* out) { *out << row.Reason; }

// Stands apart from CardFaceTest because the controller has to sit in a guard that can destroy it
// in the middle of a call and then watch its memory.
class CardDestroyedTest : public ::testing::TestWithParam<DestroyedRow> {
protected:
    CardDestroyedTest() { ScriptEveryCard(driver); }
    ScriptedApplication app;
    FakeDriver driver;
    // Declared after the driver, so it is built later and destroyed earlier; the controller's
    // closing calls need a living driver.
    GuardedController g{driver.Driver()};
};

TEST_P(CardDestroyedTest, AnswersDestroyedAndTouchesNothingOfTheController) {
    // Cards 3 and 4 are opened so that the destruction has handles to close. Handle 31 also serves
    // the rows that read, write, set or close card 3.
    ASSERT_TRUE(g->OpenCard(3));
    ASSERT_TRUE(g->OpenCard(4));
    driver.SetHandleLost(HandleOf(3), false);
    driver.SetOutcome("QAPIExtWriteDO32", {});
    // Placed after the two opens, which would otherwise destroy the controller during the set-up.
    driver.OnNextCall(GetParam().DestroyedIn, [&] { g.Destroy(); });
    // Fetched while the controller exists. The hook destroys it while a member function is still
    // running on this pointer.
    TVantrel* c = g.get();
    const TCardResult result = GetParam().Call(*c);
    EXPECT_TRUE(g.Destroyed());
    EXPECT_EQ(result.Error, TCardError::Destroyed);
    // The guard's memory must stay as the destruction left it, so the returning call may not store
    // a handle, word or direction in the slot.
    EXPECT_TRUE(g.PoisonIntact()) << "written after its destruction";
    // This covers cards 3 and 4 and, in the rows that open card 5, the handle obtained by the
    // interrupted open, which has no slot left to be remembered in.
    EXPECT_THAT(driver.OpenHandles(), IsEmpty()) << "a handle never closed";
    EXPECT_EQ(driver.Misuses(), 0);
    EXPECT_THAT(app.Boxes(), IsEmpty());
}

// A row's driver call decides how far the action gets. OpenCard(5) appears under the open and
// under the direction job: on a first open without a direction the remembered input is sent, so
// there is a second call to be destroyed in.
const DestroyedRow kDestroyedRows[] = {
    {"open", "QAPIExtOpenCard", [](TVantrel& c) { return c.OpenCard(5); }},
    {"open with a direction", "QAPIExtOpenCard", [](TVantrel& c) { return c.OpenCard(5, TQUSBcommand::output); }},
    {"the direction job of an open", "QAPIExtSpecial", [](TVantrel& c) { return c.OpenCard(5, TQUSBcommand::output); }},
    {"the remembered direction job of an open", "QAPIExtSpecial", [](TVantrel& c) { return c.OpenCard(5); }},
    {"close", "QAPIExtCloseCard", [](TVantrel& c) { return c.CloseCard(3); }},
    {"read", "QAPIExtReadDI32",
     [](TVantrel& c) {
         std::uint32_t word = 0;
         return c.ReadCard(3, word);
     }},
    {"write", "QAPIExtWriteDO32", [](TVantrel& c) { return c.WriteCard(3, 0x3); }},
    {"direction", "QAPIExtSpecial", [](TVantrel& c) { return c.SetCardDirection(3, TQUSBcommand::output); }},
};
INSTANTIATE_TEST_SUITE_P(Rows, CardDestroyedTest, ::testing::ValuesIn(kDestroyedRows),
                         NamedByReason<&DestroyedRow::Reason>());

// A host that runs events inside the destructor's close calls finds a controller on its way.
TEST(CardFace, CallsFromInsideTheDestructorsClosesAnswerDestroyed) {
    ScriptedApplication app;
    FakeDriver driver;
    ScriptEveryCard(driver);
    GuardedController g{driver.Driver()};
    ASSERT_TRUE(g->OpenCard(3));
    ASSERT_TRUE(g->OpenCard(4));
    std::vector<TCardError> inside;
    // The hook runs in the first close, that of card 3, while card 4 still has its handle. Calls
    // on open card 4 and on closed card 6 must be turned away alike.
    driver.OnNextCall("QAPIExtCloseCard", [&] {
        inside = EveryCallOn(*g.get(), 4);
        const auto more = EveryCallOn(*g.get(), 6);
        inside.insert(inside.end(), more.begin(), more.end());
    });
    g.Destroy();
    // Six calls on each of the two cards make twelve answers.
    EXPECT_THAT(inside, ::testing::AllOf(::testing::SizeIs(12), Each(TCardError::Destroyed)));
    // After the two opens with their input jobs come just the two closes, in slot order. The
    // attempt to close card 4 from inside the hook did not close handle 41 a second time.
    EXPECT_THAT(driver.Calls(), ElementsAre(OpenCall(2), DirectionCall(HandleOf(3), 0), OpenCall(3),
                                            DirectionCall(HandleOf(4), 0), CloseCall(HandleOf(3)), CloseCall(HandleOf(4))));
    EXPECT_THAT(driver.OpenHandles(), IsEmpty());
    EXPECT_EQ(driver.Misuses(), 0);
}

// ---- the tools' line -------------------------------------------------------------------------

struct DescribeRow {
    const char* Reason;
    TCardResult Result;
    int Card;
    // Put into the sentence as it stands, so it may be several words, such as "set the direction
    // of".
    const char* Action;
    const char* Text;
};
void PrintTo(const DescribeRow& row, std::ostream* out) { *out << row.Reason; }

class DescribeCardResultTest : public ::testing::TestWithParam<DescribeRow> {};

TEST_P(DescribeCardResultTest, SaysWhatWentWrongOnOneLine) {
    const DescribeRow& row = GetParam();
    EXPECT_EQ(DescribeCardResult(row.Result, row.Card, row.Action), row.Text);
    // A result that is done must pass through RequireDone quietly; the rest of the test is about
    // the exception.
    if (row.Result.Done()) {
        EXPECT_NO_THROW(RequireDone(row.Result, row.Card, row.Action));
        return;
    }
    try {
        RequireDone(row.Result, row.Card, row.Action);
        // Reached just when no exception came. It records the failure without throwing, so the
        // handler below does not take it for the expected one.
        ADD_FAILURE() << "RequireDone did not throw";
    } catch (const TCardCallFailed& failure) {
        // The exception's text is the very line DescribeCardResult gives, and it also carries the
        // card and the whole result for callers that need more than text.
        EXPECT_STREQ(failure.what(), row.Text);
        EXPECT_EQ(failure.CardNumber(), row.Card);
        EXPECT_EQ(failure.Result().Error, row.Result.Error);
        EXPECT_EQ(failure.Result().Reason, row.Result.Reason);
    }
}

// A reason, where there is one, follows after a colon; an empty one leaves no colon behind.
// Refused with "write", card 3 and a reason gives "cannot write card 3: refused: " and the reason.
// An uncertain write has wording of its own, "may have been written", while the other uncertain
// actions share one form.
const DescribeRow kDescribeRows[] = {
    {"done", {TCardError::None, {}}, 3, "write", "card 3: done"},
    {"refused write", {TCardError::Refused, "exception 02 from unit 3"}, 3, "write",
     "cannot write card 3: refused: exception 02 from unit 3"},
    {"refused without a reason", {TCardError::Refused, {}}, 2, "set the direction of",
     "cannot set the direction of card 2: refused"},
    {"no answer", {TCardError::NoAnswer, "127.0.0.1:1503: connection refused"}, 3, "open",
     "card 3 did not answer: 127.0.0.1:1503: connection refused"},
    {"no answer without a reason", {TCardError::NoAnswer, {}}, 8, "open", "card 8 did not answer"},
    {"uncertain write", {TCardError::Uncertain, "no answer from 127.0.0.1:1502 in 500 ms"}, 3, "write",
     "card 3 may have been written: no answer from 127.0.0.1:1502 in 500 ms"},
    {"uncertain read", {TCardError::Uncertain, "no answer in time"}, 1, "read",
     "cannot read card 1 for certain: it may or may not have taken effect: no answer in time"},
    {"uncertain direction", {TCardError::Uncertain, "no answer in time"}, 2, "set the direction of",
     "cannot set the direction of card 2 for certain: it may or may not have taken effect: no answer in time"},
    {"not open", {TCardError::NotOpen, {}}, 3, "read", "cannot read card 3: it is not open"},
    {"lost", {TCardError::Lost, {}}, 4, "write",
     "cannot write card 4: it is lost (unplugged, or its server does not answer)"},
    {"lost with a reason", {TCardError::Lost, "card 4 is not plugged in"}, 4, "read",
     "cannot read card 4: it is lost (unplugged, or its server does not answer): card 4 is not plugged in"},
    {"no such card", {TCardError::NoSuchCard, {}}, 9, "open",
     "cannot open card 9: there is no such card (cards are numbered 1 to 8)"},
    {"busy", {TCardError::Busy, {}}, 5, "close",
     "cannot close card 5: the controller is busy (an open or close request, or one of its own driver calls, is under "
     "way)"},
    {"destroyed", {TCardError::Destroyed, {}}, 6, "read", "cannot read card 6: the controller was closed during the call"},
};
INSTANTIATE_TEST_SUITE_P(Rows, DescribeCardResultTest, ::testing::ValuesIn(kDescribeRows),
                         NamedByReason<&DescribeRow::Reason>());

}  // namespace
}  // namespace zoda::testing
