// The test window as a whole process: started offscreen in a folder that holds a card library
// which leaves a marker file when it is loaded, with LD_LIBRARY_PATH set as a user might have it.
// The program must never load that library, say on stderr why it serves the simulated cards,
// and honour ZODA_SIM_CARDS where a good library is on the search path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace zoda {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kMarker = "qlib32-was-loaded";

struct RunCase {
    const char* Name;
    // LD_LIBRARY_PATH, or unset; "{complete}" stands for the folder of a complete library.
    std::optional<std::string> LibraryPath;
    std::optional<std::string> SimCards;
    // What the binding's line must say, and must not say.
    std::string Says;
    std::string NeverSays;
    // LANG and LC_ALL; empty: as the caller has them.
    std::string Locale = {};
};

void PrintTo(const RunCase& row, std::ostream* out) { *out << row.Name; }

// What the program wrote on stderr up to the binding's line.
struct WindowRun {
    std::string Errors;
    bool BindingSpoke = false;
    bool MarkerLeft = false;
};

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

bool HasBindingLine(const std::string& errors) {
    for (const char* end : {"working on simulated cards", " loaded\n", "the card library is not looked for"}) {
        if (errors.find(end) != std::string::npos && errors.find("vantrel-test: ") != std::string::npos) return true;
    }
    return false;
}

int ProgramLines(const std::string& errors) {
    int count = 0;
    for (std::size_t at = 0; at < errors.size();) {
        if (errors.compare(at, 14, "vantrel-test: ") == 0) ++count;
        const std::size_t end = errors.find('\n', at);
        at = end == std::string::npos ? errors.size() : end + 1;
    }
    return count;
}

std::vector<std::string> ChildEnvironment(const RunCase& row) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item = *entry;
        const std::string name = item.substr(0, item.find('='));
        if (name == "LD_LIBRARY_PATH" || name == "ZODA_SIM_CARDS" || name == "ZODA_TRACE" || name == "QT_QPA_PLATFORM" ||
            (!row.Locale.empty() && (name == "LANG" || name.starts_with("LC_") || name == "LANGUAGE"))) {
            continue;
        }
        environment.push_back(item);
    }
    environment.emplace_back("QT_QPA_PLATFORM=offscreen");
    if (row.LibraryPath) {
        environment.push_back("LD_LIBRARY_PATH=" + Replaced(*row.LibraryPath, "{complete}", ZODA_COMPLETE_LIBRARY_FOLDER));
    }
    if (row.SimCards) environment.push_back("ZODA_SIM_CARDS=" + *row.SimCards);
    if (!row.Locale.empty()) {
        environment.push_back("LANG=" + row.Locale);
        environment.push_back("LC_ALL=" + row.Locale);
    }
    return environment;
}

// Starts the test window in `folder`, reads its stderr until the binding has spoken (or the
// program ends, or 30 s pass), then ends it.
WindowRun RunTestWindow(const fs::path& folder, const RunCase& row) {
    WindowRun run;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);

    std::vector<std::string> environment = ChildEnvironment(row);
    std::vector<char*> envp;
    for (auto& item : environment) envp.push_back(item.data());
    envp.push_back(nullptr);
    std::string program = ZODA_TEST_WINDOW;
    char* argv[] = {program.data(), nullptr};

    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    if (spawned != 0) {
        close(pipe_ends[0]);
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Returns false once the program has closed its end, or at the deadline.
    const auto read_more = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd readable{pipe_ends[0], POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) return true;
        char buffer[4096];
        const ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
        if (got <= 0) return false;
        run.Errors.append(buffer, static_cast<std::size_t>(got));
        return true;
    };
    while (!HasBindingLine(run.Errors) && read_more()) {
    }
    run.BindingSpoke = HasBindingLine(run.Errors);
    kill(child, SIGTERM);
    // What it wrote before it ended, such as a line of its own repeating the binding's.
    while (read_more()) {
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(pipe_ends[0]);
    run.MarkerLeft = fs::exists(folder / kMarker);
    return run;
}

class TestWindowLibraryTest : public ::testing::TestWithParam<RunCase> {
protected:
    void SetUp() override {
        // A folder of this row's own, holding the marker library where the program may look:
        // in the folder itself and in a relative folder "cards" beneath it.
        folder = fs::path(ZODA_SCRATCH_FOLDER) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder / "cards");
        fs::copy_file(ZODA_MARKER_LIBRARY, folder / "libqlib32.so");
        fs::copy_file(ZODA_MARKER_LIBRARY, folder / "cards" / "libqlib32.so");
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

TEST_P(TestWindowLibraryTest, NeverLoadsFromTheCurrentFolderAndSaysWhichDriverServes) {
    const RunCase& row = GetParam();
    const WindowRun run = RunTestWindow(folder, row);
    ASSERT_TRUE(run.BindingSpoke) << "stderr so far:\n" << run.Errors;
    EXPECT_FALSE(run.MarkerLeft) << "the library in the current folder was loaded; stderr:\n" << run.Errors;
    EXPECT_THAT(run.Errors, HasSubstr(Replaced(row.Says, "{complete}", ZODA_COMPLETE_LIBRARY_FOLDER)));
    if (!row.NeverSays.empty()) {
        EXPECT_THAT(run.Errors, Not(HasSubstr(row.NeverSays)));
    }
    EXPECT_EQ(ProgramLines(run.Errors), 1) << "one line says which driver serves, and no other repeats it:\n" << run.Errors;
}

const std::string kUnsafe = "the card library is never loaded from there, so it is not looked for; working on simulated cards";
const std::string kHere = "makes the loader search the current directory";

INSTANTIATE_TEST_SUITE_P(
    Cases, TestWindowLibraryTest,
    ::testing::Values(
        RunCase{"OnlyAColon", ":", std::nullopt, "vantrel-test: LD_LIBRARY_PATH=\":\" " + kHere + " (an empty element); " + kUnsafe, ""},
        RunCase{"Dot", ".", std::nullopt, "vantrel-test: LD_LIBRARY_PATH=\".\" " + kHere + " (\".\"); " + kUnsafe, ""},
        RunCase{"TrailingColon", "/x:", std::nullopt, "LD_LIBRARY_PATH=\"/x:\" " + kHere + " (an empty element); " + kUnsafe, ""},
        RunCase{"LeadingColons", "::/x", std::nullopt, "LD_LIBRARY_PATH=\"::/x\" " + kHere + " (an empty element); " + kUnsafe, ""},
        RunCase{"TrailingSemicolon", "/x;", std::nullopt, "LD_LIBRARY_PATH=\"/x;\" " + kHere + " (an empty element); " + kUnsafe, ""},
        RunCase{"RelativeFolder", "cards", std::nullopt,
                "LD_LIBRARY_PATH=\"cards\" makes the loader search the relative folder \"cards\"; " + kUnsafe, ""},
        RunCase{"GoodFolderThenColon", "{complete}:", std::nullopt,
                "LD_LIBRARY_PATH=\"{complete}:\" " + kHere + " (an empty element); " + kUnsafe, "libqlib32.so loaded"},
        // The loader ignores an empty LD_LIBRARY_PATH, so there is nothing to warn about.
        RunCase{"Empty", "", std::nullopt, "vantrel-test: ", "makes the loader search"},
        RunCase{"Unset", std::nullopt, std::nullopt, "vantrel-test: ", "makes the loader search"},
        // A good library on an absolute folder is loaded, unless the simulated cards are asked for.
        RunCase{"CompleteLibraryOnThePath", "{complete}", std::nullopt,
                "vantrel-test: card library {complete}/libqlib32.so loaded", "simulated"},
        RunCase{"SimCardsChosenOverACompleteLibrary", "{complete}", "2,6",
                "vantrel-test: ZODA_SIM_CARDS=\"2,6\" is set: working on simulated cards (cards 2 and 6 answer)", "libqlib32.so loaded"},
        RunCase{"SimCardsChosenBeforeTheSearchIsChecked", ":", "2,6",
                "vantrel-test: ZODA_SIM_CARDS=\"2,6\" is set: working on simulated cards", "makes the loader search"},
        // The window sets the user's locale, so the loader's own words are German there; a
        // search that finds nothing must still say so.
        RunCase{"NothingFoundUnderAGermanLocale", "{complete}/../qlib_off_path", std::nullopt,
                "vantrel-test: no card library libqlib32.so found by the loader's search", "nicht", "de_DE.UTF-8"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace zoda
