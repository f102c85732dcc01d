// The tool's parts in-process: word parsing, box lines, watch against simulated cards whose
// inputs another thread changes, and a signal that ends the self-test from inside its wait.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "cli/command_table.h"
#include "cli/commands.h"
#include "cli/watch.h"
#include "cli/exit_status.h"
#include "cli/reporter.h"
#include "cli/session.h"
#include "cli/vantrel_cli.h"
#include "cli/words.h"
#include "controller/driver_call_text.h"
#include "controller/driver_decorator.h"
#include "drivers/simulated_cards.h"
#include "platform/console/console_application.h"
#include "tests/support/fake_driver.h"
#include "tests/support/spin_wait.h"

namespace zoda::cli {
namespace {


// Why is compared with the start of the reason only, so a case can leave out the rest of a long
// message.
struct WordCase {
    const char* Name;
    const char* Text;
    std::optional<std::uint32_t> Word;
    const char* Why = "";  // the start of the reason when it is no word
};

void PrintTo(const WordCase& c, std::ostream* out) { *out << c.Name; }

class Words : public ::testing::TestWithParam<WordCase> {};

TEST_P(Words, FollowTheRule) {
    const WordCase& c = GetParam();
    // Starting from a text that is no reason shows that a successful parse clears the string
    // instead of leaving it as it was.
    std::string why = "stale";
    EXPECT_EQ(ParseWord(c.Text, why), c.Word);
    EXPECT_EQ(ParseWord(c.Text), c.Word);
    if (c.Word) {
        EXPECT_EQ(why, "");
    } else {
        EXPECT_EQ(why.rfind(c.Why, 0), 0u) << why;
    }
}

// Digits alone are decimal, so 43605 and 0xAA55 are the same word. Hex digits with a letter but no
// prefix are refused with the spelling to use, even where they look like another notation (1e3,
// 1b). That advice comes before the size: 1FFFFFFFF is told to take a prefix, not that it is too
// big. Leading zeros do not count towards the 32 bits.
const WordCase kWords[] = {
    {"HexWithPrefix", "0x00AA55", 0x00AA55},
    {"HexWithUpperPrefixAndLowerDigits", "0Xff", 0xFF},
    {"Binary", "0b1010", 10},
    {"BinaryWithUpperPrefix", "0B11111111111111111111111111111111", 0xFFFFFFFFu},
    {"DigitsAreDecimal", "10", 10},
    {"LeadingZerosOfDecimal", "0000000000043605", 43605},
    {"LeadingZerosOfHex", "0x0000000000FFFFFFFF", 0xFFFFFFFFu},
    {"Zero", "0", 0},
    {"LargestDecimal", "4294967295", 0xFFFFFFFFu},
    {"BareHexIsRefusedWithTheWayToWriteIt", "00AA55", std::nullopt, "write 0x00AA55 for hex"},
    {"LowerBareHex", "ff", std::nullopt, "write 0xff for hex"},
    {"ScientificLookingTrap", "1e3", std::nullopt, "write 0x1e3 for hex"},
    {"BinaryLookingHexTrap", "1b", std::nullopt, "write 0x1b for hex"},
    {"DecimalAbove32Bits", "4294967296", std::nullopt, "too big (at most 4294967295)"},
    {"HexAbove32Bits", "0x100000000", std::nullopt, "too big (at most 0xFFFFFFFF)"},
    {"BinaryAbove32Bits", "0b100000000000000000000000000000000", std::nullopt, "too big (at most 0xFFFFFFFF)"},
    {"PlainHexAbove32Bits", "1FFFFFFFF", std::nullopt, "write 0x1FFFFFFFF"},
    {"PrefixAlone", "0x", std::nullopt, "not a word (a word is 0x"},
    {"BinaryPrefixAlone", "0b", std::nullopt, "not a word"},
    {"BinaryWithADigitTwo", "0b102", std::nullopt, "not a word"},
    {"Empty", "", std::nullopt, "not a word"},
    {"Sign", "+5", std::nullopt, "not a word"},
    {"Negative", "-1", std::nullopt, "not a word"},
    {"Space", " 5", std::nullopt, "not a word"},
    {"SuffixH", "55h", std::nullopt, "not a word"},
    {"LetterOInsteadOfZero", "1O", std::nullopt, "not a word"},
    {"PrefixOnPlainHex", "0xG1", std::nullopt, "not a word"},
};
INSTANTIATE_TEST_SUITE_P(Cli, Words, ::testing::ValuesIn(kWords),
                         [](const auto& info) { return std::string(info.param.Name); });

// The table is the one list of the commands: the help lists each with its description, the
// message for a missing command names each, and each has help of its own.
TEST(Cli, EveryCommandOfTheTableIsInTheHelpAndTheMessages) {
    std::istringstream in;
    std::ostringstream help_out, help_errors;
    ASSERT_EQ(RunVantrel({"--help"}, in, help_out, help_errors), kDone) << help_errors.str();
    std::ostringstream out, errors;
    EXPECT_EQ(RunVantrel({}, in, out, errors), kUsage);
    std::string names;
    for (const TCommand& command : Commands()) {
        const std::string name(command.Name);
        // The help line must be two spaces, the name, at least one space and the description. The
        // description is plain text, so a backslash is put before each character that means
        // something in a regular expression; in the replacement, $& is the matched character.
        EXPECT_TRUE(std::regex_search(help_out.str(), std::regex("\\n  " + name + " +" +
                                                                  std::regex_replace(std::string(command.Description),
                                                                                     std::regex(R"([()|.+*?\[\]])"), R"(\$&)"))))
            << name << " in\n" << help_out.str();
        std::ostringstream command_out, command_errors;
        EXPECT_EQ(RunVantrel({name, "--help"}, in, command_out, command_errors), kDone) << name;
        EXPECT_NE(command_out.str().find("vantrel " + name), std::string::npos) << command_out.str();
        names += (names.empty() ? "" : ", ") + name;
    }
    const std::string last = ", " + std::string(Commands().back().Name);
    // Turns the last separator into a word: "a, b, c" becomes "a, b or c" by replacing the two
    // characters of the last ", ". This needs a table of at least two commands; with one, rfind
    // finds nothing and replace throws.
    names.replace(names.rfind(last), 2, " or ");
    EXPECT_EQ(CommandNames(), names);
    EXPECT_NE(errors.str().find("vantrel: a command is needed: " + names + "\n"), std::string::npos) << errors.str();
}

TEST(Cli, WordsReadBackAsShown) {
    // Six digits are the least that is shown, not the most: 0x80000000 and 0xFFFFFFFF need eight
    // and must come back whole.
    for (const std::uint32_t word : {0u, 0x123456u, 0x00AA55u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(ParseWord(FormatWord6(word)), word) << FormatWord6(word);
    }
    EXPECT_EQ(FormatWord6(0x1234), "0x001234");
}

// Unlike in WordCase, Why is the whole reason here, and it must be empty when the text is
// accepted.
struct LineLevelCase {
    const char* Name;
    const char* Text;
    std::optional<TLineLevel> Level;
    const char* Why = "";
};

void PrintTo(const LineLevelCase& c, std::ostream* out) { *out << c.Name; }

class LineLevels : public ::testing::TestWithParam<LineLevelCase> {};

TEST_P(LineLevels, AreLineEqualsLevel) {
    const LineLevelCase& c = GetParam();
    std::string why;
    EXPECT_EQ(ParseLineLevel(c.Text, why), c.Level);
    EXPECT_EQ(why, c.Why);
}

// The line is judged before the level: in "5 = 1" neither side is clean because of the spaces, and
// the reason given is the one about lines. A number too long for an integer, as in HugeLine, gets
// the same reason as 32.
const LineLevelCase kLineLevels[] = {
    {"High", "5=1", TLineLevel{5, true}},
    {"Low", "0=0", TLineLevel{0, false}},
    {"TopLine", "31=1", TLineLevel{31, true}},
    {"LeadingZeroOfTheLine", "07=1", TLineLevel{7, true}},
    {"LineAbove31", "32=1", std::nullopt, "lines are 0 to 31"},
    {"HugeLine", "99999999999999=1", std::nullopt, "lines are 0 to 31"},
    {"NegativeLine", "-1=1", std::nullopt, "lines are 0 to 31"},
    {"NoLine", "=1", std::nullopt, "lines are 0 to 31"},
    {"LevelTwo", "5=2", std::nullopt, "a line's level is 0 or 1"},
    {"LevelWord", "5=high", std::nullopt, "a line's level is 0 or 1"},
    {"NoLevel", "5=", std::nullopt, "a line's level is 0 or 1"},
    {"NoEquals", "5", std::nullopt, "write LINE=0 or LINE=1 (5=1)"},
    {"Spaces", "5 = 1", std::nullopt, "lines are 0 to 31"},
};
INSTANTIATE_TEST_SUITE_P(Cli, LineLevels, ::testing::ValuesIn(kLineLevels),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Cli, LineLevelsChangeOnlyTheirBits) {
    const std::vector<TLineLevel> levels{{0, false}, {5, true}, {31, true}, {0, true}};
    EXPECT_EQ(ApplyLineLevels(0x000000F0u, levels), 0x800000F1u) << "the last level of line 0 counts";
    EXPECT_EQ(ApplyLineLevels(0xFFFFFFFFu, {{4, false}}), 0xFFFFFFEFu);
    EXPECT_EQ(LineMask(levels), 0x80000021u);
}

TEST(Cli, LineListsAreLinesAndRanges) {
    std::string why;
    EXPECT_EQ(ParseLineList("0,3,8-11", why), 0x00000F09u);
    EXPECT_EQ(ParseLineList("0-31", why), 0xFFFFFFFFu);
    EXPECT_EQ(ParseLineList("5", why), 0x20u);
    EXPECT_EQ(why, "");
    for (const char* bad : {"", "1,", "32", "3-1", "a", "1-", ",1", "1--2"}) {
        EXPECT_EQ(ParseLineList(bad, why), std::nullopt) << bad;
        EXPECT_NE(why, "") << bad;
    }
}

TEST(Cli, BoundedNumbersSayTheirBound) {
    std::string why;
    EXPECT_EQ(ParseBounded("60000", 1, 60000, why), 60000u);
    EXPECT_EQ(ParseBounded("60001", 1, 60000, why), std::nullopt);
    EXPECT_EQ(why, "too big (at most 60000)");
    // Twenty nines do not fit in 64 bits either, and must still be called too big instead of
    // wrapping round to a number within the bounds.
    EXPECT_EQ(ParseBounded("99999999999999999999", 1, 60000, why), std::nullopt);
    EXPECT_EQ(why, "too big (at most 60000)");
    EXPECT_EQ(ParseBounded("0", 1, 60000, why), std::nullopt);
    EXPECT_EQ(why, "too small (at least 1)");
    EXPECT_EQ(ParseBounded("1.5", 1, 60000, why), std::nullopt);
    EXPECT_EQ(why, "not a whole number in decimal digits");
}

TEST(Cli, CardNumbersAreOneDigitOneToEight) {
    EXPECT_EQ(ParseCardNumber("1"), 1);
    EXPECT_EQ(ParseCardNumber("8"), 8);
    // A leading zero is refused here, although words and line numbers accept it.
    for (const char* bad : {"0", "9", "01", "", "x", "-1"}) EXPECT_EQ(ParseCardNumber(bad), std::nullopt) << bad;
}

struct CardListCase {
    const char* Text;
    std::optional<std::uint32_t> Cards;  // bit n-1 for card n
};

// The one reader of card lists, as serve's --cards and the simulated cards' setting take them.
TEST(Cli, CardListsAreCardNumbersAllOrNone) {
    // Cards 2 and 6 are bits 1 and 5, so "2,6" is 0x02 + 0x20 = 0x22. Naming a card twice does no
    // harm, but one bad entry refuses the whole list, and "all" and "none" count only alone and in
    // lower case.
    const CardListCase cases[] = {
        {"all", 0xFFu},   {"none", 0u},          {"2,6", 0x22u},        {"8", 0x80u},
        {"1,1", 0x01u},   {"", std::nullopt},    {"2,", std::nullopt},  {",2", std::nullopt},
        {"9", std::nullopt}, {"02", std::nullopt}, {"2 6", std::nullopt}, {"ALL", std::nullopt},
        {"all,2", std::nullopt},
    };
    for (const CardListCase& c : cases) EXPECT_EQ(ParseCardList(c.Text, 8), c.Cards) << '"' << c.Text << '"';
    EXPECT_EQ(ParseCardList("all", 3), 0x7u) << "all is every card there is";
    EXPECT_EQ(ParseCardList("4", 3), std::nullopt);
}

TEST(Cli, SecondsAreDecimalWithAnOptionalFraction) {
    // These values have exact binary forms, so comparing doubles for equality is sound. Zero is
    // refused in each spelling, and so are signs, exponents and a point without digits on both
    // sides.
    EXPECT_EQ(ParseSeconds("2"), 2.0);
    EXPECT_EQ(ParseSeconds("0.25"), 0.25);
    EXPECT_EQ(ParseSeconds("007.5"), 7.5);
    for (const char* bad : {"0", "0.0", ".5", "1.", "-1", "1e3", "", "1.2.3", "0x10"}) {
        EXPECT_EQ(ParseSeconds(bad), std::nullopt) << bad;
    }
}

struct BoxCase {
    const char* Name;
    std::string Text;
    std::string Lines;
};

void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.Name; }

class BoxLines : public ::testing::TestWithParam<BoxCase> {};

TEST_P(BoxLines, BreakWhereTheTextBreaks) { EXPECT_EQ(ConsoleBoxLines("Cap", GetParam().Text), GetParam().Lines); }

// LF CR and CR LF each count as one break, and so does either character alone. Breaks at the end
// add no lines, but a text with nothing else still gives one line with the caption, so the box
// does not vanish.
const BoxCase kBoxes[] = {
    {"LfCrIsOneBreak", "one\n\rtwo\n\r", "Cap: one\nCap: two\n"},
    {"CrLfIsOneBreak", "one\r\ntwo", "Cap: one\nCap: two\n"},
    {"TwoPairsAreAnEmptyLine", "one\n\r\n\rtwo", "Cap: one\nCap: \nCap: two\n"},
    {"TrailingBreaksAreDropped", "one\n\r\n\r", "Cap: one\n"},
    {"LoneBreaks", "a\nb\rc", "Cap: a\nCap: b\nCap: c\n"},
    {"EmptyText", "\n\r", "Cap: \n"},
};
INSTANTIATE_TEST_SUITE_P(Cli, BoxLines, ::testing::ValuesIn(kBoxes),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ConsoleApplication, AnswersBoxesAtOnceOnItsErrorStream) {
    std::ostringstream errors;
    TConsoleApplication console(errors);
    console.SetTitle("vantrel");
    // The box returns IDOK without reading any input. The title goes before the caption on each
    // line, and the trailing break of the text adds no third line.
    EXPECT_EQ(console.MessageBox("one\n\rtwo\n\r", "SELF TVantrel Component - Error", MB_ICONERROR | MB_OK), IDOK);
    console.ShowMessage("plain");
    EXPECT_EQ(errors.str(),
              "vantrel: SELF TVantrel Component - Error: one\nvantrel: SELF TVantrel Component - Error: two\n"
              "vantrel: plain\n")
        << "every line can be found by the program's name";
}

class ConsoleSignals : public ::testing::TestWithParam<int> {};

TEST_P(ConsoleSignals, HandsAPendingSignalToTheProgramOnce) {
    const int signal_number = GetParam();
    std::ostringstream errors;
    std::vector<int> handled;
    // SIGPIPE is looked at as well as the signal under test because the application changes its
    // disposition too. With nullptr as the new action, sigaction only reads the current one.
    struct sigaction before {};
    sigaction(SIGPIPE, nullptr, &before);
    struct sigaction before_this {};
    sigaction(signal_number, nullptr, &before_this);
    {
        TConsoleApplication console(errors);
        // This must come before the signal is raised: by default each of the four signals would
        // end the test process.
        console.CatchTerminationSignals();
        console.OnTerminationSignal([&](int caught) { handled.push_back(caught); });
        console.ProcessMessages();
        EXPECT_TRUE(handled.empty()) << "no signal yet";
        std::raise(signal_number);
        EXPECT_EQ(TConsoleApplication::PendingSignal(), signal_number);
        EXPECT_FALSE(console.WaitUnlessSignalled(60'000)) << "a pending signal ends a wait at once";
        // The first call hands the signal over and the second must find nothing, so handled ends
        // up with one entry.
        console.ProcessMessages();
        console.ProcessMessages();
    }
    EXPECT_EQ(handled, std::vector{signal_number});
    EXPECT_EQ(TConsoleApplication::PendingSignal(), 0) << "gone with the application";
    struct sigaction restored {};
    sigaction(SIGPIPE, nullptr, &restored);
    EXPECT_EQ(restored.sa_handler, before.sa_handler) << "the dispositions it replaced are back";
    sigaction(signal_number, nullptr, &restored);
    EXPECT_EQ(restored.sa_handler, before_this.sa_handler);
}

// A second signal ends the program at once, naming the call it is stuck in.
TEST_P(ConsoleSignals, SecondSignalEndsTheProgram) {
    const int signal_number = GetParam();
    const std::string name = signal_number == SIGINT    ? "SIGINT"
                             : signal_number == SIGTERM ? "SIGTERM"
                             : signal_number == SIGHUP  ? "SIGHUP"
                                                        : "SIGQUIT";
    // The block runs in a child process, since it is to end there. The pattern is matched against
    // the child's real stderr, not the local errors stream, so the last message has to go there
    // directly.
    EXPECT_EXIT(
        {
            std::ostringstream errors;
            TConsoleApplication console(errors);
            console.SetTitle("vantrel");
            console.CatchTerminationSignals();
            // Both signals come inside a driver call, as they do into a call that hangs.
            TDriverCallNote note(TEndSignals::CallUnderWay());
            note.Around(TDriverCall{.Kind = TDriverCall::TKind::OpenCard, .CardType = 92, .CardNo = 0}, [&] {
                // The first signal is only noted and the call goes on; the second ends the
                // process. The exit status comes from the second: for SIGTERM it is 128 + 15 =
                // 143. Should neither end it, the exit with 0 below fails the test.
                std::raise(SIGINT);
                std::raise(signal_number);
                return 0;
            });
            std::exit(0);
        },
        ::testing::ExitedWithCode(128 + signal_number),
        "vantrel: a second signal \\(" + name +
            "\\) ended the program while the driver call QAPIExtOpenCard\\(92, 0\\) had not returned");
}
INSTANTIATE_TEST_SUITE_P(ConsoleApplication, ConsoleSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) {
                             switch (info.param) {
                                 case SIGINT:
                                     return std::string("Sigint");
                                 case SIGTERM:
                                     return std::string("Sigterm");
                                 case SIGHUP:
                                     return std::string("Sighup");
                                 default:
                                     return std::string("Sigquit");
                             }
                         });

TEST(ConsoleApplication, WaitsUntilItsDeadline) {
    std::ostringstream errors;
    TConsoleApplication console(errors);
    // The deadline is 20 ms ahead, in nanoseconds of the monotonic clock. The second wait gets one
    // a full second earlier, which has passed by then.
    const long long deadline = TConsoleApplication::MonotonicNanos() + 20'000'000;
    EXPECT_TRUE(console.WaitUntilUnlessSignalled(deadline));
    EXPECT_GE(TConsoleApplication::MonotonicNanos(), deadline);
    EXPECT_TRUE(console.WaitUntilUnlessSignalled(deadline - 1'000'000'000)) << "a deadline passed waits not at all";
}

// The simulated cards' driver, counting reads, so another thread can tell that the watch has
// read since it changed an input.
class CountingDriver {
public:
    explicit CountingDriver(const TQLibDriver& inner) : decorator_(inner, *this) {}
    const TQLibDriver& Driver() const { return decorator_.Driver(); }
    int Reads() const { return reads_.load(); }

    // A void result cannot be kept in a variable, so such calls are just forwarded. A read is
    // counted after it has returned, which lets the changer thread take the count as reads
    // completed, not begun.
    template <class Forward>
    auto Around(const TDriverCall& call, Forward&& forward) {
        if constexpr (std::is_void_v<decltype(forward())>) {
            forward();
        } else {
            const auto result = forward();
            if (call.Kind == TDriverCall::TKind::ReadDI32) ++reads_;
            return result;
        }
    }

private:
    TDriverDecorator<CountingDriver> decorator_;
    std::atomic<int> reads_{0};
};

TEST(Cli, WatchSeesInputsAnotherThreadChanges) {
    TSimulatedCards cards;
    // Without the loopback the card reads the words given to SetInputs, not its own outputs.
    cards.SetLoopback(false);
    CountingDriver counting(cards.Driver());
    std::ostringstream errors;
    TConsoleApplication console(errors);
    std::ostringstream out;
    TReporter report(out, false);
    TCardSession session(errors, TQUSBLanguage::English, counting.Driver());
    TCommandContext context{session, console, report, errors, out};

    std::atomic<bool> changer_kept_up{true};
    std::thread changer([&] {
        for (const std::uint32_t word : {0x000001u, 0x000003u, 0x800002u}) {
            // The watch has read the word before this one at least once, completely.
            const int seen = counting.Reads();
            // Two more reads are needed, not one: the first to finish may have begun before the
            // latest change and returned the older word. The second began after the first ended,
            // so it saw the present word, and the next change cannot hide it.
            if (!zoda::testing::SpinUntil([&] { return counting.Reads() >= seen + 2; })) changer_kept_up = false;
            cards.SetInputs(0, word);
        }
    });
    TWatchOptions options;
    options.Card = 1;
    options.IntervalMs = 1;
    // The watch ends after its third change, one for each word of the changer.
    options.Count = 3;
    options.DurationSeconds = 20;  // only a deadline, should the changes never be seen
    const int status = Watch(context, options);
    changer.join();

    EXPECT_TRUE(changer_kept_up);
    EXPECT_EQ(status, kDone);
    const std::string lines = out.str();
    const std::regex expected(R"(0\.000000 0x000000 start\n)"
                              R"(\d+\.\d{6} 0x000001 changed 0x000001 \(\+0\)\n)"
                              R"(\d+\.\d{6} 0x000003 changed 0x000002 \(\+1\)\n)"
                              R"(\d+\.\d{6} 0x800002 changed 0x800001 \(\+23 -0\)\n)");
    EXPECT_TRUE(std::regex_match(lines, expected)) << lines;
    // The session is still alive here, so the card was closed by Watch itself and not by the
    // session's end.
    EXPECT_FALSE(cards.card(0).Open) << "the watch closes its card";
}

// A stream that raises SIGTERM when a given text is written to it, as a user would press
// Ctrl-C on reading it.
class SignallingBuffer : public std::stringbuf {
public:
    explicit SignallingBuffer(std::string trigger) : trigger_(std::move(trigger)) {}

protected:
    // The text is stored first, so the signal comes when the words are already there to read. The
    // search covers all text so far, which finds a trigger split over several writes. raised_ is
    // set before the signal, so a write made while it is handled cannot raise another.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::streamsize written = std::stringbuf::xsputn(s, n);
        if (!raised_ && str().find(trigger_) != std::string::npos) {
            raised_ = true;
            std::raise(SIGTERM);
        }
        return written;
    }

private:
    std::string trigger_;
    bool raised_ = false;
};

TEST(Cli, SignalInsideTheSelfTestsWaitClosesTheCard) {
    zoda::testing::FakeDriver driver;
    // Card 3 is number 2 to the driver, and its open yields handle 77, the one that must be closed
    // below.
    driver.ScriptOpen(2, {77});
    SignallingBuffer buffer("are started");
    std::ostream errors(&buffer);
    TConsoleApplication console(errors);
    // The console is a local object, so the previous application is put back before this test
    // ends; otherwise the global one would point to a destroyed console.
    TApplication* previous = SetApplication(&console);
    console.CatchTerminationSignals();
    std::ostringstream out;
    TReporter report(out, true);
    TCardSession session(errors, TQUSBLanguage::English, driver.Driver());
    // The handler only abandons the session; SelfTest then returns by itself with the signal's
    // status.
    console.OnTerminationSignal([&](int) { session.Abandon(); });
    TCommandContext context{session, console, report, errors, out};

    const int status = SelfTest(context, 3);

    SetApplication(previous);
    EXPECT_EQ(status, SignalStatus(SIGTERM));
    EXPECT_TRUE(session.Abandoned());
    // The whole list is compared, so a second close of handle 77 would fail as surely as a missing
    // one.
    EXPECT_EQ(driver.CallsNamed("QAPIExtCloseCard"), std::vector{zoda::testing::CloseCall(77)});
    EXPECT_TRUE(driver.OpenHandles().empty());
    EXPECT_EQ(driver.Misuses(), 0);
    EXPECT_EQ(buffer.str().find("Self test was closed"), std::string::npos) << buffer.str();
    EXPECT_EQ(out.str(), "") << "a test cut short reports nothing done";
}

}  // namespace
}  // namespace zoda::cli
