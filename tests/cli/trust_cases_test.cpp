// The built vantrel where a bench must not be fooled: every command stops when no card library
// serves and nothing was asked to simulate, a library the loader cannot load is named with the
// loader's reason, and every line the tool writes to standard error can be found by its prefix.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"

namespace zoda::testing {
namespace {

const char kNoLibrary[] =
    "vantrel: no card library libqlib32.so found by the loader's search (LD_LIBRARY_PATH, the ldconfig folders)";
const char kSimulationHint[] =
    "vantrel: no card is used; --sim (or ZODA_SIM_CARDS=all) works on the simulated cards instead";

// Nothing of the caller's card settings; the C locale; no card library on the search path
// unless `library_path` names one.
ProcessRun CleanRun(std::vector<std::string> arguments, const std::string& library_path = "") {
    ProcessRun run;
    run.Arguments = std::move(arguments);
    // An empty optional stands for a variable the program is to run without, so settings on the
    // machine that runs the tests cannot change the outcome.
    run.Environment["ZODA_SIM_CARDS"] = std::nullopt;
    run.Environment["ZODA_TRACE"] = std::nullopt;
    run.Environment["ZODA_REMOTE"] = std::nullopt;
    // LC_ALL wins over LANG and the other LC_ variables, which keeps system messages in one
    // language.
    run.Environment["LC_ALL"] = "C";
    run.Environment["LD_LIBRARY_PATH"] = library_path.empty() ? std::nullopt : std::optional(library_path);
    return run;
}

struct CommandCase {
    const char* Name;
    std::vector<std::string> Arguments;
    // What the program reads from standard input; the "run -" cases pass their script this way.
    std::string Input = {};
};
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.Name; }

class WithoutALibrary : public ::testing::TestWithParam<CommandCase> {};

// A machine without the card library used to get simulated cards that answer everything.
TEST_P(WithoutALibrary, EveryCommandEndsWithThreeAndSaysHowToSimulate) {
    ProcessRun run = CleanRun(GetParam().Arguments);
    run.Input = GetParam().Input;
    const ProcessResult result = RunProcess(VANTREL_EXE, run);
    // A program that was stopped for taking too long has no status worth comparing, so the test
    // ends here.
    ASSERT_FALSE(result.TimedOut) << result.Errors;
    EXPECT_EQ(result.Status, 3) << result.Errors;
    EXPECT_EQ(result.Out, "");
    // Exactly these two lines: what went wrong, then the way out. The case with --json expects
    // them as plain text too, and nothing on standard output.
    EXPECT_EQ(Lines(result.Errors), (std::vector<std::string>{kNoLibrary, kSimulationHint}));
}

// The last case only sleeps and touches no card, yet must end with 3 as well: a script is not to
// pass on a machine without the library just because its steps need none.
INSTANTIATE_TEST_SUITE_P(
    Commands, WithoutALibrary,
    ::testing::Values(CommandCase{"Direction", {"direction", "1", "output"}},
                      CommandCase{"SelfTest", {"selftest", "1"}}, CommandCase{"LineTest", {"linetest", "1"}},
                      CommandCase{"LineTestInJson", {"--json", "linetest", "2", "--lines", "32"}},
                      CommandCase{"Set", {"set", "1", "5=1"}}, CommandCase{"Get", {"get", "1", "5"}},
                      CommandCase{"ReadBackAsOutput", {"read", "1", "--direction", "output"}},
                      CommandCase{"MaskedWrite", {"write", "1", "0xFF", "--mask", "0x0F"}},
                      CommandCase{"ScriptLineTest", {"run", "-"}, "open\nlinetest\n"},
                      CommandCase{"ScriptOfNoCardAction", {"run", "-"}, "sleep 1\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A folder holding a libqlib32.so that is no shared library at all.
std::string NotLoadableLibraryFolder() {
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "vantrel_not_loadable";
    // This does not fail when the folder is left from an earlier run, and the file below is then
    // written anew.
    std::filesystem::create_directories(folder);
    // The name is the one the loader looks for, but the content lacks the ELF header, so the file
    // is found and cannot be loaded. The stream is a temporary, so the file is written and closed
    // before the program starts.
    std::ofstream(folder / "libqlib32.so") << "not an ELF file\n";
    return folder.string();
}

TEST(WithAnUnloadableLibrary, ReadEndsWithThreeNamingTheLoadersReason) {
    const std::string folder = NotLoadableLibraryFolder();
    const ProcessResult result = RunProcess(VANTREL_EXE, CleanRun({"read", "1"}, folder));
    ASSERT_FALSE(result.TimedOut) << result.Errors;
    EXPECT_EQ(result.Status, 3) << result.Errors;
    EXPECT_EQ(result.Out, "");
    const std::vector<std::string> lines = Lines(result.Errors);
    // The lines are indexed below, so a wrong count must end the test here.
    ASSERT_EQ(lines.size(), 2u) << result.Errors;
    // The reason after this text is the loader's own wording, which differs between systems. Only
    // the part before it is compared, and the length check below makes sure that something
    // follows.
    const std::string found = "vantrel: card library " + folder + "/libqlib32.so found but not loadable: ";
    EXPECT_EQ(lines[0].substr(0, found.size()), found) << lines[0];
    EXPECT_GT(lines[0].size(), found.size()) << "the loader's reason follows";
    EXPECT_EQ(lines[1], kSimulationHint);
}

struct PrefixCase {
    const char* Name;
    std::vector<std::string> Arguments;
    std::string Input = {};
    std::map<std::string, std::string> Environment = {};
    // The status of a failed card or check, which the rows without their own value expect.
    int Status = 1;
};
void PrintTo(const PrefixCase& c, std::ostream* out) { *out << c.Name; }

class ErrorLines : public ::testing::TestWithParam<PrefixCase> {};

// `vantrel ... 2>&1 | grep '^vantrel: '` must find the whole of every message, boxes and
// multi-line complaints included.
TEST_P(ErrorLines, EachCarriesTheProgramsName) {
    const PrefixCase& c = GetParam();
    ProcessRun run = CleanRun(c.Arguments);
    run.Input = c.Input;
    // Applied after CleanRun, so a case can set again what that cleared, such as ZODA_SIM_CARDS or
    // LD_LIBRARY_PATH.
    for (const auto& [name, value] : c.Environment) run.Environment[name] = value;
    const ProcessResult result = RunProcess(VANTREL_EXE, run);
    ASSERT_FALSE(result.TimedOut) << result.Errors;
    EXPECT_EQ(result.Status, c.Status) << result.Errors;
    const std::vector<std::string> lines = Lines(result.Errors);
    // Without this a program that wrote nothing would pass, as the loop below would have no line
    // to look at.
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("vantrel: ", 0), 0u) << "\"" << line << "\"";
}

// Arguments, settings and scripts that cannot be used expect 2, and trouble with the library 3.
// The trailing colon in UnsafeSearchPath adds an empty entry, which the loader takes as the
// current folder. SelfTestBoxes expects 0 and still needs lines to look at, since its boxes go to
// standard error even on success. The German case shows that the prefix does not depend on the
// language.
INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorLines,
    ::testing::Values(
        PrefixCase{"BadSimulatedCardsSetting", {"list"}, "", {{"ZODA_SIM_CARDS", "bogus"}}, 2},
        PrefixCase{"BadSimOption", {"--sim=9", "list"}, "", {}, 2},
        PrefixCase{"BareHexWord", {"--sim", "write", "1", "00AA55"}, "", {}, 2},
        PrefixCase{"OptionTooBig", {"--sim", "watch", "1", "--interval", "99999999999999999999"}, "", {}, 2},
        PrefixCase{"UnsafeSearchPath", {"read", "1"}, "", {{"LD_LIBRARY_PATH", "/opt/zoda/lib:"}}, 3},
        PrefixCase{"CardThatDoesNotAnswer", {"--sim=2", "read", "1"}},
        PrefixCase{"CardThatDoesNotAnswerInGerman", {"--sim=2", "run", "-"}, "language german\nopen\n"},
        PrefixCase{"SelfTestBoxes", {"--sim", "selftest", "1"}, "", {}, 0},
        PrefixCase{"LineTestFaults", {"linetest", "2"}, "", {{"ZODA_SIM_CARDS", "2;2:5=0,2:3-4"}}},
        PrefixCase{"CardNeverOpened", {"--sim", "run", "-"}, "card 3\nread\n"},
        PrefixCase{"FailedExpect", {"--sim", "run", "-"}, "open\nexpect 1\n"},
        PrefixCase{"ScriptThatIsAFolder", {"--sim", "run", "/"}, "", {}, 2},
        PrefixCase{"ScriptSyntax", {"--sim", "run", "-"}, "open\nfrob\n", {}, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace zoda::testing
