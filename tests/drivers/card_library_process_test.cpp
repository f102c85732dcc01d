// The programs as a whole, on fake card libraries that misbehave where the loader must catch it:
// the tool `vantrel` and the test window, each started as a user would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"
#include "tests/support/row_name.h"

namespace zoda {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::zoda::testing::Lines;

enum class TProgram { Tool, TestWindow };

struct ProcessCase {
    const char* Reason;
    TProgram Program;
    const char* Library;  // the folder under the fakes' folder that LD_LIBRARY_PATH names
    std::vector<std::string> Arguments;
    std::optional<int> Status;  // nullopt: whatever the program's rules give
    // A whole line of standard error ("{fakes}" for the fakes' folder), or a part of one.
    std::string Line;
    bool LinePart = false;
    std::string Locale = {};  // LANG and LC_ALL; empty: the C locale
};

void PrintTo(const ProcessCase& row, std::ostream* out) { *out << row.Reason; }

std::string Filled(std::string text) {
    const std::string key = "{fakes}";
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) text.replace(at, key.size(), ZODA_FAKES);
    return text;
}

class CardLibraryProcess : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(CardLibraryProcess, EndsAndSaysWhy) {
    const ProcessCase& row = GetParam();
    const std::string program = row.Program == TProgram::Tool ? ZODA_VANTREL : ZODA_TEST_WINDOW;
    if (program.empty()) GTEST_SKIP() << "the test window is not built here";
    zoda::testing::ProcessRun run;
    run.Arguments = row.Arguments;
    run.Environment["LD_LIBRARY_PATH"] = std::string(ZODA_FAKES) + "/" + row.Library;
    run.Environment["ZODA_SIM_CARDS"] = std::nullopt;
    run.Environment["ZODA_TRACE"] = std::nullopt;
    run.Environment["QT_QPA_PLATFORM"] = "offscreen";
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"}) run.Environment[name] = std::nullopt;
    run.Environment["LANG"] = run.Environment["LC_ALL"] = row.Locale.empty() ? std::string("C") : row.Locale;
    const auto result = zoda::testing::RunProcess(program, run);
    ASSERT_FALSE(result.TimedOut) << result.Errors;
    if (row.Status) EXPECT_EQ(result.Status, *row.Status) << result.Errors;
    if (row.LinePart) {
        EXPECT_THAT(result.Errors, HasSubstr(Filled(row.Line)));
    } else {
        EXPECT_THAT(Lines(result.Errors), Contains(Filled(row.Line))) << result.Errors;
    }
}

const ProcessCase kRows[] = {
    {"tool names the library that ends it while loading", TProgram::Tool, "qlib_exits", {"read", "1"}, 3,
     "vantrel: the card library {fakes}/qlib_exits/libqlib32.so ended the program while loading (it called exit)"},
    {"tool names the library that crashes it while loading", TProgram::Tool, "qlib_crashes", {"read", "1"}, 3,
     "vantrel: the card library {fakes}/qlib_crashes/libqlib32.so crashed the program while loading (SIGSEGV)"},
    {"window names the library that ends it while loading", TProgram::TestWindow, "qlib_exits", {}, 3,
     "vantrel-test: the card library {fakes}/qlib_exits/libqlib32.so ended the program while loading (it called exit)"},
    {"window names the library that crashes it while loading", TProgram::TestWindow, "qlib_crashes", {}, 3,
     "vantrel-test: the card library {fakes}/qlib_crashes/libqlib32.so crashed the program while loading (SIGSEGV)"},
    {"tool refuses a call exported as data", TProgram::Tool, "qlib_data_call", {"read", "1"}, 3,
     "vantrel: card library {fakes}/qlib_data_call/libqlib32.so refused: it lacks QAPIExtSpecial", true},
    // Every card gets handle 7 from this library: only the first open may keep it.
    {"tool says when the library gives a held handle again", TProgram::Tool, "qlib_same_handle", {"list"}, 0,
     "the handle 7 that card ", true},
    // Whatever the tool then does without a library, it must say that none was found.
    {"tool finds nothing under a German locale", TProgram::Tool, "qlib_off_path", {"read", "1"}, std::nullopt,
     "vantrel: no card library libqlib32.so found by the loader's search", true, "de_DE.UTF-8"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CardLibraryProcess, ::testing::ValuesIn(kRows),
                         zoda::testing::NamedByReason<&ProcessCase::Reason>());

}  // namespace
}  // namespace zoda
