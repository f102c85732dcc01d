// The program started where no display can be opened: it says so itself and exits 1, instead
// of Qt's abort. --help and --version need no display: they answer and exit 0; any other
// argument is refused with status 2 before a display is looked for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "platform/version.h"

namespace zoda {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct ProgramRun {
    int Status = -1;
    std::string Output;
};

// Runs the program under `environment` (env(1) arguments), with a time limit, and collects
// its stdout and stderr.
// `arguments` as the shell splits them.
ProgramRun RunProgram(const std::string& environment, const std::string& arguments = "",
                      const std::string& streams = "2>&1") {
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + environment +
                                " timeout 30 '" VANTREL_TEST_PROGRAM "' " + arguments + " " + streams;
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 512> chunk{};
    while (fgets(chunk.data(), static_cast<int>(chunk.size()), pipe) != nullptr) run.Output += chunk.data();
    const int status = pclose(pipe);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

struct NoDisplayCase {
    const char* Reason;
    const char* Environment;
};
void PrintTo(const NoDisplayCase& row, std::ostream* out) { *out << row.Reason; }

class NoDisplayTest : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplayTest, SaysItNeedsADisplayAndExitsOne) {
    const ProgramRun run = RunProgram(GetParam().Environment);
    EXPECT_EQ(run.Status, 1) << run.Output;
    EXPECT_THAT(run.Output, HasSubstr("vantrel-test: needs a display"));
    EXPECT_THAT(run.Output, Not(HasSubstr("Reinstalling")));
}

INSTANTIATE_TEST_SUITE_P(
    Environments, NoDisplayTest,
    ::testing::Values(NoDisplayCase{"NoDisplaySet", ""},
                      NoDisplayCase{"EmptyDisplay", "DISPLAY="},
                      NoDisplayCase{"X11AskedWithoutDisplay", "QT_QPA_PLATFORM=xcb"},
                      NoDisplayCase{"DisplayThatCannotBeOpened", "DISPLAY=:97 QT_QPA_PLATFORM=xcb"}),
    [](const auto& info) { return std::string(info.param.Reason); });

struct ArgumentCase {
    const char* Reason;
    const char* Arguments;
    int Status;
    std::string Stdout;  // what stdout holds (status 0), else nothing
    const char* Stderr;  // what stderr holds (status 2), else nothing
};
void PrintTo(const ArgumentCase& row, std::ostream* out) { *out << row.Reason; }

class ArgumentsTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentsTest, AnswersWithoutOpeningTheWindow) {
    const ArgumentCase& c = GetParam();
    const ProgramRun out = RunProgram("", c.Arguments, "2>/dev/null");
    const ProgramRun err = RunProgram("", c.Arguments, "2>&1 >/dev/null");
    EXPECT_EQ(out.Status, c.Status) << out.Output << err.Output;
    EXPECT_THAT(out.Output, HasSubstr(c.Stdout));
    EXPECT_THAT(err.Output, HasSubstr(c.Stderr));
    EXPECT_EQ(c.Status == 0 ? err.Output : out.Output, "") << "nothing on the other stream";
    EXPECT_THAT(out.Output + err.Output, Not(HasSubstr("needs a display")));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgumentsTest,
    ::testing::Values(
        ArgumentCase{"Help", "--help", 0, "Usage: vantrel-test [--help | --version]", ""},
        ArgumentCase{"HelpNamesTheEnvironment", "--help", 0, "ZODA_SIM_CARDS", ""},
        ArgumentCase{"Version", "--version", 0, std::string("vantrel-test ") + kVersion + "\n", ""},
        ArgumentCase{"Unknown", "--verbose", 2, "", "vantrel-test: unknown argument \"--verbose\"; it takes only --help or --version"},
        ArgumentCase{"QtsOwnOption", "-platform offscreen", 2, "", "unknown argument \"-platform\""},
        ArgumentCase{"HelpWithMore", "--help extra", 2, "", "\"--help\" takes no further argument"},
        ArgumentCase{"Empty", "''", 2, "", "unknown argument \"\""}),
    [](const auto& info) { return std::string(info.param.Reason); });

// --help and --version that cannot be written (a full disk) fail with the reason, not 0.
TEST(ArgumentsTest, AnswerToAFullDiskFails) {
    for (const char* argument : {"--help", "--version"}) {
        const ProgramRun run = RunProgram("", argument, "2>&1 >/dev/full");
        EXPECT_EQ(run.Status, 1) << argument << ": " << run.Output;
        EXPECT_EQ(run.Output, "vantrel-test: write error: No space left on device\n") << argument;
    }
}

}  // namespace
}  // namespace zoda
