// The loader as a host program meets it: each row starts the probe program (qlib_load_probe)
// with the environment the row names, because the dynamic loader takes LD_LIBRARY_PATH and the
// run path when the program starts. So every case runs directly, under the name CTest shows:
//   qlib_loader_tests --gtest_filter='Rows/QLibLoader.*RefusesACallExportedAsData'
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"
#include "tests/support/row_name.h"

namespace zoda {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::zoda::testing::Lines;

// Rows with this locale need it generated on the machine; SaysWhatItFound asserts that the probe
// took it, so a machine without it fails there instead of quietly testing untranslated messages.
constexpr const char* kGerman = "de_DE.UTF-8";

// Rows fill this with designated initializers, which C++ accepts only in the order of declaration,
// so the place of a new field decides where a row may write it. A field with a default may be left
// out.
struct LoaderCase {
    // Also the source of the test's name through NamedByReason, so two rows must not share a
    // reason.
    const char* Reason;
    // LD_LIBRARY_PATH, or unset; "{fakes}" stands for the folder that holds a folder of each
    // fake library (qlib_complete/, qlib_data_call/, ..., qlib_fakes_on_path/).
    std::optional<std::string> LibraryPath;
    // Handed to the probe as they stand: "{fakes}" is not replaced here.
    std::vector<std::string> Arguments = {};
    // What the probe must print, line by line ("{fakes}" as above); the locale line aside.
    std::vector<std::string> Out = {};
    // The probe exits with 0 when it loaded nothing too, so a refusal shows in Out and not here.
    int Status = 0;
    std::string Errors = {};     // a line standard error must hold ("{fakes}" as above)
    std::string Locale = {};     // LANG and LC_ALL; empty: the C locale
    bool InLibraryFolder = false;  // run in {fakes}/qlib_complete, which holds a complete library
    bool RelativeRunPath = false;  // the probe built with the run path "cards"
    // Only a part of the line is compared, and only when this is not empty; SaysWhatItFound takes
    // the "error" line out of Out.
    std::string ErrorSays = {};  // the loader's error (the "error" line) must hold this
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoaderCase; without it a failing row is printed as raw bytes.
void PrintTo(const LoaderCase& row, std::ostream* out) { *out << row.Reason; }

// Puts the folder ZODA_FAKES, set by the build, in place of each "{fakes}". The search goes on
// from the start of the inserted text, so the folder's own path must not hold "{fakes}", or the
// loop would not end.
std::string Filled(std::string text) {
    const std::string key = "{fakes}";
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) text.replace(at, key.size(), ZODA_FAKES);
    return text;
}

class QLibLoader : public ::testing::TestWithParam<LoaderCase> {};

// Turns the row into a process environment, runs the probe, sorts its lines into locale, error and
// the rest, and compares the rest with the row in full and in order.
TEST_P(QLibLoader, SaysWhatItFound) {
    const LoaderCase& row = GetParam();
    zoda::testing::ProcessRun run;
    run.Arguments = row.Arguments;
    // Unset and empty are two different cases: nullopt stands for no variable, while "" passes
    // through Filled unchanged and gives a variable that is set but empty.
    run.Environment["LD_LIBRARY_PATH"] = row.LibraryPath ? std::optional(Filled(*row.LibraryPath)) : std::nullopt;
    // All four are set or cleared, so that the locale of whoever runs the tests does not reach the
    // probe; LANGUAGE counts too, as gettext prefers it when it picks a translation.
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"}) {
        run.Environment[name] = row.Locale.empty() ? std::nullopt : std::optional(row.Locale);
    }
    // Must follow the loop, which has just cleared LC_ALL for such a row.
    if (row.Locale.empty()) run.Environment["LC_ALL"] = "C";
    // Puts a library that would load into the current directory, so a search that wrongly looked
    // there would print "outcome Loaded".
    if (row.InLibraryFolder) run.Folder = Filled("{fakes}/qlib_complete");
    // The run path is linked into a program, so the relative one needs a second build of the
    // probe.
    const auto result = zoda::testing::RunProcess(row.RelativeRunPath ? ZODA_PROBE_RELATIVE : ZODA_PROBE, run);
    ASSERT_FALSE(result.TimedOut);

    std::vector<std::string> out;
    std::string locale;
    std::string error;
    // The locale and error lines are set aside because their wording depends on the machine and
    // the language; the others must match exactly.
    for (const std::string& line : Lines(result.Out)) {
        if (line.starts_with("locale ")) {
            locale = line.substr(7);
        } else if (line.starts_with("error ")) {
            error = line.substr(6);
        } else {
            out.push_back(line);
        }
    }
    // The probe prints no locale line when setlocale fails, so locale is then empty and this stops
    // the row before its output is judged.
    if (!row.Locale.empty()) {
        ASSERT_EQ(locale, row.Locale) << "the locale " << row.Locale
                                      << " is not generated here (build.sh's set-up generates it)";
    }
    std::vector<std::string> expected;
    for (const std::string& line : row.Out) expected.push_back(Filled(line));
    EXPECT_THAT(out, ElementsAreArray(expected)) << "stderr:\n" << result.Errors;
    EXPECT_EQ(result.Status, row.Status) << "stderr:\n" << result.Errors;
    // Other lines on standard error are allowed; one of them must equal this text as a whole.
    if (!row.Errors.empty()) {
        EXPECT_THAT(Lines(result.Errors), ::testing::Contains(Filled(row.Errors))) << result.Errors;
    }
    if (!row.ErrorSays.empty()) EXPECT_THAT(error, HasSubstr(row.ErrorSays));
}

// A whole output line, "path " included, whereas kSideBySide is a bare folder that rows also use
// as the search path. Both are built at run time, in order of definition, so they must stand above
// kRows.
const std::string kComplete = "path {fakes}/qlib_complete/libqlib32.so";
const std::string kSideBySide = "{fakes}/qlib_fakes_on_path";

// Numbers are read in two ways: "write" takes hex and "read" prints decimal, so 80000001 comes
// back as 2147483649. The calls count cards from 0 and the loader's note from 1, so "open 1" is
// card 2 there. In the held-handle row the refused open must leave handle 7 alone: a read still
// reports 0 closes, then 1 after the real close, and only then does card 1 get the 7.
const LoaderCase kRows[] = {
    {.Reason = "loads a complete library from the search path",
     .LibraryPath = "{fakes}/qlib_complete",
     .Arguments = {"open", "0", "write", "80000001", "read", "41"},
     .Out = {"outcome Loaded", kComplete, "open 0 -> 41", "write 80000001", "read 41 -> 2147483649"}},
    {.Reason = "refuses a library that lacks a call",
     .LibraryPath = "{fakes}/qlib_incomplete",
     .Out = {"outcome LacksCalls", "path {fakes}/qlib_incomplete/libqlib32.so", "missing QAPIExtWriteDO32"}},
    {.Reason = "refuses a call exported as data",
     .LibraryPath = "{fakes}/qlib_data_call",
     .Out = {"outcome LacksCalls", "path {fakes}/qlib_data_call/libqlib32.so", "missing QAPIExtSpecial",
             "not-function QAPIExtSpecial"}},
    {.Reason = "never loads from the current directory",
     .LibraryPath = "",
     .Out = {"outcome NotFound"},
     .InLibraryFolder = true},
    {.Reason = "finds nothing with the search path unset", .LibraryPath = std::nullopt, .Out = {"outcome NotFound"}},
    // The loader's own message is German there; found or not must not depend on its words.
    {.Reason = "finds nothing under a German locale",
     .LibraryPath = "{fakes}/qlib_off_path",
     .Out = {"outcome NotFound"},
     .Locale = kGerman,
     .ErrorSays = "Kann die Shared-Object-Datei nicht"},
    {.Reason = "a missing dependency under a German locale is found but not loadable",
     .LibraryPath = kSideBySide,
     .Arguments = {"--name", "libqlib32_needs_dependency.so"},
     .Out = {"outcome NotLoadable", "path " + kSideBySide + "/libqlib32_needs_dependency.so", "elf-bits 64"},
     .Locale = kGerman,
     .ErrorSays = "libqlib_missing_dependency.so"},
    {.Reason = "a 32-bit library under a German locale is found but not loadable",
     .LibraryPath = kSideBySide,
     .Arguments = {"--name", "libqlib32_elf32.so"},
     .Out = {"outcome NotLoadable", "path " + kSideBySide + "/libqlib32_elf32.so", "elf-bits 32"},
     .Locale = kGerman},
    {.Reason = "a text file is found but not loadable",
     .LibraryPath = kSideBySide,
     .Arguments = {"--name", "libqlib32_not_elf.so"},
     .Out = {"outcome NotLoadable", "path " + kSideBySide + "/libqlib32_not_elf.so"}},
    {.Reason = "refuses a relative run path",
     .LibraryPath = "{fakes}/qlib_complete",
     .Out = {"outcome UnsafeSearchPath", "unsafe \"cards\""},
     .RelativeRunPath = true},
    {.Reason = "refuses an empty element of the search path",
     .LibraryPath = "{fakes}/qlib_complete:",
     .Out = {"outcome UnsafeSearchPath", "unsafe \"\"", "from-environment"}},
    {.Reason = "refuses a name with a slash",
     .LibraryPath = "{fakes}/qlib_complete",
     .Arguments = {"--name", "./libqlib32.so"},
     .Out = {"outcome BadName"}},
    {.Reason = "refuses an absolute path as name",
     .LibraryPath = "{fakes}/qlib_complete",
     .Arguments = {"--name", "/tmp/libqlib32.so"},
     .Out = {"outcome BadName"}},
    {.Reason = "refuses an empty name", .LibraryPath = "{fakes}/qlib_complete", .Arguments = {"--name", ""}, .Out = {"outcome BadName"}},
    // The library answers a read of handle 7 with the number of closes it has seen.
    {.Reason = "refuses a second open of a held handle and keeps the first",
     .LibraryPath = "{fakes}/qlib_same_handle",
     .Arguments = {"open", "0", "open", "1", "read", "7", "close", "7", "read", "7", "open", "1"},
     .Out = {"outcome Loaded", "path {fakes}/qlib_same_handle/libqlib32.so", "open 0 -> 7",
             "note the card library {fakes}/qlib_same_handle/libqlib32.so gave card 2 the handle 7 that card 1 holds; "
             "that open is taken as failed",
             "open 1 -> 0", "read 7 -> 0", "close 7", "read 7 -> 1", "open 1 -> 7"}},
    {.Reason = "says which library ended the program while loading",
     .LibraryPath = "{fakes}/qlib_exits",
     .Status = 3,
     .Errors = "qlib-probe: the card library {fakes}/qlib_exits/libqlib32.so ended the program while loading (it called exit)"},
    {.Reason = "says which library quickly ended the program while loading",
     .LibraryPath = "{fakes}/qlib_quick_exits",
     .Status = 3,
     .Errors = "qlib-probe: the card library {fakes}/qlib_quick_exits/libqlib32.so ended the program while loading (it called quick_exit)"},
    {.Reason = "says which library crashed the program while loading",
     .LibraryPath = "{fakes}/qlib_crashes",
     .Status = 3,
     .Errors = "qlib-probe: the card library {fakes}/qlib_crashes/libqlib32.so crashed the program while loading (SIGSEGV)"},
    {.Reason = "says which library aborted the program while loading",
     .LibraryPath = "{fakes}/qlib_aborts",
     .Status = 3,
     .Errors = "qlib-probe: the card library {fakes}/qlib_aborts/libqlib32.so crashed the program while loading (SIGABRT)"},
};

INSTANTIATE_TEST_SUITE_P(Rows, QLibLoader, ::testing::ValuesIn(kRows), zoda::testing::NamedByReason<&LoaderCase::Reason>());

}  // namespace
}  // namespace zoda
