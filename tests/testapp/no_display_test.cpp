// The program started where no display can be opened: it says so itself and exits 1, instead
// of Qt's abort.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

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
ProgramRun RunProgram(const std::string& environment) {
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + environment +
                                " timeout 30 '" VANTREL_TEST_PROGRAM "' 2>&1";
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

}  // namespace
}  // namespace zoda
