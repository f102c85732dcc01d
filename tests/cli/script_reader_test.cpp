// The script reader: the lines it understands and their canonical text, the lines it refuses and
// what it says, and how it reads bytes (byte order mark, CR LF, bounded lines, failed reads).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/script_input.h"
#include "cli/script_syntax.h"

namespace zoda::cli {
namespace {

// The canonical lines of a script, or the first error as "N: message".
std::string Canonical(const std::string& script) {
    TTextInput input(script);
    TLineReader reader(input);
    // One state serves all lines because a line can depend on the one before: after "get 5", an
    // expect takes 0 or 1 instead of a word.
    TParseState state;
    std::string lines;
    std::string_view line;
    // Any result other than Line ends the loop without a trace in the text returned, so the length
    // limit and failed reads are tested through CheckScript further down.
    while (reader.Next(line) == TLineReader::TResult::Line) {
        try {
            if (const auto step = ParseLine(line, state)) lines += FormatStep(*step) + "\n";
        } catch (const TLineError& error) {
            return std::to_string(reader.Number()) + ": " + error.Message();
        }
    }
    return lines;
}

struct LineCase {
    const char* Name;
    std::string Script;
    std::string Result;  // the canonical lines, or "N: message"
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.Name; }

class ScriptLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ScriptLines, ReadAsTheirCanonicalTextOrSayWhatIsWrong) {
    const LineCase& c = GetParam();
    const std::string result = Canonical(c.Script);
    EXPECT_EQ(result, c.Result);
    // What was understood reads back as the same steps.
    if (!result.empty() && std::isalpha(static_cast<unsigned char>(result[0]))) {
        // Canonical lines begin with an action's letter and an error with its line number, so the
        // first character tells them apart. The cast is needed because isalpha has undefined
        // behaviour for a negative char.
        EXPECT_EQ(Canonical(result), result);
    }
}

// Words print with at least six hex digits: 43605 becomes 0x00AA55, 0x0000000001 becomes 0x000001
// and 0xFFFFFFFF keeps its eight. A linetest of the default 24 lines drops its count, though a
// full mask is kept. The comment between get and expect does not part them: the first expect is a
// bit and prints as 1, the second is a word again and prints as 0x000001.
const LineCase kUnderstood[] = {
    {"CardModeLanguage", "card 3\nmode auto\nlanguage german\n", "card 3\nmode auto\nlanguage german\n"},
    {"BlanksAndCommentsAnywhere", "  \t open\t# the card\n# all comment\n\n   \n", "open\n"},
    {"WordsInEveryForm", "write 43605\nwrite 0x00aa55\n", "write 0x00AA55\nwrite 0x00AA55\n"},
    {"ExpectWithMask", "expect 0x1234 mask 0xFF\n", "expect 0x001234 mask 0x0000FF\n"},
    {"ExpectWithAFullMaskKeepsIt", "expect 1 mask 0xFFFFFFFF\n", "expect 0x000001 mask 0xFFFFFFFF\n"},
    {"SleepZero", "sleep 0\n", "sleep 0\n"},
    {"LineTestDefaultsTo24", "linetest\nlinetest lines 24\nlinetest lines 32\n", "linetest\nlinetest\nlinetest lines 32\n"},
    {"SetListsLinesInOrder", "set 7=0 5=1 31=1 0=0\n", "set 0=0 5=1 7=0 31=1\n"},
    {"GetThenExpectComparesTheLine", "get 5\n# between\nexpect 1\nexpect 1\n", "get 5\nexpect 1\nexpect 0x000001\n"},
    {"WaitWithAndWithoutMask", "wait 0x20 mask 0x20 within 100\nwait 1 within 0\n",
     "wait 0x000020 mask 0x000020 within 100\nwait 0x000001 within 0\n"},
    {"LastLineWithoutNewline", "open\nclose", "open\nclose\n"},
    {"CrLfLineEnds", "open\r\ndirection output\r\n", "open\ndirection output\n"},
    {"ByteOrderMarkAtTheStart", "\xEF\xBB\xBFopen\nread\n", "open\nread\n"},
    // Words and line levels at the edges of the forms that are read directly, and just past them.
    {"HexWordsAtTheEdgesOfTheirForm", "write 0X00aA55\nwrite 0xFFFFFFFF\nwrite 0x0000000001\nexpect 0x1 mask 0xf\n",
     "write 0x00AA55\nwrite 0xFFFFFFFF\nwrite 0x000001\nexpect 0x000001 mask 0x00000F\n"},
    {"LineLevelsWithLeadingZerosAndTwoDigits", "set 03=1 31=0 9=1 004=1\n", "set 3=1 4=1 9=1 31=0\n"},
};
// The case's name becomes part of the test's name, so names must be unique within the table and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Understood, ScriptLines, ::testing::ValuesIn(kUnderstood),
                         [](const auto& info) { return std::string(info.param.Name); });

const LineCase kRefused[] = {
    {"UnknownAction", "open\nopne\n",
     "2: unknown action \"opne\" (expected card, mode, language, open, close, direction, read, write, test, expect, "
     "sleep, linetest, set, get or wait)"},
    {"ControlBytesAreEscaped", "op\x1B[31mne\n", "1: unknown action \"op\\x1B[31mne\" (expected card, mode, language, "
                                                 "open, close, direction, read, write, test, expect, sleep, linetest, "
                                                 "set, get or wait)"},
    {"UnexpectedWordsInTheirOrder", "open 3 4 5\n", "1: open: unexpected \"3\" \"4\" \"5\""},
    {"UnexpectedWordWithALoneCr", "close \r \n", "1: close: unexpected \"\\x0D\""},
    {"C1ControlAndBrokenUtf8AreEscaped", "write \xC2\x85\xFF\xC3\n",
     "1: write \"\\xC2\\x85\\xFF\\xC3\": not a word (a word is 0x and hex digits (0x00AA55), 0b and binary digits "
     "(0b1010), or decimal digits (43605), at most 32 bits; hex needs its 0x)"},
    {"BareHexSaysHowToWriteIt", "write 00AA55\n", "1: write \"00AA55\": write 0x00AA55 for hex"},
    {"QuotesAndBackslashesAreEscaped", "mode \"a\\b\"\n", "1: mode \"\\\"a\\\\b\\\"\": expected user|auto"},
    {"Utf8TextIsKept", "mode m\xC3\xBC\n", "1: mode \"m\xC3\xBC\": expected user|auto"},
    {"ByteOrderMarkOnALaterLine", "open\n\xEF\xBB\xBFread\n",
     "2: unknown action \"\xEF\xBB\xBFread\" (expected card, mode, language, open, close, direction, read, write, "
     "test, expect, sleep, linetest, set, get or wait)"},
    {"BadCard", "card 9\n", "1: card \"9\": card numbers are 1 to 8"},
    {"MissingArgument", "direction\n", "1: direction needs input|output"},
    {"ExpectBadMaskWord", "expect 1 with 2\n", "1: expect: \"with\" where mask MASK may follow"},
    {"ExpectMaskWithoutWord", "expect 1 mask\n", "1: expect: mask needs a word"},
    {"SleepFraction", "sleep 1.5\n", "1: sleep \"1.5\": milliseconds are decimal digits, at most 32 bits"},
    {"SetNothing", "set\n", "1: set needs LINE=V (such as 5=1)"},
    {"SetWithoutEquals", "set 5\n", "1: set \"5\": expected LINE=V (such as 5=1)"},
    {"SetLineAbove31", "set 32=1\n", "1: set \"32\": lines are 0 to 31"},
    {"SetLineNotANumber", "set x=1\n", "1: set \"x\": lines are 0 to 31"},
    {"SetValueNotABit", "set 5=2\n", "1: set \"5=2\": a line is set to 0 or 1"},
    {"SetLineTwice", "set 5=1 5=0\n", "1: set: line 5 is named twice"},
    {"SetLineTwiceWrittenTwoWays", "set 5=1 05=0\n", "1: set: line 5 is named twice"},
    {"SetTwoDigitLineAbove31", "set 45=1\n", "1: set \"45\": lines are 0 to 31"},
    {"SetLevelMissing", "set 5=\n", "1: set \"5=\": a line is set to 0 or 1"},
    {"SetLineMissing", "set =1\n", "1: set \"\": lines are 0 to 31"},
    {"HexWordPastThirtyTwoBits", "write 0x100000000\n", "1: write \"0x100000000\": too big (at most 0xFFFFFFFF)"},
    {"HexWordWithANonDigit", "write 0x12G4\n",
     "1: write \"0x12G4\": not a word (a word is 0x and hex digits (0x00AA55), 0b and binary digits (0b1010), or "
     "decimal digits (43605), at most 32 bits; hex needs its 0x)"},
    {"HexPrefixAlone", "write 0x\n",
     "1: write \"0x\": not a word (a word is 0x and hex digits (0x00AA55), 0b and binary digits (0b1010), or "
     "decimal digits (43605), at most 32 bits; hex needs its 0x)"},
    {"GetWithoutLine", "get\n", "1: get needs LINE"},
    {"GetLineAbove31", "get 32\n", "1: get \"32\": lines are 0 to 31"},
    {"ExpectAfterGetIsABit", "get 1\nexpect 2\n", "2: expect \"2\": after get 1 the line is expected as 0 or 1"},
    {"ExpectAfterGetTakesNoMask", "get 1\nexpect 1 mask 1\n", "2: expect: unexpected \"mask\" \"1\""},
    {"WaitWithoutWithin", "wait 1\n", "1: wait needs within MS"},
    {"WaitMaskWithoutWord", "wait 1 mask\n", "1: wait: mask needs a word"},
    {"WaitWithinWithoutTime", "wait 1 within\n", "1: wait: within needs milliseconds"},
    {"WaitOtherWord", "wait 1 after 5\n", "1: wait: \"after\" where mask MASK or within MS may follow"},
    {"WaitExtraWords", "wait 1 within 5 6 7\n", "1: wait: unexpected \"6\" \"7\""},
    {"WaitWithinNotMilliseconds", "wait 1 within 1s\n", "1: within \"1s\": milliseconds are decimal digits, at most 32 bits"},
    {"LineTestOtherWidth", "linetest lines 16\n", "1: lines \"16\": expected 24|32"},
    {"LineTestLinesWithoutCount", "linetest lines\n", "1: linetest: lines needs 24 or 32"},
};
INSTANTIATE_TEST_SUITE_P(Refused, ScriptLines, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.Name); });

// Hands out a few bytes a read, so that lines straddle the reader's refills.
class DribblingInput final : public TScriptInput {
public:
    DribblingInput(std::string text, std::size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
    long Read(char* buffer, std::size_t size) override {
        // At the end of the text the last of the three is 0, so the read returns 0, which the
        // reader takes as the end of input. The subtraction cannot wrap, because at_ grows by no
        // more than what is left.
        const std::size_t n = std::min({size, chunk_, text_.size() - at_});
        std::memcpy(buffer, text_.data() + at_, n);
        at_ += n;
        return static_cast<long>(n);
    }

private:
    std::string text_;
    std::size_t chunk_;
    std::size_t at_ = 0;
};

TEST(ScriptReader, LinesStraddlingRefillsAreWhole) {
    std::string script;
    std::string expected;
    // The comment's length runs from 0 to 49 characters, so line ends keep shifting against a
    // fixed chunk. The script comes to 120390 bytes, more than the largest chunk, so no setting
    // delivers it in one read.
    for (int i = 0; i < 3000; ++i) {
        script += "write " + std::to_string(i) + "   # " + std::string(static_cast<std::size_t>(i % 50), 'x') + "\n";
    }
    for (const std::size_t chunk : {1u, 7u, 4096u, 100000u}) {
        DribblingInput input(script, chunk);
        TLineReader reader(input);
        std::string_view line;
        int lines = 0;
        while (reader.Next(line) == TLineReader::TResult::Line) {
            // The search starts at 6, just past "write ", so it finds the space after the number
            // and the comment is cut off: "write 12   # xx" is compared as "write 12".
            ASSERT_EQ(line.substr(0, line.find(' ', 6)), "write " + std::to_string(lines)) << chunk;
            ++lines;
        }
        EXPECT_EQ(lines, 3000) << chunk;
        EXPECT_EQ(reader.Number(), 3000u) << chunk;
    }
}

struct CheckCase {
    const char* Name;
    std::string Script;
    std::size_t FailAt = std::string::npos;  // the read fails here
    TScriptCheck::TProblem Problem = TScriptCheck::TProblem::None;
    std::uint64_t Line = 0;
    std::string Message = {};
    std::uint64_t Checks = 0;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.Name; }

class ScriptCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ScriptCheck, ReadsTheWholeScriptOrSaysWhyNot) {
    const CheckCase& c = GetParam();
    // FailAt is a byte offset into the script and EIO the error that the failing read reports. The
    // default, npos, lies beyond any script, so nothing fails.
    TTextInput input(c.Script, c.FailAt, EIO);
    const TScriptCheck check = CheckScript(input);
    EXPECT_EQ(check.Problem, c.Problem);
    EXPECT_EQ(check.Message, c.Message);
    // The cases for a failed read leave Line at 0, and what the check puts there is not compared.
    if (c.Problem != TScriptCheck::TProblem::Read) {
        EXPECT_EQ(check.Line, c.Line);
    }
    if (check.Ok()) {
        EXPECT_EQ(check.Checks, c.Checks);
    }
}

// A comment exactly as long as a line may be, so one more # takes it over the limit. It has to
// stand above kChecks, whose entries copy it while they are initialized, in order of definition
// within the file.
const std::string kLongest(TLineReader::kMaxLineBytes, '#');

// Expect, wait and linetest count as checks while get and read do not, so the first script has 4.
// The newline is not part of a line's length: kLongest passes with one after it. FailAt 9 falls
// inside "direction", 4 bytes after "open" and its newline, so a line cut short by the failure
// must be reported as a failed read and not as a syntax error.
const CheckCase kChecks[] = {
    {.Name = "CountsTheChecks", .Script = "open\nexpect 1\nwait 1 within 1\nlinetest\nread\nget 1\nexpect 0\n", .Checks = 4},
    {.Name = "EmptyScript", .Script = ""},
    {.Name = "LineAtTheLimit", .Script = "open\n" + kLongest + "\nexpect 1\n", .Checks = 1},
    {.Name = "LineAboveTheLimit", .Script = "open\n" + kLongest + "#\nexpect 1\n",
     .Problem = TScriptCheck::TProblem::TooLong, .Line = 2, .Message = "the line is longer than 65536 bytes"},
    {.Name = "EndlessLineWithoutNewline", .Script = "open\n" + kLongest + kLongest,
     .Problem = TScriptCheck::TProblem::TooLong, .Line = 2, .Message = "the line is longer than 65536 bytes"},
    {.Name = "ReadFailsPartWay", .Script = "open\ndirection output\nwrite 1\nexpect 1\n", .FailAt = 9,
     .Problem = TScriptCheck::TProblem::Read, .Message = std::strerror(EIO)},
    {.Name = "ReadFailsAtOnce", .Script = "open\n", .FailAt = 0, .Problem = TScriptCheck::TProblem::Read,
     .Message = std::strerror(EIO)},
    {.Name = "BadLineAfterGoodOnes", .Script = "open\nread\nfrob\nread\n", .Problem = TScriptCheck::TProblem::Syntax,
     .Line = 3,
     .Message = "unknown action \"frob\" (expected card, mode, language, open, close, direction, read, write, test, "
                "expect, sleep, linetest, set, get or wait)"},
};
INSTANTIATE_TEST_SUITE_P(Script, ScriptCheck, ::testing::ValuesIn(kChecks),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ScriptReader, LineNumbersGoPastThirtyTwoBits) {
    TTextInput input("open\nread\nfrob\n");
    // The second argument is the count of lines taken as already read, so frob on the third line
    // is 4294967295 + 3 = 4294967298. A 32-bit counter would wrap to 2.
    const TScriptCheck check = CheckScript(input, 4'294'967'295u);
    EXPECT_EQ(check.Line, 4'294'967'298u);
    EXPECT_EQ(DescribeCheckProblem(check, "long.vt").substr(0, 20), "long.vt:4294967298: ");
}

}  // namespace
}  // namespace zoda::cli
