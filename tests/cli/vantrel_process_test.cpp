// Runs the built vantrel on the simulated cards and on fake card libraries, and compares what it
// prints and its exit status with what a script relies on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/version.h"
#include "tests/support/process_runner.h"

namespace zoda::testing {
namespace {

// Which libqlib32.so the dynamic loader's search path offers the program.
enum class LibraryKind { None, Complete, Incomplete, Logging, Hanging, Crashing, Slow };

// The folder names must be string literals: the expected messages in kCommands join two of them to
// the text around them at compile time.
std::string LibraryFolder(LibraryKind library) {
    switch (library) {
        case LibraryKind::None:
            return "";
        case LibraryKind::Complete:
            return QLIB_COMPLETE_DIR;
        case LibraryKind::Incomplete:
            return QLIB_INCOMPLETE_DIR;
        case LibraryKind::Logging:
            return LOGGING_QLIB_DIR;
        case LibraryKind::Hanging:
            return HANGING_QLIB_DIR;
        case LibraryKind::Crashing:
            return CRASHING_QLIB_DIR;
        case LibraryKind::Slow:
            return SLOW_QLIB_DIR;
    }
    // The switch names every enumerator and has no default, so a compiler can warn when a new kind
    // is not handled. This return serves only a value outside the enumeration and keeps control
    // from running off the end.
    return "";
}

// One run of the program and what it must leave behind. Every field has a default, so a row names
// just what matters to it. Designated initializers must follow the order of declaration, so moving
// a field here breaks the rows that name it together with its neighbours.
struct CliCase {
    const char* Name = {};
    std::vector<std::string> Arguments = {};  // "{script}" stands for a file holding Script
    std::string Input = {};
    std::string Script = {};
    LibraryKind Library = LibraryKind::None;
    std::map<std::string, std::string> Environment = {};
    // Unset means that standard output is not compared at all, while an empty string demands that
    // nothing was printed. A row that gives both this and OutPattern has both checked.
    std::optional<std::string> Out = {};  // the whole standard output, when given
    // Searched for anywhere in the output, so a pattern that must cover the start or the end has
    // to say so with ^ or $.
    std::string OutPattern = {};          // else a pattern it must contain
    // Lines standard error must have, in this order (other lines may come between).
    std::vector<std::string> ErrorLines = {};
    // A death by signal counts as 128 plus the signal's number, 141 for SIGPIPE (13). In these
    // tables 1 is a failed action, 2 a usage error and 3 a run that got no card library.
    int Status = 0;
    // Lines the logging library must have logged, in this order.
    std::vector<std::string> Logged = {};
    // Compared as a whole list, so together with an empty ErrorLines it demands a silent standard
    // error.
    bool OnlyTheseErrors = false;  // ErrorLines are the whole of standard error
    bool NoDriverCall = false;     // the logging library logs nothing
    // Patterns that whole lines of standard error must match, in this order.
    std::vector<std::string> ErrorPatterns = {};
    // Lines the logging library must not have logged.
    std::vector<std::string> NotLogged = {};
    // Standard output goes to this file instead (/dev/full).
    std::string OutputFile = {};
    // Differs from OutputFile in the error the program meets: a write to such a pipe raises
    // SIGPIPE or fails with EPIPE, where /dev/full fails with ENOSPC.
    bool OutputReaderGone = false;  // standard output is a pipe nobody reads
    // Texts standard error must not have anywhere.
    std::vector<std::string> NotInErrors = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CliCase. Without it a failing row would be shown as a dump of the object's bytes.
void PrintTo(const CliCase& c, std::ostream* out) { *out << c.Name; }

// The path depends on the name alone, so a file of an earlier run is still there on the next one.
// Tests that read a log back therefore delete it before they start the program, and tests that may
// run at the same time need different names.
std::string TestFile(const std::string& name) { return ::testing::TempDir() + "vantrel_" + name; }

// Whether `wanted` appear among `lines` in this order.
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted, std::string& missing) {
    // Each search starts where the last match ended, and taking the earliest match leaves the most
    // lines for the rest. For lines a, b, a the wanted a, a holds, while b, b fails with b in
    // `missing`. An empty `wanted` holds for any lines, and `missing` is left as it was on
    // success.
    auto at = lines.begin();
    for (const std::string& line : wanted) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) {
            missing = line;
            return false;
        }
        // Steps past the match so that one line cannot serve two wanted ones: the self test's hint
        // is expected twice and has to be printed twice.
        ++at;
    }
    return true;
}

// Whether lines matching `patterns` appear among `lines` in this order.
bool MatchInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& patterns,
                  std::string& missing) {
    auto at = lines.begin();
    for (const std::string& pattern : patterns) {
        // A pattern that is not a valid regular expression throws here, which GoogleTest reports
        // as a failure of the test.
        const std::regex wanted(pattern);
        // regex_match needs the whole line to fit, so a pattern for the start of a message must
        // end in .* to allow for the rest.
        at = std::find_if(at, lines.end(), [&](const std::string& line) { return std::regex_match(line, wanted); });
        if (at == lines.end()) {
            missing = pattern;
            return false;
        }
        ++at;
    }
    return true;
}

// A file that does not exist reads as no text instead of raising an error. The signal tests rely
// on that: they ask for the log over and over, from before the program has created it.
std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return Lines(text.str());
}

// The program's environment: nothing of the caller's card settings, the library `library`.
ProcessRun BaseRun(LibraryKind library, const std::string& log) {
    ProcessRun run;
    // nullopt marks a variable the program must not inherit. Without these two lines a developer's
    // own ZODA_SIM_CARDS or ZODA_TRACE would change which cards answer and what standard error
    // holds. A test may put its own values over them afterwards.
    run.Environment["ZODA_SIM_CARDS"] = std::nullopt;
    run.Environment["ZODA_TRACE"] = std::nullopt;
    // Without a library the variable is removed, not pointed at some folder, so the loader is left
    // with its standard search. The rows that expect no library to be found therefore need a
    // machine that has no libqlib32.so in those standard folders.
    run.Environment["LD_LIBRARY_PATH"] = library == LibraryKind::None ? std::nullopt : std::optional(LibraryFolder(library));
    run.Environment["ZODA_TEST_QLIB_LOG"] = log;
    return run;
}

// Every handle the logging library gave out was closed exactly once.
void ExpectEveryHandleClosedOnce(const std::vector<std::string>& log) {
    // Counts over the whole log without regard to order. A handle number given out twice would
    // need two closes and so fail the test for exactly one, which makes this fit only for runs
    // that open each card once.
    std::map<std::string, int> closes;
    std::vector<std::string> handles;
    const std::regex open(R"(open 92 \d -> (\d+))");
    const std::regex close(R"(close (\d+))");
    for (const std::string& line : log) {
        std::smatch match;
        // An open that returned 0 was refused and owes no close. From "open 92 7 -> 0" and "open
        // 92 1 -> 258" only 258 is kept.
        if (std::regex_match(line, match, open) && match[1] != "0") handles.push_back(match[1]);
        if (std::regex_match(line, match, close)) ++closes[match[1]];
        EXPECT_EQ(line.find("not open"), std::string::npos) << line;
    }
    // Looking up a handle that was never closed yields 0 from the map, so a leaked handle fails as
    // 0 and a doubly closed one as 2.
    for (const std::string& handle : handles) EXPECT_EQ(closes[handle], 1) << "handle " << handle;
}

// Expected as the last line of every run that ends with 2. The test checks that itself, so a row
// needs to list it only when it also sets OnlyTheseErrors.
const char kHelpHint[] = "vantrel: Run 'vantrel --help' for more information.";

// Carries no state of its own; it exists so that several tables of CliCase rows can share one test
// body. The log and script files are named after the row alone, so row names should differ between
// the tables as well as within each.
class VantrelProcess : public ::testing::TestWithParam<CliCase> {};

// Turns a row into a ProcessRun, runs the program once and checks in turn the status, standard
// output, standard error and, for the logging library, the driver calls. Apart from a timeout no
// check stops the test, so one failing run shows everything that is wrong with it.
TEST_P(VantrelProcess, PrintsAndEndsAsAScriptExpects) {
    const CliCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers catch a crash in the (instrumented) fake library first and end the tool
    // with their own report; the way out is checked in the plain build.
    if (c.Library == LibraryKind::Crashing) GTEST_SKIP() << "the sanitizer takes the crash";
#endif
    const std::string log = TestFile(std::string(c.Name) + ".log");
    // Lines left by an earlier run could satisfy Logged, or break a NoDriverCall row whose own run
    // logged nothing.
    std::remove(log.c_str());
    ProcessRun run = BaseRun(c.Library, log);
    // Comes after BaseRun so that the row has the last word: UnsafeSearchPathIsNoSimulation
    // replaces the removed LD_LIBRARY_PATH with its own value this way.
    for (const auto& [name, value] : c.Environment) run.Environment[name] = value;
    const std::string script = TestFile(std::string(c.Name) + ".script");
    // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
    // file before the program starts. It is written for every row, and is simply empty where the
    // row has no Script.
    std::ofstream(script) << c.Script;
    // Copies each argument, because the row is const and the placeholder has to be replaced. Only
    // an argument that is {script} and nothing else is replaced.
    for (std::string argument : c.Arguments) {
        if (argument == "{script}") argument = script;
        run.Arguments.push_back(argument);
    }
    run.Input = c.Input;
    run.OutputFile = c.OutputFile;
    run.OutputReaderGone = c.OutputReaderGone;

    const ProcessResult result = RunProcess(VANTREL_EXE, run);

    // Ends the test here, since the status and the output of a run that had to be stopped would
    // only add misleading failures.
    ASSERT_FALSE(result.TimedOut) << result.Errors;
    EXPECT_EQ(result.Status, c.Status) << result.Errors;
    // Applies to each usage error without the row asking for it. Rows that give no ErrorLines,
    // such as NegativeWord, still have to print at least one line of reason above the hint.
    if (c.Status == 2) {
        EXPECT_EQ(Lines(result.Errors).back(), kHelpHint) << "a usage error says why, then where to read more";
        EXPECT_GE(Lines(result.Errors).size(), 2u) << result.Errors;
    }
    if (c.Out) {
        EXPECT_EQ(result.Out, *c.Out);
    }
    if (!c.OutPattern.empty()) {
        EXPECT_TRUE(std::regex_search(result.Out, std::regex(c.OutPattern))) << result.Out;
    }
    std::vector<std::string> error_lines = c.ErrorLines;
    for (std::string& line : error_lines) {
        // The script's path depends on the temporary folder, so the table can hold only the
        // placeholder. The 8 is the length of "{script}", and just its first occurrence in a line
        // is replaced.
        if (const auto at = line.find("{script}"); at != std::string::npos) line.replace(at, 8, script);
    }
    if (c.OnlyTheseErrors) {
        // Compares after the placeholder has been filled in, so rows that use {script} can set
        // OnlyTheseErrors too.
        EXPECT_EQ(Lines(result.Errors), error_lines);
    }
    std::string missing;
    // The text after << is put together only once the check has failed, when `missing` already
    // holds the pattern that was not found. That is why one variable can serve all the ordered
    // checks of this test.
    EXPECT_TRUE(MatchInOrder(Lines(result.Errors), c.ErrorPatterns, missing)) << "no line matches \"" << missing
                                                                              << "\" in\n"
                                                                              << result.Errors;
    EXPECT_TRUE(InOrder(Lines(result.Errors), error_lines, missing)) << "missing \"" << missing << "\" in\n"
                                                                       << result.Errors;
    // Searches the whole text for a fragment, unlike ErrorLines, which compares complete lines.
    // This way a forbidden phrase is found wherever it stands within a message.
    for (const std::string& text : c.NotInErrors) {
        EXPECT_EQ(result.Errors.find(text), std::string::npos) << text << " in\n" << result.Errors;
    }
    // Logged, NotLogged and NoDriverCall are looked at only in here. In a row with another library
    // they would be ignored, and the row would pass without having checked them.
    if (c.Library == LibraryKind::Logging) {
        const std::vector<std::string> logged = FileLines(log);
        EXPECT_TRUE(InOrder(logged, c.Logged, missing)) << "missing \"" << missing << "\" in the log";
        ExpectEveryHandleClosedOnce(logged);
        if (c.NoDriverCall) {
            // front() is reached only when the list is not empty, because the message is built
            // after the check has failed.
            EXPECT_TRUE(logged.empty()) << logged.front();
        }
        for (const std::string& line : c.NotLogged) {
            EXPECT_EQ(std::find(logged.begin(), logged.end(), line), logged.end()) << line;
        }
    }
}

// A box's lines, each with the program's name and the box's caption.
#define ERROR_BOX "vantrel: SELF TVantrel Component - Error: "
// A macro and not a constant, so that the compiler can join it to the literal that follows, both
// in the constants below and inside the rows.
#define TEST_BOX "vantrel: SELF TVantrel - Component test message.: "
// What message 11 says, which only the window shows: a tool names the card and the driver's reason.
const char kMessage11[] = "has not found qlibxdrv.sys";
// The box texts are compared character by character, so their unusual wording is part of what is
// expected. Changing it here without changing the program's text makes the self test rows fail.
const char kTestStarted2[] = TEST_BOX "Selftest of your USB card: 2 are started";
const char kTestHint[] = TEST_BOX "If there an error, please check your card.";
const char kTestClosed[] = TEST_BOX "Self test was closed at these moment.";
const char kNoLibrary[] =
    "vantrel: no card library libqlib32.so found by the loader's search (LD_LIBRARY_PATH, the ldconfig folders)";
// Each row that ends with 3 expects this line after the one that gives the reason. --quiet does
// not drop it, as QuietKeepsTheReasonForNoCards shows.
const char kSimulationHint[] =
    "vantrel: no card is used; --sim (or ZODA_SIM_CARDS=all) works on the simulated cards instead";
// Printed for --sim without a list of cards. It is the line that QuietDropsTheDriverLine expects
// to be gone.
const char kAllSimulated[] =
    "vantrel: --sim=\"all\" is set: working on simulated cards (all eight cards answer); the card library is not "
    "looked for";
// A trace line: the time in brackets, then the call.
#define TRACED(call) R"(\[ *\d+\.\d{6}\] )" call
// The list is printed in rising order although the cards are asked from 8 down to 1: the log of
// ListOnTheLibraryFindsItsOneCardAndClosesIt has opens of 7, 1 and 0 in that order, yet card 1 is
// printed first.
const char kAllCards[] = "card 1\ncard 2\ncard 3\ncard 4\ncard 5\ncard 6\ncard 7\ncard 8\n";
// The direction has to be set before the write, since expect then reads back the word the card
// itself puts out. On a card set to input it would read the inputs instead.
const char kWriteAndExpect[] = "open\ndirection output\nwrite 0x00AA55\nexpect 0x00AA55\n";

const CliCase kCommands[] = {
    {.Name = "ListFindsAllEightSimulatedCards", .Arguments = {"--sim", "list"}, .Out = kAllCards,
     .ErrorLines = {kAllSimulated}, .OnlyTheseErrors = true},
    {.Name = "ListFindsTheChosenCards", .Arguments = {"--sim=2,6", "list"}, .Out = "card 2\ncard 6\n"},
    {.Name = "ListTakesTheCardsFromTheEnvironment", .Arguments = {"list"},
     .Environment = {{"ZODA_SIM_CARDS", "4,5"}}, .Out = "card 4\ncard 5\n"},
    {.Name = "SimWithoutCardsKeepsTheEnvironmentsCards", .Arguments = {"--sim", "list"},
     .Environment = {{"ZODA_SIM_CARDS", "7"}}, .Out = "card 7\n"},
    {.Name = "ListWithoutAnyCardFails", .Arguments = {"--sim=none", "list"}, .Out = "",
     .ErrorLines = {"vantrel: no card answered"}, .Status = 1},
    {.Name = "ListInJson", .Arguments = {"--sim=3,8", "--json", "list"}, .Out = "{\"card\":3}\n{\"card\":8}\n"},
    {.Name = "ListOnTheLibraryFindsItsOneCardAndClosesIt", .Arguments = {"list"}, .Library = LibraryKind::Logging,
     .Out = "card 1\ncard 2\n", .Logged = {"open 92 7 -> 0", "open 92 1 -> 258", "open 92 0 -> 257", "close 258",
                                          "close 257"}},
    {.Name = "ReadShowsSixHexDigits", .Arguments = {"--sim", "read", "1"}, .Out = "0x000000\n"},
    {.Name = "ReadInJson", .Arguments = {"--json", "--sim", "read", "4"},
     .Out = "{\"card\":4,\"word\":\"0x000000\",\"value\":0}\n"},
    {.Name = "ReadOfACardThatDoesNotAnswer", .Arguments = {"--sim=2", "read", "1"}, .Out = "",
     .ErrorLines = {"vantrel: card 1 did not answer: card 1 is not plugged in"}, .Status = 1, .NotInErrors = {kMessage11}},
    // Reading back the latch never releases the outputs: the card is opened as output.
    {.Name = "ReadAsOutputOpensTheCardAsOutput", .Arguments = {"read", "2", "--direction", "output"},
     .Library = LibraryKind::Logging, .Out = "0x000000\n",
     .Logged = {"open 92 1 -> 258", "special 258 154 7 0", "read 258 0 0 -> 0", "close 258"},
     .NotLogged = {"special 258 154 0 0"}},
    // A library that cannot tell a card's direction gets the one the controller remembers: input
    // on a fresh controller.
    {.Name = "ReadOpensTheCardAsInput", .Arguments = {"read", "2"}, .Library = LibraryKind::Logging,
     .Out = "0x000000\n", .Logged = {"open 92 1 -> 258", "special 258 154 0 0", "read 258 0 0 -> 0", "close 258"},
     .NotLogged = {"special 258 154 7 0"}},
    // No input phase and no old latch after one: open, output, the word.
    {.Name = "WriteOpensTheCardAsOutputThenWrites", .Arguments = {"write", "1", "0xAA55"},
     .Library = LibraryKind::Logging, .Out = "",
     .Logged = {"open 92 0 -> 257", "special 257 154 7 0", "write 257 0 43605 0", "close 257"},
     .NotLogged = {"special 257 154 0 0"}},

    {.Name = "WriteTakesTheLargestDecimalWord", .Arguments = {"write", "2", "4294967295"},
     .Library = LibraryKind::Logging, .Out = "", .Logged = {"write 258 0 4294967295 0"}},
    {.Name = "WriteInJson", .Arguments = {"--sim", "write", "1", "0x00aa55", "--json"},
     .Out = "{\"card\":1,\"written\":\"0x00AA55\",\"value\":43605}\n"},
    {.Name = "DirectionOutput", .Arguments = {"direction", "1", "output"}, .Library = LibraryKind::Logging, .Out = "",
     .Logged = {"open 92 0 -> 257", "special 257 154 7 0", "close 257"}, .NotLogged = {"special 257 154 0 0"}},
    {.Name = "DirectionInJson", .Arguments = {"--sim", "--json", "direction", "3", "input"},
     .Out = "{\"card\":3,\"direction\":\"input\"}\n"},
    {.Name = "SelfTestShowsItsMessagesOnStderr", .Arguments = {"--sim", "selftest", "2"}, .Out = "",
     .ErrorLines = {kTestStarted2, kTestHint, kTestClosed, kTestHint}},
    {.Name = "SelfTestInJson", .Arguments = {"--sim", "--json", "selftest", "2"},
     .Out = "{\"card\":2,\"selftest\":\"done\"}\n", .ErrorLines = {kTestStarted2, kTestClosed}},
    {.Name = "SelfTestOfACardThatDoesNotAnswer", .Arguments = {"--sim=1", "selftest", "2"}, .Out = "",
     .ErrorLines = {"vantrel: card 2 did not answer: card 2 is not plugged in"}, .Status = 1, .NotInErrors = {kMessage11}},
    {.Name = "WatchEndsAfterItsDuration", .Arguments = {"--sim", "watch", "1", "--duration", "0.05"},
     .Out = "0.000000 0x000000 start\n"},
    // Set only when asked: the open's first job, then the polls.
    {.Name = "WatchSetsTheDirectionAskedFor", .Arguments = {"watch", "1", "--direction", "output", "--duration", "0.05"},
     .Library = LibraryKind::Logging, .OutPattern = R"(^0\.000000 0x000000 start\n)",
     .Logged = {"open 92 0 -> 257", "special 257 154 7 0", "read 257 0 0 -> 0", "close 257"},
     .NotLogged = {"special 257 154 0 0"}},
    {.Name = "WatchTakesOnlyADirection", .Arguments = {"--sim", "watch", "1", "--direction", "out"}, .Out = "",
     .ErrorLines = {"vantrel: --direction: \"out\" is not input or output"}, .Status = 2},
    {.Name = "WatchReportsChangesWithTimeAndBits", .Arguments = {"watch", "1", "--interval", "1", "--count", "3"},
     .Library = LibraryKind::Logging,
     .OutPattern = R"(^0\.000000 0x000000 start\n)"
                   R"(\d+\.\d{6} 0x000001 changed 0x000001 \(\+0\)\n)"
                   R"(\d+\.\d{6} 0x000002 changed 0x000003 \(\+1 -0\)\n)"
                   R"(\d+\.\d{6} 0x000003 changed 0x000001 \(\+0\)\n$)",
     .Logged = {"close 257"}},
    {.Name = "WatchInJson", .Arguments = {"--json", "watch", "2", "--interval", "1", "--count", "2"},
     .Library = LibraryKind::Logging,
     .OutPattern = R"(^\{"card":2,"time":0\.0,"word":"0x000000","value":0,"start":true\}\n)"
                   R"(\{"card":2,"time":[0-9.e-]+,"word":"0x000001","value":1,"changed":"0x000001",)"
                   R"("rose":\[0\],"fell":\[\]\}\n)"
                   R"(\{"card":2,"time":[0-9.e-]+,"word":"0x000002","value":2,"changed":"0x000003",)"
                   R"("rose":\[1\],"fell":\[0\]\}\n$)"},
    {.Name = "CompleteLibraryIsUsedWithoutANote", .Arguments = {"run", "-"},
     .Input = "open\ndirection output\nwrite 0x80000001\nexpect 0x80000001\nread\n", .Library = LibraryKind::Complete,
     .Out = "0x80000001\n", .ErrorLines = {"vantrel: card library " QLIB_COMPLETE_DIR "/libqlib32.so loaded"},
     .OnlyTheseErrors = true},
    {.Name = "CompleteLibraryCardsThatDoNotAnswer", .Arguments = {"read", "2"}, .Library = LibraryKind::Complete,
     .Out = "", .ErrorLines = {"vantrel: card 2 did not answer"}, .Status = 1, .NotInErrors = {kMessage11}},
    {.Name = "RefusedLibraryEndsWithThree", .Arguments = {"read", "1"}, .Library = LibraryKind::Incomplete, .Out = "",
     .ErrorLines = {"vantrel: card library " QLIB_INCOMPLETE_DIR "/libqlib32.so refused: it lacks QAPIExtWriteDO32",
                    kSimulationHint},
     .Status = 3, .OnlyTheseErrors = true},
    {.Name = "SimSkipsARefusedLibrary", .Arguments = {"--sim", "read", "1"}, .Library = LibraryKind::Incomplete,
     .Out = "0x000000\n"},
    {.Name = "QuietDropsTheDriverLine", .Arguments = {"--sim", "--quiet", "read", "1"}, .Out = "0x000000\n",
     .ErrorLines = {}, .OnlyTheseErrors = true},
    {.Name = "QuietKeepsTheReasonForNoCards", .Arguments = {"--quiet", "read", "1"}, .Out = "",
     .ErrorLines = {kNoLibrary, kSimulationHint}, .Status = 3, .OnlyTheseErrors = true},
    {.Name = "TraceShowsEveryDriverCall", .Arguments = {"--sim", "--trace", "read", "1"}, .Out = "0x000000\n",
     .ErrorPatterns = {TRACED(R"(QAPIExtOpenCard\(92, 0\) = \d+)"), TRACED(R"(QAPIExtSpecial\(\d+, 154, 0, 0\))"),
                       TRACED(R"(QAPIExtReadDI32\(\d+, 0, 0\) = 0x00000000)"), TRACED(R"(QAPIExtCloseCard\(\d+\))")}},
    {.Name = "TraceOnTheLibrary", .Arguments = {"write", "2", "0xAA55", "--trace"}, .Library = LibraryKind::Logging,
     .Out = "", .Logged = {"write 258 0 43605 0"},
     .ErrorPatterns = {TRACED(R"(QAPIExtOpenCard\(92, 1\) = 258)"), TRACED(R"(QAPIExtSpecial\(258, 154, 7, 0\))"),
                       TRACED(R"(QAPIExtWriteDO32\(258, 0, 0x0000AA55, 0\))"), TRACED(R"(QAPIExtCloseCard\(258\))")}},
    {.Name = "TraceFromTheEnvironment", .Arguments = {"list"}, .Environment = {{"ZODA_SIM_CARDS", "3"}, {"ZODA_TRACE", "1"}},
     .Out = "card 3\n",
     .ErrorPatterns = {TRACED(R"(QAPIExtOpenCard\(92, 7\) = 0 refused: card 8 is not plugged in)"),
                       TRACED(R"(QAPIExtOpenCard\(92, 2\) = \d+)"),
                       TRACED(R"(QAPIExtCloseCard\(\d+\))")}},
    {.Name = "Version", .Arguments = {"--version"}, .Out = std::string("vantrel ") + kVersion + "\n"},
    {.Name = "HelpTellsTheWordRuleAndTheStatuses", .Arguments = {"--help"},
     .OutPattern = R"(Usage: vantrel(.|\n)*hex needs its 0x(.|\n)*Exit status: 0 done)"},
    // The top-level help lists every command, whichever word comes first.
    {.Name = "HelpListsEveryCommand", .Arguments = {"--sim", "--help"},
     .OutPattern = R"(Commands:(.|\n)*list(.|\n)*read(.|\n)*write(.|\n)*direction(.|\n)*watch(.|\n)*selftest)"
                   R"((.|\n)*linetest(.|\n)*set(.|\n)*get(.|\n)*run(.|\n)*serve)"},
    {.Name = "CommandHelpAfterTheSharedOptions", .Arguments = {"--quiet", "--sim", "write", "--help"},
     .OutPattern = R"(^open the card set to output and write the word\nUsage: vantrel write \[OPTIONS\] CARD WORD)"},
    // "2,6" stands where the command would: it is the value of --sim, and "list" the command.
    {.Name = "SimCardsAsAWordOfTheirOwn", .Arguments = {"--quiet", "--sim", "2,6", "list"},
     .Out = "card 2\ncard 6\n"},
};
// Runs the test once for each row and names it after the row, as in
// Commands/VantrelProcess.PrintsAndEndsAsAScriptExpects/ReadInJson. GoogleTest takes only letters,
// digits and underscores in such a name and refuses a name used twice within one table.
INSTANTIATE_TEST_SUITE_P(Commands, VantrelProcess, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.Name); });

// The message quotes the variable's value, so the path here must stay the same as the one
// UnsafeSearchPathIsNoSimulation sets. The colon at its end is what makes the empty element.
const char kUnsafePath[] =
    "vantrel: LD_LIBRARY_PATH=\"/opt/zoda/lib:\" makes the loader search the current directory (an empty element); "
    "the card library is never loaded from there, so it is not looked for";
// The words after the last colon are the system's own text for ENOSPC, which every write to
// /dev/full gives. They hold as long as the program runs with English messages.
const char kFullDisk[] = "vantrel: write error: No space left on device";

// What a test bench relies on: no simulated card unless asked for, no result lost unsaid,
// no glitch on a write, words that cannot be misread.
const CliCase kTrustedResults[] = {
    {.Name = "UnsafeSearchPathIsNoSimulation", .Arguments = {"read", "1"},
     .Environment = {{"LD_LIBRARY_PATH", "/opt/zoda/lib:"}}, .Out = "", .ErrorLines = {kUnsafePath, kSimulationHint},
     .Status = 3, .OnlyTheseErrors = true},
    {.Name = "NoLibraryReadEndsWithThree", .Arguments = {"read", "1"}, .Out = "",
     .ErrorLines = {kNoLibrary, kSimulationHint}, .Status = 3, .OnlyTheseErrors = true},
    {.Name = "NoLibraryListEndsWithThree", .Arguments = {"list"}, .Out = "", .ErrorLines = {kNoLibrary, kSimulationHint},
     .Status = 3},
    {.Name = "NoLibraryWriteEndsWithThree", .Arguments = {"write", "1", "5"}, .Out = "",
     .ErrorLines = {kNoLibrary, kSimulationHint}, .Status = 3},
    {.Name = "NoLibraryWatchEndsWithThree", .Arguments = {"watch", "1"}, .Out = "",
     .ErrorLines = {kNoLibrary, kSimulationHint}, .Status = 3},
    {.Name = "NoLibraryScriptEndsWithThree", .Arguments = {"run", "-"}, .Input = "open\nread\nexpect 0\n", .Out = "",
     .ErrorLines = {kNoLibrary, kSimulationHint}, .Status = 3},
    {.Name = "SimulationFromTheEnvironment", .Arguments = {"read", "1"}, .Environment = {{"ZODA_SIM_CARDS", "1"}},
     .Out = "0x000000\n"},
    {.Name = "ReadToAFullDisk", .Arguments = {"--sim", "read", "1"}, .ErrorLines = {kFullDisk}, .Status = 1,
     .OutputFile = "/dev/full"},
    {.Name = "ListToAFullDisk", .Arguments = {"--sim", "list"}, .ErrorLines = {kFullDisk}, .Status = 1,
     .OutputFile = "/dev/full"},
    {.Name = "ScriptToAFullDisk", .Arguments = {"--sim", "run", "-"}, .Input = "open\nread\n",
     .ErrorLines = {kFullDisk}, .Status = 1, .OutputFile = "/dev/full"},
    {.Name = "WatchToAFullDisk", .Arguments = {"--sim", "watch", "1", "--duration", "0.05"}, .ErrorLines = {kFullDisk},
     .Status = 1, .OutputFile = "/dev/full"},
    // The help and the version are results too: a full disk is no quiet 0.
    {.Name = "HelpToAFullDisk", .Arguments = {"--help"}, .ErrorLines = {kFullDisk}, .Status = 1,
     .OnlyTheseErrors = true, .OutputFile = "/dev/full"},
    {.Name = "VersionToAFullDisk", .Arguments = {"--version"}, .ErrorLines = {kFullDisk}, .Status = 1,
     .OnlyTheseErrors = true, .OutputFile = "/dev/full"},
    {.Name = "CommandHelpToAFullDisk", .Arguments = {"read", "--help"}, .ErrorLines = {kFullDisk}, .Status = 1,
     .OnlyTheseErrors = true, .OutputFile = "/dev/full"},
    {.Name = "ReadIntoAClosedPipe", .Arguments = {"--sim", "read", "1"},
     .ErrorLines = {"vantrel: write error: Broken pipe"}, .Status = 1, .OutputReaderGone = true},
    {.Name = "ListIntoAClosedPipe", .Arguments = {"--sim", "--json", "list"},
     .ErrorLines = {"vantrel: write error: Broken pipe"}, .Status = 1, .OutputReaderGone = true},
    // A watch is ended that way (| head): quietly, as killed by SIGPIPE.
    {.Name = "WatchIntoAClosedPipe", .Arguments = {"--sim", "--quiet", "watch", "1"}, .ErrorLines = {}, .Status = 141,
     .OnlyTheseErrors = true, .OutputReaderGone = true},
    {.Name = "WriteOfABinaryWord", .Arguments = {"write", "1", "0b101"}, .Library = LibraryKind::Logging, .Out = "",
     .Logged = {"write 257 0 5 0"}},
    {.Name = "TracedWriteIsOpenOutputWrite", .Arguments = {"--trace", "--sim", "write", "1", "0xFF"}, .Out = "",
     .ErrorPatterns = {TRACED(R"(QAPIExtOpenCard\(92, 0\) = (\d+))"), TRACED(R"(QAPIExtSpecial\(\d+, 154, 7, 0\))"),
                       TRACED(R"(QAPIExtWriteDO32\(\d+, 0, 0x000000FF, 0\))"), TRACED(R"(QAPIExtCloseCard\(\d+\))")}},
    {.Name = "MaskedWriteReadsTheLatchBackAsOutput", .Arguments = {"write", "2", "0xFF", "--mask", "0x0F"},
     .Library = LibraryKind::Logging, .Out = "",
     .Logged = {"open 92 1 -> 258", "special 258 154 7 0", "read 258 0 0 -> 0", "write 258 0 15 0", "close 258"},
     .NotLogged = {"special 258 154 0 0"}},
    {.Name = "SetReadsTheLatchBackAsOutput", .Arguments = {"set", "1", "5=1", "0=1", "3=0"},
     .Library = LibraryKind::Logging, .Out = "",
     .Logged = {"open 92 0 -> 257", "special 257 154 7 0", "read 257 0 0 -> 0", "write 257 0 33 0", "close 257"},
     .NotLogged = {"special 257 154 0 0"}},
    {.Name = "SetInJson", .Arguments = {"--sim", "--json", "set", "3", "23=1"},
     .Out = "{\"card\":3,\"written\":\"0x800000\",\"value\":8388608}\n"},
    {.Name = "GetReadsTheInputs", .Arguments = {"get", "1", "0", "1", "31"}, .Library = LibraryKind::Logging,
     .Out = "0=0 1=0 31=0\n", .Logged = {"open 92 0 -> 257", "special 257 154 0 0", "read 257 0 0 -> 0"}},
    {.Name = "GetInJson", .Arguments = {"--sim", "--json", "get", "1", "4", "2"},
     .Out = "{\"card\":1,\"lines\":{\"4\":0,\"2\":0}}\n"},
    {.Name = "LineTestPassesWithThePlugOn", .Arguments = {"--sim", "linetest", "2"},
     .Out = "card 2: 24 lines, 52 patterns, passed\n"},
    // The simulated cards have 24 lines: the eight above them read 0 whatever is written.
    {.Name = "LineTestOfThirtyTwoLinesInJson", .Arguments = {"--sim", "--json", "linetest", "1", "--lines", "32"},
     .OutPattern = R"(^\{"card":1,"lines":32,"patterns":68,"passed":false,"failures":\[)"
                   R"(\{"line":24,"fault":"stuck at 0","text":"line 24 stuck at 0"\},.*\]\}\n$)",
     .ErrorLines = {"vantrel: card 1 failed the line test: 8 of 32 lines"}, .Status = 1},
    // Every fault class the simulated cards can fake, found and named.
    {.Name = "LineTestNamesEachFault", .Arguments = {"--quiet", "linetest", "2"},
     .Environment = {{"ZODA_SIM_CARDS", "2,6;2:5=0,2:7=1,2:3-4"}},
     .Out = "line 3 tied to line 4\nline 4 tied to line 3\nline 5 stuck at 0\nline 7 stuck at 1\n"
            "card 2: 24 lines, 52 patterns, 4 failed\n",
     .ErrorLines = {"vantrel: card 2 failed the line test: 4 of 24 lines"}, .Status = 1, .OnlyTheseErrors = true},
    {.Name = "LineTestWithAFaultFromTheOption", .Arguments = {"--sim=1;1:0=1", "--quiet", "linetest", "1"},
     .Out = "line 0 stuck at 1\ncard 1: 24 lines, 52 patterns, 1 failed\n", .Status = 1},
    {.Name = "LineTestOfAnotherCardPasses", .Arguments = {"--quiet", "linetest", "6"},
     .Environment = {{"ZODA_SIM_CARDS", "2,6;2:5=0"}}, .Out = "card 6: 24 lines, 52 patterns, passed\n"},
    {.Name = "LineTestOfACardThatDoesNotAnswer", .Arguments = {"--sim=2", "linetest", "1"}, .Out = "",
     .ErrorLines = {"vantrel: card 1 did not answer: card 1 is not plugged in"}, .Status = 1, .NotInErrors = {kMessage11}},
    {.Name = "SelfTestSaysWhatItIsNot", .Arguments = {"selftest", "--help"},
     .OutPattern = "exchanges nothing with the lines"},
    {.Name = "HelpTellsTheRules", .Arguments = {"--help"},
     .OutPattern = R"(simulated cards only with --sim or(.|\n)*Closing one card makes the others not ready for data)"},
};
INSTANTIATE_TEST_SUITE_P(TrustedResults, VantrelProcess, ::testing::ValuesIn(kTrustedResults),
                         [](const auto& info) { return std::string(info.param.Name); });

// Scripts come from a file, or from standard input with "-" or no name, and messages call the
// latter "stdin". A mask applies to both words: with 0x1234 on the card, expect 0xFF34 mask 0xFF
// compares 0x34 with 0x34 and holds, while expect 0x34 mask 0xF0F0 compares 0x0030 with 0x1030 and
// fails. The German text is split after its hex escapes because the letters b and f that follow
// would be read as more hex digits.
const CliCase kScripts[] = {
    {.Name = "WriteThenExpectHolds", .Arguments = {"--sim", "run", "{script}"}, .Script = kWriteAndExpect, .Out = ""},
    {.Name = "ExpectThatFailsNamesLineAndWords", .Arguments = {"--sim", "run", "{script}"},
     .Script = "open\ndirection output\nwrite 0x00AA55\nexpect 0x00AA56\nread\n", .Out = "",
     .ErrorLines = {"vantrel: {script}:4: expect 0x00AA56 failed: read 0x00AA55"}, .Status = 1},
    {.Name = "ExpectUnderAMask", .Arguments = {"--sim", "run"},
     .Input = "open # card 1\ndirection output\nwrite 0x1234\nexpect 0xFF34 mask 0xFF\nexpect 0x34 mask 0xF0F0\n",
     .Out = "", .ErrorLines = {"vantrel: stdin:5: expect 0x000034 mask 0x00F0F0 failed: read 0x001234"}, .Status = 1},
    {.Name = "ReadsInJson", .Arguments = {"--sim", "--json", "run", "-"},
     .Input = "card 5\nopen\ndirection output\nwrite 7\nread\n",
     .OutPattern = R"(\{"event":"step","script":"stdin","line":5,"action":"read","step":"read","card":5,)"
                   R"("result":"done","time":[0-9.e-]+,"word":"0x000007","value":7\}\n)"},
    {.Name = "AutoModeSweepsDownwards", .Arguments = {"--sim=2,6", "run", "-"},
     .Input = "mode auto\nopen\nread\nopen\nclose\n", .Out = "0x000000\n"},
    {.Name = "AutoModeOpenThatFindsNoFurtherCard", .Arguments = {"--sim=2,6", "run", "-"},
     .Input = "mode auto\nopen\nopen\nopen\n", .Out = "", .ErrorLines = {"vantrel: stdin:4: no further card answered"},
     .Status = 1},
    {.Name = "OpenOfACardThatDoesNotAnswerInGerman", .Arguments = {"--sim=2", "run", "-"},
     .Input = "language german\ncard 3\n\nopen\n", .Out = "",
     .ErrorLines = {ERROR_BOX "Die Vantrel Komponente hat den USB- Treiber oder die USB-",
                    ERROR_BOX "Karte nicht gefunden.  Bittte \xC3\xBC" "berpr\xC3\xBC" "fen Sie ihr Winodws-System.",
                    "vantrel: stdin:4: card 3 did not answer"},
     .Status = 1},
    {.Name = "TestRunsTheSelfTest", .Arguments = {"--sim", "run", "-"}, .Input = "card 2\nopen\ntest\nsleep 1\n",
     .Out = "", .ErrorLines = {kTestStarted2, kTestClosed}},
    {.Name = "ScriptCardsAreClosedAtItsEnd", .Arguments = {"run", "-"}, .Input = "card 2\nopen\ncard 1\nopen\n",
     .Library = LibraryKind::Logging, .Out = "", .Logged = {"open 92 1 -> 258", "open 92 0 -> 257"}},
    {.Name = "CloseClosesTheCurrentCardOnly", .Arguments = {"run", "-"},
     .Input = "card 2\nopen\ncard 1\nopen\nclose\n", .Library = LibraryKind::Logging, .Out = "",
     .Logged = {"open 92 1 -> 258", "open 92 0 -> 257", "close 257", "close 258"}},
};
INSTANTIATE_TEST_SUITE_P(Scripts, VantrelProcess, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.Name); });

// A card library that crashes in a call: the call is named, then the program dies of the same
// signal, as it would without the tool's handler.
#define CRASH_CASE(NAME, SIGNAL)                                                                         \
    {.Name = NAME, .Arguments = {"read", "1"}, .Library = LibraryKind::Crashing,                         \
     .Environment = {{"ZODA_TEST_QLIB_CRASH", #SIGNAL}}, .Out = "", .Status = 128 + SIGNAL,              \
     .ErrorPatterns = {R"(vantrel: crashed inside the driver call QAPIExtReadDI32\(7, -?\d+, -?\d+\))"}}
// The macro uses its argument in two ways: #SIGNAL passes the name as text, such as "SIGSEGV", to
// the library, while 128 + SIGNAL becomes a number, 139 for signal 11. The names must therefore be
// written out here and not passed through another macro, which would turn the text into a number.
const CliCase kCrashes[] = {
    CRASH_CASE("Segfault", SIGSEGV),   CRASH_CASE("BusError", SIGBUS), CRASH_CASE("DivisionByZero", SIGFPE),
    CRASH_CASE("IllegalInstruction", SIGILL), CRASH_CASE("Abort", SIGABRT),
};
#undef CRASH_CASE
INSTANTIATE_TEST_SUITE_P(CrashInsideADriverCall, VantrelProcess, ::testing::ValuesIn(kCrashes),
                         [](const auto& info) { return std::string(info.param.Name); });

// Rows come in pairs with accepted ones above: 4294967295 is written by
// WriteTakesTheLargestDecimalWord, while 4294967296 is refused here. Words that could be taken for
// either base, such as 00AA55 or 1e3, have to be refused with the spelling that would be accepted,
// not read as one or the other. Standard output must stay empty in each row, so that a script
// never takes an error for a result.
const CliCase kUsageErrors[] = {
    {.Name = "NoCommand", .Arguments = {"--sim"}, .Out = "",
     .ErrorLines = {"vantrel: a command is needed: list, read, write, direction, watch, selftest, linetest, set, get, "
                    "run or serve",
                    kHelpHint},
     .Status = 2, .OnlyTheseErrors = true},
    // The host of --remote is no command, even when it is spelt like one.
    {.Name = "RemoteHostIsNoCommand", .Arguments = {"--remote", "list"}, .Out = "",
     .ErrorLines = {"vantrel: a command is needed: list, read, write, direction, watch, selftest, linetest, set, get, "
                    "run or serve",
                    kHelpHint},
     .Status = 2, .OnlyTheseErrors = true},
    {.Name = "UnknownCommand", .Arguments = {"frob"}, .Out = "",
     .ErrorLines = {"vantrel: unexpected argument frob (the commands and options are in 'vantrel --help')"},
     .Status = 2},
    {.Name = "TwoCommands", .Arguments = {"--sim", "read", "1", "write", "1", "2"}, .Out = "",
     .ErrorLines = {"vantrel: unexpected argument write 1 2 (the commands and options are in 'vantrel --help')"},
     .Status = 2},
    {.Name = "UnknownOption", .Arguments = {"--sim", "read", "1", "--frob"}, .Out = "",
     .ErrorLines = {"vantrel: unknown option --frob"}, .Status = 2},
    {.Name = "OptionWithoutItsValue", .Arguments = {"--sim", "watch", "1", "--count"}, .Out = "",
     .ErrorLines = {"vantrel: --count needs a value"}, .Status = 2},
    {.Name = "OptionGivenTwice", .Arguments = {"--sim", "read", "1", "--direction", "input", "--direction", "output"},
     .Out = "", .ErrorLines = {"vantrel: --direction is given too many values"}, .Status = 2},
    {.Name = "CardZero", .Arguments = {"--sim", "read", "0"}, .Out = "",
     .ErrorLines = {"vantrel: CARD: \"0\" is not a card number (1 to 8)"}, .Status = 2},
    {.Name = "CardNine", .Arguments = {"--sim", "selftest", "9"}, .Out = "",
     .ErrorLines = {"vantrel: CARD: \"9\" is not a card number (1 to 8)"}, .Status = 2},
    {.Name = "CardMissing", .Arguments = {"--sim", "read"}, .Out = "", .ErrorLines = {"vantrel: CARD is needed"},
     .Status = 2},
    {.Name = "WordAbove32Bits", .Arguments = {"--sim", "write", "1", "0x100000000"}, .Out = "",
     .ErrorLines = {"vantrel: WORD: \"0x100000000\": too big (at most 0xFFFFFFFF)"}, .Status = 2},
    {.Name = "DecimalWordAbove32Bits", .Arguments = {"--sim", "write", "1", "4294967296"}, .Out = "",
     .ErrorLines = {"vantrel: WORD: \"4294967296\": too big (at most 4294967295)"}, .Status = 2},
    {.Name = "BareHexWord", .Arguments = {"--sim", "write", "1", "00AA55"}, .Out = "",
     .ErrorLines = {"vantrel: WORD: \"00AA55\": write 0x00AA55 for hex"}, .Status = 2},
    {.Name = "ScientificLookingWord", .Arguments = {"--sim", "write", "1", "1e3"}, .Out = "",
     .ErrorLines = {"vantrel: WORD: \"1e3\": write 0x1e3 for hex"}, .Status = 2},
    {.Name = "BareHexMask", .Arguments = {"--sim", "write", "1", "5", "--mask", "ff"}, .Out = "",
     .ErrorLines = {"vantrel: --mask: \"ff\": write 0xff for hex"}, .Status = 2},
    {.Name = "WordWithAStrayLetter", .Arguments = {"--sim", "write", "1", "1O"}, .Out = "", .Status = 2},
    {.Name = "WordPrefixWithoutDigits", .Arguments = {"--sim", "write", "1", "0x"}, .Out = "", .Status = 2},
    {.Name = "NegativeWord", .Arguments = {"--sim", "write", "1", "-1"}, .Out = "", .Status = 2},
    {.Name = "BadDirection", .Arguments = {"--sim", "direction", "1", "up"}, .Out = "",
     .ErrorLines = {"vantrel: DIRECTION: \"up\" is not input or output"}, .Status = 2},
    {.Name = "IntervalZero", .Arguments = {"--sim", "watch", "1", "--interval", "0"}, .Out = "",
     .ErrorLines = {"vantrel: --interval: \"0\" is too small (at least 1)"}, .Status = 2},
    {.Name = "IntervalTooBig", .Arguments = {"--sim", "watch", "1", "--interval", "99999999999999999999"}, .Out = "",
     .ErrorLines = {"vantrel: --interval: \"99999999999999999999\" is too big (at most 3600000)"}, .Status = 2},
    {.Name = "DurationTooBig", .Arguments = {"--sim", "watch", "1", "--duration", "99999999999"}, .Out = "",
     .ErrorLines = {"vantrel: --duration: \"99999999999\" is too big (at most 31536000)"}, .Status = 2},
    {.Name = "BadEdge", .Arguments = {"--sim", "watch", "1", "--edge", "up"}, .Out = "",
     .ErrorLines = {"vantrel: --edge: \"up\" is not rising, falling or both"}, .Status = 2},
    {.Name = "BadWatchLines", .Arguments = {"--sim", "watch", "1", "--lines", "3-40"}, .Out = "",
     .ErrorLines = {"vantrel: --lines: \"3-40\": lines are 0 to 31"}, .Status = 2},
    {.Name = "BadLineTestWidth", .Arguments = {"--sim", "linetest", "1", "--lines", "16"}, .Out = "",
     .ErrorLines = {"vantrel: --lines: \"16\" is not 24 or 32"}, .Status = 2},
    {.Name = "SetWithoutLevel", .Arguments = {"--sim", "set", "1", "5"}, .Out = "",
     .ErrorLines = {"vantrel: LEVELS: \"5\": write LINE=0 or LINE=1 (5=1)"}, .Status = 2},
    {.Name = "SetLineAbove31", .Arguments = {"--sim", "set", "1", "32=1"}, .Out = "",
     .ErrorLines = {"vantrel: LEVELS: \"32=1\": lines are 0 to 31"}, .Status = 2},
    {.Name = "SetLineTwice", .Arguments = {"set", "1", "5=1", "5=0"}, .Library = LibraryKind::Logging, .Out = "",
     .ErrorLines = {"vantrel: LEVELS: line 5 is named twice"}, .Status = 2, .NoDriverCall = true},
    {.Name = "GetLineAbove31", .Arguments = {"--sim", "get", "1", "32"}, .Out = "",
     .ErrorLines = {"vantrel: LINES: \"32\": lines are 0 to 31"}, .Status = 2},
    {.Name = "BadSimulatedCardsInTheEnvironment", .Arguments = {"list"}, .Environment = {{"ZODA_SIM_CARDS", "bogus"}},
     .Out = "", .Status = 2, .ErrorPatterns = {R"(vantrel: ZODA_SIM_CARDS="bogus" is not understood \([^;]*\))"}},
    {.Name = "CountNotANumber", .Arguments = {"--sim", "watch", "1", "--count", "x"}, .Out = "", .Status = 2},
    {.Name = "NegativeDuration", .Arguments = {"--sim", "watch", "1", "--duration", "-1"}, .Out = "", .Status = 2},
    {.Name = "BadSimulatedCards", .Arguments = {"--sim=9", "list"}, .Out = "",
     .ErrorLines = {"vantrel: --sim: \"9\" is not a list of simulated cards (card numbers 1 to 8 such as 2,6, or all, "
                    "or none)"},
     .Status = 2},
    {.Name = "ScriptFileMissing", .Arguments = {"--sim", "run", "/nonexistent/script"}, .Out = "",
     .ErrorLines = {"vantrel: cannot read the script /nonexistent/script: No such file or directory"}, .Status = 2},
    {.Name = "ScriptUnknownAction", .Arguments = {"--sim", "run", "{script}"}, .Script = "open\n# fine\nopne\n",
     .Out = "", .ErrorLines = {"vantrel: {script}:3: unknown action \"opne\" (expected card, mode, language, open, "
                               "close, direction, read, write, test, expect, sleep, linetest, set, get or wait)"},
     .Status = 2},
    {.Name = "ScriptBadWord", .Arguments = {"--sim", "run"}, .Input = "open\nwrite 0xG\n", .Out = "",
     .ErrorLines = {"vantrel: stdin:2: write \"0xG\": not a word (a word is 0x and hex digits (0x00AA55), 0b and "
                    "binary digits (0b1010), or decimal digits (43605), at most 32 bits; hex needs its 0x)"},
     .Status = 2},
    {.Name = "ScriptBadCard", .Arguments = {"--sim", "run"}, .Input = "card 9\n", .Out = "",
     .ErrorLines = {"vantrel: stdin:1: card \"9\": card numbers are 1 to 8"}, .Status = 2},
    {.Name = "ScriptMissingArgument", .Arguments = {"--sim", "run"}, .Input = "direction\n", .Out = "",
     .ErrorLines = {"vantrel: stdin:1: direction needs input|output"}, .Status = 2},
    {.Name = "ScriptExtraWord", .Arguments = {"--sim", "run"}, .Input = "open 3\n", .Out = "",
     .ErrorLines = {"vantrel: stdin:1: open: unexpected \"3\""}, .Status = 2},
    {.Name = "ScriptBadMask", .Arguments = {"--sim", "run"}, .Input = "expect 1 with 2\n", .Out = "",
     .ErrorLines = {"vantrel: stdin:1: expect: \"with\" where mask MASK may follow"}, .Status = 2},
    {.Name = "ScriptBadSleep", .Arguments = {"--sim", "run"}, .Input = "sleep 1.5\n", .Out = "",
     .ErrorLines = {"vantrel: stdin:1: sleep \"1.5\": milliseconds are decimal digits, at most 32 bits"}, .Status = 2},
    {.Name = "ScriptErrorRunsNothing", .Arguments = {"run", "-"}, .Input = "open\nwrite 1\nmode manual\n",
     .Library = LibraryKind::Logging, .Out = "", .ErrorLines = {"vantrel: stdin:3: mode \"manual\": expected user|auto"},
     .Status = 2, .NoDriverCall = true},
};
INSTANTIATE_TEST_SUITE_P(UsageErrors, VantrelProcess, ::testing::ValuesIn(kUsageErrors),
                         [](const auto& info) { return std::string(info.param.Name); });

// A signal while a card is open: the program ends as documented and closes the card.
struct SignalCase {
    const char* Name = {};
    std::vector<std::string> Arguments = {};
    std::string Input = {};
    // The logging library is the default because its log is what shows that the card was closed.
    // Rows without a library show the same through --trace and ErrorPatterns.
    LibraryKind Library = LibraryKind::Logging;
    int Signal = SIGTERM;
    // Sent once standard error or the logging library's log holds this line.
    std::string ReadyError = {};
    // Used only when ReadyError is empty. It has to equal a whole line of the log, whereas
    // ReadyError may be any part of standard error.
    std::string ReadyLogged = {};
    // For a watch a signal is the normal way to end, so its rows expect 0. A self test, script or
    // stuck call that is cut off ends with 128 plus the signal's number: 129 for SIGHUP, 130 for
    // SIGINT, 131 for SIGQUIT and 143 for SIGTERM.
    int Status = 0;
    std::vector<std::string> Logged = {};
    // Lines that must not appear anywhere (on standard error or in the log): work the signal cut off.
    std::vector<std::string> CutOff = {};
    // Patterns that whole lines of standard error must match, in this order.
    std::vector<std::string> ErrorPatterns = {};
    // Rows use 2 where a driver call never returns: the first signal asks for an orderly end,
    // which has to wait for that call, and the second ends the program at once.
    int SignalCount = 1;  // sent this many times
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.Name; }

class VantrelSignal : public ::testing::TestWithParam<SignalCase> {};

// Starts the program, waits until the row's ready line shows that it has reached the wanted point,
// sends the signal and then checks how it ended. Waiting for a line instead of a fixed time keeps
// the test independent of how fast the machine is.
TEST_P(VantrelSignal, ClosesTheCard) {
    const SignalCase& c = GetParam();
    const std::string log = TestFile(std::string(c.Name) + ".log");
    // Matters more here than elsewhere: an old log would already hold the ready line, and the
    // signal would be sent before the program has opened its card.
    std::remove(log.c_str());
    ProcessRun run = BaseRun(c.Library, log);
    run.Arguments = c.Arguments;
    run.Input = c.Input;
    run.Signal = c.Signal;
    run.SignalCount = c.SignalCount;
    // Asked repeatedly while the program runs, with what standard error holds so far. It captures
    // by reference, which works because the log's name and the row outlive the call of RunProcess
    // below.
    run.SignalWhen = [&](const std::string& errors) {
        if (!c.ReadyError.empty()) return errors.find(c.ReadyError) != std::string::npos;
        // Read afresh each time, since the library adds to the log while the program runs.
        const std::vector<std::string> logged = FileLines(log);
        return std::find(logged.begin(), logged.end(), c.ReadyLogged) != logged.end();
    };

    const ProcessResult result = RunProcess(VANTREL_EXE, run);

    ASSERT_FALSE(result.TimedOut) << result.Errors;
    // Without this a program that ended by itself before the ready line came could still pass with
    // the right status.
    EXPECT_TRUE(result.Signalled);
    EXPECT_EQ(result.Status, c.Status) << result.Errors;
    const std::vector<std::string> logged = FileLines(log);
    std::string missing;
    EXPECT_TRUE(InOrder(logged, c.Logged, missing)) << "missing \"" << missing << "\" in the log";
    // Has nothing to count for rows on simulated cards, as no library writes a log there; their
    // ErrorPatterns look for the traced close instead.
    ExpectEveryHandleClosedOnce(logged);
    EXPECT_TRUE(MatchInOrder(Lines(result.Errors), c.ErrorPatterns, missing)) << "no line matches \"" << missing
                                                                              << "\" in\n"
                                                                              << result.Errors;
    // Looks in both places because the work cut off differs: the self test's closing message would
    // be on standard error, a script's later write in the log.
    for (const std::string& line : c.CutOff) {
        EXPECT_EQ(result.Errors.find(line), std::string::npos) << line;
        EXPECT_EQ(std::find(logged.begin(), logged.end(), line), logged.end()) << line;
    }
}

// Ready lines are picked so that the signal arrives in the middle of the work. "read 257 0 0 -> 1"
// is a later read than the one that gave 0, so the watch is already polling; "special 258 154 0 0"
// belongs to the open just before the script's sleep. That sleep of 60000 ms is far longer than
// the test needs, so a program that ended in time with 143 or 129 must have cut it short.
// StuckOpenIsNamedAfterFiveSeconds waits for the five-second notice before its first signal.
const SignalCase kSignals[] = {
    {.Name = "SigtermEndsWatchNormally", .Arguments = {"watch", "1", "--interval", "1"},
     .ReadyLogged = "read 257 0 0 -> 1", .Status = 0, .Logged = {"open 92 0 -> 257", "close 257"}},
    {.Name = "SigintEndsWatchNormally", .Arguments = {"watch", "2"}, .Signal = SIGINT,
     .ReadyLogged = "read 258 0 0 -> 0", .Status = 0, .Logged = {"open 92 1 -> 258", "close 258"}},
    {.Name = "SigtermCutsTheSelfTestShort", .Arguments = {"selftest", "1"},
     .ReadyError = "Selftest of your USB card: 1 are started", .Status = 143, .Logged = {"close 257"},
     .CutOff = {TEST_BOX "Self test was closed at these moment."}},
    {.Name = "SigintCutsAScriptsSelfTestShort", .Arguments = {"run", "-"}, .Input = "open\ntest\nwrite 1\n",
     .Signal = SIGINT, .ReadyError = "Selftest of your USB card: 1 are started", .Status = 130,
     .Logged = {"close 257"}, .CutOff = {"write 257 0 1 0"}},
    {.Name = "SigtermCutsAScriptsSleepShort", .Arguments = {"run", "-"},
     .Input = "card 2\nopen\nsleep 60000\nwrite 1\n", .ReadyLogged = "special 258 154 0 0", .Status = 143,
     .Logged = {"close 258"}, .CutOff = {"write 258 0 1 0"}},
    {.Name = "SigtermEndsAWatchOfSimulatedCards", .Arguments = {"--sim", "--trace", "watch", "4"},
     .Library = LibraryKind::None, .ReadyError = "QAPIExtReadDI32", .Status = 0,
     .ErrorPatterns = {TRACED(R"(QAPIExtOpenCard\(92, 3\) = (\d+))"), TRACED(R"(QAPIExtReadDI32\(\d+, 0, 0\) = 0x0+)"),
                       TRACED(R"(QAPIExtCloseCard\(\d+\))")}},
    {.Name = "SighupEndsWatchNormally", .Arguments = {"watch", "1", "--interval", "1"}, .Signal = SIGHUP,
     .ReadyLogged = "read 257 0 0 -> 1", .Status = 0, .Logged = {"open 92 0 -> 257", "close 257"}},
    {.Name = "SigquitEndsWatchNormally", .Arguments = {"watch", "2"}, .Signal = SIGQUIT,
     .ReadyLogged = "read 258 0 0 -> 0", .Status = 0, .Logged = {"open 92 1 -> 258", "close 258"}},
    {.Name = "SighupCutsTheSelfTestShort", .Arguments = {"selftest", "1"}, .Signal = SIGHUP,
     .ReadyError = "Selftest of your USB card: 1 are started", .Status = 129, .Logged = {"close 257"},
     .CutOff = {TEST_BOX "Self test was closed at these moment."}},
    {.Name = "SigquitCutsTheSelfTestShort", .Arguments = {"selftest", "2"}, .Signal = SIGQUIT,
     .ReadyError = "Selftest of your USB card: 2 are started", .Status = 131, .Logged = {"close 258"}},
    {.Name = "SighupCutsAScriptsSleepShort", .Arguments = {"run", "-"}, .Input = "card 2\nopen\nsleep 60000\nwrite 1\n",
     .Signal = SIGHUP, .ReadyLogged = "special 258 154 0 0", .Status = 129, .Logged = {"close 258"},
     .CutOff = {"write 258 0 1 0"}},
    {.Name = "SigquitCutsAScriptsSelfTestShort", .Arguments = {"run", "-"}, .Input = "open\ntest\nwrite 1\n",
     .Signal = SIGQUIT, .ReadyError = "Selftest of your USB card: 1 are started", .Status = 131,
     .Logged = {"close 257"}, .CutOff = {"write 257 0 1 0"}},
    // A driver call that never returns: the first signal cannot close anything, the second
    // ends the tool, naming the call.
    {.Name = "SecondSigintEndsAStuckOpen", .Arguments = {"read", "1"}, .Library = LibraryKind::Hanging,
     .Signal = SIGINT, .ReadyLogged = "open begun", .Status = 130,
     .ErrorPatterns = {R"(vantrel: a second signal \(SIGINT\) ended the program while the driver call )"
                       R"(QAPIExtOpenCard\(92, 0\) had not returned; the cards it held may still be open)"},
     .SignalCount = 2},
    // The service is hosted by the tool, and so stuck the same way when a card's open hangs
    // while it starts.
    {.Name = "SecondSigtermEndsServeInsideAStuckOpen", .Arguments = {"serve", "--listen", "127.0.0.1:0"},
     .Library = LibraryKind::Hanging, .ReadyLogged = "open begun", .Status = 143,
     .ErrorPatterns = {R"(vantrel: a second signal \(SIGTERM\) ended the program while the driver call )"
                       R"(QAPIExtOpenCard\(92, 0\) had not returned; the cards it held may still be open)"},
     .SignalCount = 2},
    {.Name = "StuckOpenIsNamedAfterFiveSeconds", .Arguments = {"watch", "1"}, .Library = LibraryKind::Hanging,
     .ReadyError = "has not returned after 5 s", .Status = 143,
     .ErrorPatterns = {R"(vantrel: the driver call QAPIExtOpenCard\(92, 0\) has not returned after 5 s; .*)",
                       R"(vantrel: waiting for the driver call QAPIExtOpenCard\(92, 0\) to return before the )"
                       R"(cards are closed; a second signal ends the program at once)",
                       R"(vantrel: a second signal \(SIGTERM\) ended the program while the driver call )"
                       R"(QAPIExtOpenCard\(92, 0\) had not returned.*)"},
     .SignalCount = 2},
    {.Name = "SigtermCutsASimulatedSelfTestShort", .Arguments = {"--sim", "--trace", "selftest", "5"},
     .Library = LibraryKind::None, .ReadyError = "Selftest of your USB card: 5 are started", .Status = 143,
     .CutOff = {TEST_BOX "Self test was closed at these moment."},
     .ErrorPatterns = {TRACED(R"(QAPIExtOpenCard\(92, 4\) = (\d+))"), TRACED(R"(QAPIExtCloseCard\(\d+\))")}},
};
// SIGQUIT ends serve as the other signals do, every card it holds closed first, and its status
// says it was a quit: 128 + 3.
// Sends one Modbus TCP request (FC4, input register 0 of unit 1) to 127.0.0.1:`port` on a
// connection left open, so the server stays inside the call the request makes.
void SendReadRequest(int port) {
    // SOCK_CLOEXEC keeps the connection out of processes the tests start later. The ASSERT macros
    // leave only this function when they fail, so the calling test goes on and has to notice by
    // other means that no read was begun.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go into the structure in network byte order; without the conversion a
    // little-endian machine would connect to another port.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const unsigned char request[] = {0, 1, 0, 0, 0, 6, 1, 4, 0, 0, 0, 1};
    // With MSG_NOSIGNAL a server that has already closed the connection makes send fail, and so
    // this check, instead of killing the whole test program with SIGPIPE.
    ASSERT_EQ(send(fd, request, sizeof request, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof request));
}

// A driver call that hangs while the service answers a client is named by the first signal and
// by the second, as in the other commands.
TEST(VantrelServe, AHangingCallIsNamedByTheSignals) {
    const std::string log = TestFile("serve_hang.log");
    const std::string flag = TestFile("serve_hang.flag");
    std::remove(log.c_str());
    // A flag file left from an earlier run would already be there at the start, and the library
    // could then hang in the open instead of in the read this test is about.
    std::remove(flag.c_str());
    ProcessRun run = BaseRun(LibraryKind::Hanging, log);
    run.Environment["ZODA_TEST_QLIB_HANG_WHEN"] = flag;
    // Port 0 lets the system choose a free port, so test runs side by side do not collide. The
    // test learns the real one from the line that says what is being served.
    run.Arguments = {"serve", "--listen", "127.0.0.1:0", "--cards", "1"};
    run.Signal = SIGTERM;
    run.SignalCount = 2;
    // Both variables live outside the callback because it is called many times: they remember
    // between calls that the request was sent and when the read was first seen.
    bool requested = false;
    std::optional<std::chrono::steady_clock::time_point> read_begun;
    run.SignalWhen = [&](const std::string& errors) {
        std::smatch port;
        // `errors` holds all output so far, so the serving line would match again on each later
        // call. The flag keeps it to one request.
        if (!requested && std::regex_search(errors, port, std::regex(R"(serving cards 1 on 127\.0\.0\.1:(\d+))"))) {
            requested = true;
            // Creates the empty file and closes it within the statement. It must come before the
            // request: the opens of the start have gone through by now, and the read the request
            // causes has to find the flag to hang.
            std::ofstream{flag};
            SendReadRequest(std::stoi(port[1]));
        }
        const std::vector<std::string> logged = FileLines(log);
        if (!read_begun && std::find(logged.begin(), logged.end(), "read begun") != logged.end()) {
            // Keeps the moment the line was first seen; setting it on each call would start the
            // 400 ms again and the signal would never be sent.
            read_begun = std::chrono::steady_clock::now();
        }
        // Long enough inside the call for the first signal to say that it waits for it.
        return read_begun && std::chrono::steady_clock::now() - *read_begun > std::chrono::milliseconds(400);
    };

    const ProcessResult result = RunProcess(VANTREL_EXE, run);
    std::remove(flag.c_str());

    ASSERT_FALSE(result.TimedOut) << result.Errors;
    EXPECT_TRUE(result.Signalled);
    // 128 + 15, as SIGTERM was sent; the program still ends with the signal's status although the
    // call never returned.
    EXPECT_EQ(result.Status, 143) << result.Errors;
    std::string missing;
    // The two lines must come in this order, one for each signal, and both name the read on handle
    // 257 and not the open, which had returned long before.
    EXPECT_TRUE(MatchInOrder(Lines(result.Errors),
                             {R"(vantrel: waiting for the driver call QAPIExtReadDI32\(257, 0, 0\) to return .*)",
                              R"(vantrel: a second signal \(SIGTERM\) ended the program while the driver call )"
                              R"(QAPIExtReadDI32\(257, 0, 0\) had not returned.*)"},
                             missing))
        << missing << " in\n" << result.Errors;
}

// No --cards is given, so the service takes the cards that answer, which are 1 and 2 with the
// logging library. One signal is enough here, since no driver call is stuck.
TEST(VantrelServe, SigquitClosesEveryCardAndEndsWith131) {
    const std::string log = TestFile("serve_sigquit.log");
    std::remove(log.c_str());
    ProcessRun run = BaseRun(LibraryKind::Logging, log);
    run.Arguments = {"serve", "--listen", "127.0.0.1:0"};
    run.Signal = SIGQUIT;
    // The serving line comes after the cards are open, so the signal cannot arrive while there is
    // still nothing to close.
    run.SignalWhen = [](const std::string& errors) { return errors.find("vantrel: serving cards") != std::string::npos; };

    const ProcessResult result = RunProcess(VANTREL_EXE, run);

    ASSERT_FALSE(result.TimedOut) << result.Errors;
    EXPECT_TRUE(result.Signalled);
    EXPECT_EQ(result.Status, 131) << result.Errors;
    std::string missing;
    EXPECT_TRUE(MatchInOrder(Lines(result.Errors), {"vantrel: cards 1,2 open", "vantrel: Quit: every card closed"},
                             missing))
        << missing << " in\n" << result.Errors;
    // One SIGQUIT must count as one signal; taken for two, it would end the program before the
    // cards are closed.
    EXPECT_EQ(result.Errors.find("second signal"), std::string::npos) << result.Errors;
    // The logging library answers cards 1 and 2: the handle each last open gave is closed after it.
    const std::vector<std::string> logged = FileLines(log);
    // ExpectEveryHandleClosedOnce does not fit here, because a service may open a card more than
    // once and get the same handle again. Only the last open of each handle is looked at, which
    // allows for earlier pairs of open and close.
    for (const std::string handle : {"257", "258"}) {
        // Searches from the end of the log, so the first match is the latest open. The rfind with
        // position 0 asks whether the line starts with the given text.
        const auto open = std::find_if(logged.rbegin(), logged.rend(), [&](const std::string& line) {
            return line.rfind("open 92 ", 0) == 0 && line.ends_with("-> " + handle);
        });
        ASSERT_NE(open, logged.rend()) << "card of handle " << handle << " never opened";
        // In reverse order the range from rbegin to `open` holds the lines after that open. find
        // returns its end, which is `open` itself, when no close is among them.
        EXPECT_NE(std::find(logged.rbegin(), open, "close " + handle), open) << "handle " << handle << " not closed";
    }
}

// Unlike WatchIntoAClosedPipe, the reader leaves after the watch has begun and the card comes from
// the logging library, so the log can show that the card was closed on the way out. The library's
// inputs change at each poll, so with an interval of 1 ms the watch soon writes into the closed
// pipe.
TEST(VantrelOutput, WatchEndsAndClosesTheCardWhenItsOutputIsClosed) {
    const std::string log = TestFile("closed_output.log");
    std::remove(log.c_str());
    ProcessRun run = BaseRun(LibraryKind::Logging, log);
    run.Arguments = {"watch", "1", "--interval", "1"};
    run.CloseOutputAfterFirstLine = true;

    const ProcessResult result = RunProcess(VANTREL_EXE, run);

    ASSERT_FALSE(result.TimedOut) << result.Errors;
    // 141 is what a shell sees for a program killed by SIGPIPE, so the end looks like that of
    // other tools in a pipeline.
    EXPECT_EQ(result.Status, 128 + SIGPIPE) << result.Errors;
    EXPECT_EQ(result.Errors.find("write error"), std::string::npos) << "a reader that went away is a quiet end";
    const std::vector<std::string> logged = FileLines(log);
    std::string missing;
    // The status alone would also fit a program that died at once with its card still open; the
    // close in the log rules that out.
    EXPECT_TRUE(InOrder(logged, {"open 92 0 -> 257", "close 257"}, missing)) << missing;
    ExpectEveryHandleClosedOnce(logged);
}

// A watch of the logging library's card 1 (its inputs count up) that records to `file`.
ProcessResult RecordedWatch(const std::string& file, std::vector<std::string> options) {
    // Callers look at the output and the recording, not at this log, so it is neither deleted
    // first nor given a name for each test.
    const std::string log = TestFile("recording.log");
    ProcessRun run = BaseRun(LibraryKind::Logging, log);
    // Five changes and the start line make six printed lines, the number the VCD tests check for.
    // No option names the recording's format, so the ending of `file` is all that tells .vcd from
    // .csv.
    run.Arguments = {"--quiet", "watch", "1", "--interval", "1", "--count", "5", "--output", file};
    // A caller's options follow the shared ones and apply to the watch, since they stand after its
    // name.
    run.Arguments.insert(run.Arguments.end(), options.begin(), options.end());
    return RunProcess(VANTREL_EXE, run);
}

// One printed line in numbers, so that it can be compared with what another program read from the
// recording.
struct WatchLine {
    // Time since the start of the watch in whole microseconds, the resolution in which the watch
    // prints.
    long long Micros;
    unsigned long Word;
};

// The time and word of each line the watch printed, its start line first.
std::vector<WatchLine> WatchLines(const std::string& out) {
    std::vector<WatchLine> lines;
    // Needs exactly six decimals, so that the digits after the point are microseconds as they
    // stand. Lines of another form, such as JSON or absolute times, are passed over.
    const std::regex line(R"((\d+)\.(\d{6}) 0x([0-9A-F]+) .*)");
    for (const std::string& text : Lines(out)) {
        std::smatch match;
        // Seconds and fraction are joined as integers, which avoids the rounding of a floating
        // point number: 1.000250 becomes 1 * 1000000 + 250 = 1000250.
        if (std::regex_match(text, match, line))
            lines.push_back({std::stoll(match[1]) * 1'000'000 + std::stoll(match[2]), std::stoul(match[3], nullptr, 16)});
    }
    return lines;
}

// sigrok-cli, a waveform tool of the field, reads the VCD recording back as the same changes
// at the same times.
// A watch whose polls take longer than its interval (a slow library) says so once, and once
// again when they keep to it again; polls that keep to it say nothing.
struct SlowWatchCase {
    // One speed of the slow library and the notices the watch must give, in order: "behind" for
    // falling behind and "keeps up" for keeping the interval again.
    const char* Name;
    const char* SlowReads;  // how many reads are slow; nullptr: all
    std::vector<std::string> Said;
};
void PrintTo(const SlowWatchCase& c, std::ostream* out) { *out << c.Name; }

class VantrelSlowWatch : public ::testing::TestWithParam<SlowWatchCase> {};

// The measured times vary from run to run and are left open as \d+; only the interval of 100 ms,
// which the test sets, is fixed. It must match the --interval given below.
const char kFallsBehind[] = R"(vantrel: watch of card 1 falls behind its interval of 100 ms: a poll took \d+ ms )"
                            R"(\(a slow card library\), so the inputs are sampled about every \d+ ms)";
// Holds no measured time, so it is compared as plain text.
const char kKeepsUp[] = "vantrel: watch of card 1 keeps its interval of 100 ms again";

TEST_P(VantrelSlowWatch, SaysWhenItFallsBehindItsInterval) {
    const SlowWatchCase& c = GetParam();
    ProcessRun run = BaseRun(LibraryKind::Slow, TestFile("slow_watch.log"));
    // nullptr leaves the delay unset, so no read is slow. "all" sets the delay without a limit, so
    // each read is slow. A number limits the delay to that many first reads.
    if (c.SlowReads != nullptr) {
        // Three times the interval, so that a slow poll is clearly late even on a busy machine.
        run.Environment["ZODA_TEST_QLIB_READ_MS"] = "300";
        if (std::string(c.SlowReads) != "all") run.Environment["ZODA_TEST_QLIB_SLOW_READS"] = c.SlowReads;
    }
    // Two seconds leave room for both notices: three slow reads take about 0.9 s, and the
    // remaining second or so holds several polls that keep to the interval. --quiet removes the
    // line about the loaded library, which the count of lines at the end would otherwise include.
    run.Arguments = {"--quiet", "watch", "1", "--interval", "100", "--duration", "2"};

    const ProcessResult result = RunProcess(VANTREL_EXE, run);

    ASSERT_FALSE(result.TimedOut) << result.Errors;
    EXPECT_EQ(result.Status, 0) << result.Errors;
    // Each notice is reduced to a short word, so that one comparison checks which were given, how
    // often and in which order.
    std::vector<std::string> said;
    for (const std::string& line : Lines(result.Errors)) {
        if (std::regex_match(line, std::regex(kFallsBehind))) said.push_back("behind");
        if (line == kKeepsUp) said.push_back("keeps up");
    }
    EXPECT_EQ(said, c.Said) << result.Errors;
    // Lines that fit neither notice are not in `said`; comparing the number of lines makes them
    // fail the test too.
    EXPECT_EQ(Lines(result.Errors).size(), c.Said.size()) << "nothing else said:\n" << result.Errors;
}

// The first row uses the same library without a delay, so speed is all that differs between the
// rows. The second shows that a lasting delay is named once and not at each poll.
INSTANTIATE_TEST_SUITE_P(
    Watch, VantrelSlowWatch,
    ::testing::Values(SlowWatchCase{"FastLibrarySaysNothing", nullptr, {}},
                      SlowWatchCase{"SlowLibraryIsSaidOnce", "all", {"behind"}},
                      // The start's read and two polls are slow, the rest fast.
                      SlowWatchCase{"LibraryThatGetsFastIsSaidOnChange", "3", {"behind", "keeps up"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Records a watch, has sigrok-cli read the file back twice, once for its description and once as
// samples, and compares the result with what the watch itself printed.
TEST(VantrelRecording, VcdReadsBackInSigrok) {
    if (std::string(SIGROK_CLI).empty()) GTEST_SKIP() << "sigrok-cli is not installed";
    const std::string file = TestFile("watch.vcd");
    // Limits the recording to four lines, which the channel count, the pattern for the rows and
    // the mask 0xF below all depend on.
    const ProcessResult watch = RecordedWatch(file, {"--lines", "0-3"});
    ASSERT_EQ(watch.Status, 0) << watch.Errors;
    const std::vector<WatchLine> printed = WatchLines(watch.Out);
    // The start line and five changes. An ASSERT, because the loop below walks the two lists side
    // by side.
    ASSERT_EQ(printed.size(), 6u) << watch.Out;

    ProcessRun show;
    show.Arguments = {"-I", "vcd", "-i", file, "--show"};
    const ProcessResult shown = RunProcess(SIGROK_CLI, show);
    ASSERT_EQ(shown.Status, 0) << shown.Errors;
    // At 1000000 samples a second one sample is one microsecond, so the number of a sample is also
    // its time. The comparison of times further down rests on this.
    EXPECT_NE(shown.Out.find("Samplerate: 1000000"), std::string::npos) << shown.Out;
    EXPECT_NE(shown.Out.find("Channels: 4"), std::string::npos) << shown.Out;
    EXPECT_NE(shown.Out.find("- line3: logic"), std::string::npos) << shown.Out;

    ProcessRun dump;
    dump.Arguments = {"-I", "vcd", "-i", file, "-O", "csv"};
    const ProcessResult dumped = RunProcess(SIGROK_CLI, dump);
    ASSERT_EQ(dumped.Status, 0) << dumped.Errors;
    // One sample a microsecond, "line0,line1,line2,line3" each: where the value changes is a
    // change of the recording.
    std::vector<std::pair<std::size_t, unsigned long>> changes;
    std::size_t sample = 0;
    const std::regex row(R"(([01]),([01]),([01]),([01]))");
    for (const std::string& text : Lines(dumped.Out)) {
        std::smatch match;
        // Headers and comments of the CSV are skipped without counting; counting them would shift
        // the time of each change.
        if (!std::regex_match(text, match, row)) continue;
        unsigned long value = 0;
        // Group 0 is the whole match, so line n stands in group n + 1 and sets bit n. The row
        // 0,1,0,0 gives 2.
        for (int line = 0; line < 4; ++line) value |= static_cast<unsigned long>(match[line + 1] == "1") << line;
        // The first row is kept whatever its value and stands for the start line. After that a row
        // counts only when its value differs from the last one kept.
        if (changes.empty() || changes.back().second != value) changes.emplace_back(sample, value);
        ++sample;
    }
    // The dump has a row for each microsecond, so the message shows only its first 2000
    // characters.
    ASSERT_EQ(changes.size(), printed.size()) << dumped.Out.substr(0, 2000);
    for (std::size_t i = 0; i < printed.size(); ++i) {
        // The watch prints the word of all the card's lines, while the recording holds four, so
        // the others are masked off before the two are compared.
        EXPECT_EQ(changes[i].second, printed[i].Word & 0xF) << "change " << i;
        // A change that would share its microsecond with the one before it (the start line at 0
        // among them) is recorded one microsecond later; every other one at its printed time.
        const long long recorded = static_cast<long long>(changes[i].first);
        EXPECT_TRUE(recorded == printed[i].Micros || recorded == printed[i].Micros + 1)
            << "change " << i << ": recorded at " << recorded << " us, printed at " << printed[i].Micros << " us";
    }
}

// The value changes of a VCD text: the time of each and the word its first four one-bit
// signals line0..line3 make then (those named otherwise are left out).
std::vector<std::pair<long long, unsigned long>> VcdChanges(const std::string& vcd) {
    // Maps a signal's short VCD identifier to its line number. Value changes name only the
    // identifier, so the declarations have to be read first, which the format's header guarantees.
    std::map<std::string, int> line_of_id;
    std::vector<std::pair<long long, unsigned long>> changes;
    // Carried from change to change, because a VCD lists only the signals that changed; the others
    // keep the bit they had.
    unsigned long word = 0;
    // Stands for values given before the first time mark, so that they cannot be mistaken for
    // changes at time 0.
    long long time = -1;
    const std::regex var(R"(\$var\s+\w+\s+1\s+(\S+)\s+line([0-3])\s.*)");
    // The digit is the new level and the rest the identifier, so "1!" sets the signal named !.
    // Values of wider signals start with a b and do not match.
    const std::regex value(R"(([01])(\S+))");
    for (const std::string& text : Lines(vcd)) {
        std::smatch match;
        if (std::regex_match(text, match, var)) {
            line_of_id[match[1]] = std::stoi(match[2]);
        } else if (!text.empty() && text[0] == '#') {
            // A line such as #1500 gives the time for the value changes that follow it, until the
            // next such line.
            time = std::stoll(text.substr(1));
        } else if (std::regex_match(text, match, value) && line_of_id.count(match[2]) != 0) {
            const unsigned long bit = 1ul << line_of_id[match[2]];
            word = match[1] == "1" ? word | bit : word & ~bit;
            // Signals that change at the same time are written one after another, so the entry is
            // overwritten until the time moves on. The step from 1 to 2 is thus kept as one change
            // to 2 and the value halfway is not seen.
            if (!changes.empty() && changes.back().first == time) {
                changes.back().second = word;
            } else {
                changes.emplace_back(time, word);
            }
        }
    }
    return changes;
}

// GTKWave reads the recording with its own VCD reader (vcd2fst) into its FST format; written
// back out (fst2vcd), it holds the same changes at the same times.
TEST(VantrelRecording, VcdReadsBackInGtkWave) {
    if (std::string(VCD2FST).empty()) GTEST_SKIP() << "GTKWave's vcd2fst and fst2vcd are not installed";
    const std::string file = TestFile("gtkwave.vcd");
    // Uses four lines as well, because VcdChanges looks at line0 to line3 and nothing else.
    const ProcessResult watch = RecordedWatch(file, {"--lines", "0-3"});
    ASSERT_EQ(watch.Status, 0) << watch.Errors;
    const std::vector<WatchLine> printed = WatchLines(watch.Out);
    ASSERT_EQ(printed.size(), 6u) << watch.Out;

    const std::string fst = TestFile("gtkwave.fst");
    ProcessRun convert;
    // -v names the VCD to read and -f the FST file to write; fst2vcd below takes that file with -f
    // and prints VCD on its standard output.
    convert.Arguments = {"-v", file, "-f", fst};
    const ProcessResult converted = RunProcess(VCD2FST, convert);
    ASSERT_EQ(converted.Status, 0) << converted.Out << converted.Errors;
    ProcessRun back;
    back.Arguments = {"-f", fst};
    const ProcessResult written = RunProcess(FST2VCD, back);
    ASSERT_EQ(written.Status, 0) << written.Errors;
    EXPECT_NE(written.Out.find("$timescale"), std::string::npos) << written.Out;
    // The numbers after # are in the unit of the time scale. With 1us they are microseconds and
    // can be compared with the printed times directly. The unit is looked for on its own, since it
    // may stand on another line than the keyword.
    EXPECT_NE(written.Out.find("1us"), std::string::npos) << written.Out;

    const std::vector<std::pair<long long, unsigned long>> changes = VcdChanges(written.Out);
    // Also fails when the conversion drops a change or splits one, before the loop compares
    // entries that do not belong together.
    ASSERT_EQ(changes.size(), printed.size()) << written.Out;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        EXPECT_EQ(changes[i].second, printed[i].Word & 0xF) << "change " << i;
        // As in sigrok: a change that would share its microsecond with the one before it is
        // recorded one microsecond later.
        EXPECT_TRUE(changes[i].first == printed[i].Micros || changes[i].first == printed[i].Micros + 1)
            << "change " << i << ": recorded at " << changes[i].first << " us, printed at " << printed[i].Micros
            << " us";
    }
}

// Compares the recording with the printed lines field by field, using absolute times, so the same
// time stamp has to appear in both places.
TEST(VantrelRecording, CsvHoldsThePrintedChanges) {
    const std::string file = TestFile("watch.csv");
    const ProcessResult watch = RecordedWatch(file, {"--time", "absolute"});
    ASSERT_EQ(watch.Status, 0) << watch.Errors;
    const std::vector<std::string> printed = Lines(watch.Out);
    const std::vector<std::string> recorded = FileLines(file);
    // One more than printed, for the line of column names; printed line i is therefore recorded
    // line i + 1.
    ASSERT_EQ(recorded.size(), printed.size() + 1) << watch.Out;
    EXPECT_EQ(recorded[0], "time,word,changed");
    // A UTC time with six decimals, such as 2000-01-01T00:00:00.000000Z.
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
    for (std::size_t i = 0; i < printed.size(); ++i) {
        // "<time> <word> changed <bits> (...)" as "<time>,<word>,<bits>"; the start line changed nothing.
        std::smatch match;
        // Group 4 takes part only in the "changed" form and stays unmatched for the start line. An
        // ASSERT, because the groups are used right after it.
        ASSERT_TRUE(std::regex_match(printed[i], match, std::regex(R"((\S+) (0x[0-9A-F]+) (start|changed (0x[0-9A-F]+) .*))")))
            << printed[i];
        EXPECT_TRUE(std::regex_match(match[1].str(), iso)) << printed[i];
        // The recording has no empty field for the start line: it holds a mask of zero, written
        // with six digits like the others.
        const std::string changed = match[4].matched ? match[4].str() : "0x000000";
        EXPECT_EQ(recorded[i + 1], match[1].str() + "," + match[2].str() + "," + changed);
    }
}

TEST(VantrelRecording, EdgeAndLineFiltersChooseTheReportedChanges) {
    const std::string log = TestFile("edges.log");
    ProcessRun run = BaseRun(LibraryKind::Logging, log);
    // The inputs count 1, 2, 3, 4...: line 1 rises at 2 and 6, falls at 4.
    run.Arguments = {"--quiet", "watch", "1", "--interval", "1", "--count", "2", "--lines", "1", "--edge", "rising"};
    // --count 2 counts reported changes, not polls: the inputs have to go on to 6 before the
    // second one comes.
    const ProcessResult result = RunProcess(VANTREL_EXE, run);
    ASSERT_EQ(result.Status, 0) << result.Errors;
    EXPECT_TRUE(std::regex_match(result.Out, std::regex(R"(0\.000000 0x000000 start\n)"
                                                        R"(\d+\.\d{6} 0x000002 changed 0x000002 \(\+1\)\n)"
                                                        R"(\d+\.\d{6} 0x000006 changed 0x000002 \(\+1\)\n)")))
        << result.Out;
}

// A recording that cannot be created ends with 2, like a wrong argument, where output lost during
// the work ends with 1. The folder does not exist, so creating the file fails whatever rights the
// user has.
TEST(VantrelRecording, UnwritableFileIsAUsageError) {
    const ProcessResult result = RecordedWatch("/nonexistent/folder/watch.vcd", {});
    EXPECT_EQ(result.Status, 2);
    EXPECT_NE(result.Errors.find("vantrel: cannot write /nonexistent/folder/watch.vcd: No such file or directory"),
              std::string::npos)
        << result.Errors;
}

// Without this the rows of kSignals would never run, and GoogleTest would report VantrelSignal as
// a parameterized suite that nothing instantiates.
INSTANTIATE_TEST_SUITE_P(Signals, VantrelSignal, ::testing::ValuesIn(kSignals),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace zoda::testing
