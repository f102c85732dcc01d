// How the test program ends with a card open: on SIGINT, SIGTERM and SIGHUP, and when its X
// connection is lost, the card's close call is in the driver trace before the process ends;
// a signal during a running self-test waits for the test, dismissing its boxes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zoda {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr auto kReadyWithin = 20s;
constexpr auto kEndWithin = 10s;

// A child process with its stdout on a pipe and its stderr in a file.
class TChild {
public:
    TChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
        char pattern[] = "/tmp/zoda_ending_XXXXXX";
        const int err_fd = mkstemp(pattern);
        err_path_ = pattern;
        int out[2];
        if (err_fd < 0 || pipe2(out, O_CLOEXEC) != 0) return;
        out_ = out[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // The inherited environment without what `environment` sets (getenv takes the first);
        // a name without "=" there is left out altogether.
        std::vector<std::string> env_strings;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string name = std::string(*entry).substr(0, std::string(*entry).find('=') + 1);
            bool overridden = false;
            for (const std::string& setting : environment) {
                overridden |= setting.rfind(name, 0) == 0 || setting + "=" == name;
            }
            if (!overridden) env_strings.emplace_back(*entry);
        }
        for (const std::string& setting : environment) {
            if (setting.find('=') != std::string::npos) env_strings.push_back(setting);
        }
        std::vector<char*> env;
        for (std::string& entry : env_strings) env.push_back(entry.data());
        env.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err_fd);
    }
    ~TChild() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        unlink(err_path_.c_str());
    }

    pid_t Pid() const { return pid_; }

    // Whether the child wrote `line` on stdout within `limit`.
    bool WaitForLine(const std::string& line, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (out_text_.find(line + "\n") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{out_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[256];
            const ssize_t got = read(out_, chunk, sizeof chunk);
            if (got <= 0) return false;
            out_text_.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }

    // The exit status (128 + N for a death by signal N), or -1 when it has not ended in `limit`.
    int Wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    std::string Errors() const {
        std::ifstream file(err_path_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string out_text_;
    std::string err_path_;
};

const std::vector<std::string> kOffscreenSimulation = {"QT_QPA_PLATFORM=offscreen", "ZODA_SIM_CARDS=all",
                                                       "ZODA_TRACE=1"};

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

struct SignalCase {
    const char* Name;
    int Signal;
    const char* Mode;  // "" a card open, "test" a self-test running on it, "box" an open's box up
    const char* SimulatedCards = "all";
};
void PrintTo(const SignalCase& row, std::ostream* out) { *out << row.Name; }

class EndOnSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EndOnSignalTest, ClosesTheOpenCardAndEndsWith128PlusTheSignal) {
    TChild program({ZODA_END_PROBE, GetParam().Mode}, {"QT_QPA_PLATFORM=offscreen", "ZODA_TRACE=1",
                                                       std::string("ZODA_SIM_CARDS=") + GetParam().SimulatedCards});
    ASSERT_GT(program.Pid(), 0);
    ASSERT_TRUE(program.WaitForLine("ready", kReadyWithin)) << program.Errors();
    ASSERT_THAT(program.Errors(), HasSubstr("QAPIExtOpenCard(")) << "the card was opened";
    ASSERT_EQ(kill(program.Pid(), GetParam().Signal), 0);
    EXPECT_EQ(program.Wait(kEndWithin), 128 + GetParam().Signal) << program.Errors();
    const std::string errors = program.Errors();
    EXPECT_EQ(Count(errors, "QAPIExtCloseCard("), 1U) << errors;
    EXPECT_THAT(errors, Not(HasSubstr("second signal")));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndOnSignalTest,
    ::testing::Values(SignalCase{"Interrupt", SIGINT, ""}, SignalCase{"Terminate", SIGTERM, ""},
                      SignalCase{"Hangup", SIGHUP, ""}, SignalCase{"Quit", SIGQUIT, ""},
                      SignalCase{"TerminateDuringTheSelfTest", SIGTERM, "test"},
                      SignalCase{"HangupWhileAnOpensBoxIsUp", SIGHUP, "box", "1"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A second signal ends a program whose event loop is stuck (in a driver call that does not
// return, say) at once, saying so; the first alone could not.
TEST(EndOnSignalTest, SecondSignalEndsAStuckProgramAtOnce) {
    TChild program({ZODA_END_PROBE, "hang"}, kOffscreenSimulation);
    ASSERT_TRUE(program.WaitForLine("ready", kReadyWithin)) << program.Errors();
    kill(program.Pid(), SIGTERM);
    EXPECT_EQ(program.Wait(300ms), -1) << "the first signal waits for the event loop";
    kill(program.Pid(), SIGINT);
    EXPECT_EQ(program.Wait(kEndWithin), 128 + SIGINT);
    EXPECT_THAT(program.Errors(), HasSubstr("vantrel-test: a second signal: ending at once, cards may stay open"));
}

// Whether `text` shows on the child's stderr within `within`.
bool ErrorsShow(const TChild& program, const std::string& text, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (program.Errors().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Stuck in a driver call (the card library's open does not return), the program names the call
// after 5 s, says that it waits for it at the first signal and names it when the second ends
// the program.
TEST(EndOnSignalTest, SignalsNameTheDriverCallThatDoesNotReturn) {
    char log_pattern[] = "/tmp/zoda_hanging_XXXXXX";
    const int log_fd = mkstemp(log_pattern);
    ASSERT_GE(log_fd, 0);
    close(log_fd);
    const std::string log = log_pattern;
    TChild program({ZODA_END_PROBE, ""},
                   {"QT_QPA_PLATFORM=offscreen", "ZODA_SIM_CARDS", "ZODA_REMOTE",
                    std::string("LD_LIBRARY_PATH=") + HANGING_QLIB_DIR, "ZODA_TEST_QLIB_LOG=" + log});
    ASSERT_GT(program.Pid(), 0);
    const auto deadline = std::chrono::steady_clock::now() + kReadyWithin;
    auto open_begun = [&log] {
        std::ifstream file(log);
        std::stringstream text;
        text << file.rdbuf();
        return text.str().find("open begun") != std::string::npos;
    };
    while (!open_begun() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    const bool begun = open_begun();
    unlink(log.c_str());
    ASSERT_TRUE(begun) << "the window's open did not reach the card library: " << program.Errors();
    // Named once it has run for 5 s, signal or not; the first signal then meets a long call.
    EXPECT_TRUE(ErrorsShow(program,
                           "vantrel-test: the driver call QAPIExtOpenCard(92, 0) has not returned after 5 s; a "
                           "second Ctrl-C (or termination signal) ends the program\n",
                           kReadyWithin))
        << program.Errors();

    kill(program.Pid(), SIGTERM);
    EXPECT_TRUE(ErrorsShow(program,
                           "vantrel-test: waiting for the driver call QAPIExtOpenCard(92, 0) to return before the "
                           "cards are closed; a second signal ends the program at once\n",
                           kEndWithin))
        << program.Errors();
    EXPECT_EQ(program.Wait(300ms), -1) << "the first signal waits for the call";
    kill(program.Pid(), SIGINT);
    EXPECT_EQ(program.Wait(kEndWithin), 128 + SIGINT);
    EXPECT_THAT(program.Errors(), HasSubstr("vantrel-test: a second signal: ending at once while the driver call "
                                            "QAPIExtOpenCard(92, 0) had not returned; cards may stay open\n"));
}

// nohup keeps SIGHUP ignored: a closed terminal must not end the program.
TEST(EndOnSignalTest, HangupIgnoredAtStartStaysIgnored) {
    TChild program({"/usr/bin/nohup", ZODA_END_PROBE, ""}, kOffscreenSimulation);
    ASSERT_TRUE(program.WaitForLine("ready", kReadyWithin)) << program.Errors();
    kill(program.Pid(), SIGHUP);
    EXPECT_EQ(program.Wait(500ms), -1) << "ended by an ignored SIGHUP";
    kill(program.Pid(), SIGTERM);
    EXPECT_EQ(program.Wait(kEndWithin), 128 + SIGTERM);
    EXPECT_EQ(Count(program.Errors(), "QAPIExtCloseCard("), 1U) << program.Errors();
}

// Remote cards: the binding's line names the server, and the program (no panel to show) ends
// on a signal as on the simulated cards. Nothing listens on port 1: no card answers there.
TEST(EndOnSignalTest, RemoteCardsNamedAndEndedLikeOthers) {
    TChild program({VANTREL_TEST_PROGRAM}, {"QT_QPA_PLATFORM=offscreen", "ZODA_REMOTE=127.0.0.1:1"});
    ASSERT_GT(program.Pid(), 0);
    ErrorsShow(program, "remote cards at", kReadyWithin);
    EXPECT_THAT(program.Errors(), HasSubstr("vantrel-test: remote cards at 127.0.0.1:1 (Modbus TCP)"));
    EXPECT_THAT(program.Errors(), Not(HasSubstr("simulated cards")));
    kill(program.Pid(), SIGTERM);
    EXPECT_EQ(program.Wait(kEndWithin), 128 + SIGTERM) << program.Errors();
}

// Qt's X11 platform calls exit() when its connection breaks; the card is closed on the way out.
TEST(EndOnLostDisplayTest, ClosesTheOpenCardWhenTheXServerGoes) {
    const std::string xvfb = ZODA_XVFB;
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    // Xvfb says the display number it took on the descriptor given.
    int display_pipe[2];
    ASSERT_EQ(pipe(display_pipe), 0);
    const std::string fd = std::to_string(display_pipe[1]);
    pid_t server = -1;
    std::vector<std::string> server_args = {xvfb, "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
    std::vector<char*> args;
    for (std::string& arg : server_args) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, display_pipe[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&server, xvfb.c_str(), &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(display_pipe[1]);
    std::string display;
    pollfd poll_fd{display_pipe[0], POLLIN, 0};
    while (display.find('\n') == std::string::npos && poll(&poll_fd, 1, 10'000) > 0) {
        char chunk[16];
        const ssize_t got = read(display_pipe[0], chunk, sizeof chunk);
        if (got <= 0) break;
        display.append(chunk, static_cast<std::size_t>(got));
    }
    close(display_pipe[0]);
    auto stop_server = [&server] {
        if (server <= 0) return;
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        server = -1;
    };
    if (display.find('\n') == std::string::npos) {
        stop_server();
        GTEST_SKIP() << "Xvfb did not start";
    }
    display = ":" + display.substr(0, display.find('\n'));

    {
        // Qt's exit() leaves every object of the running program behind, which a leak check
        // would report; what is checked here is the close on the way out.
        TChild program({ZODA_END_PROBE, ""}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display, "ZODA_SIM_CARDS=all",
                                              "ZODA_TRACE=1", "XAUTHORITY=/dev/null", "ASAN_OPTIONS=detect_leaks=0"});
        const bool ready = program.WaitForLine("ready", kReadyWithin);
        stop_server();
        ASSERT_TRUE(ready) << program.Errors();
        const int status = program.Wait(kEndWithin);
        EXPECT_NE(status, -1) << "still running without its display";
        EXPECT_NE(status, 0);
        EXPECT_LT(status, 128) << "ended by a signal, not by exit()";
        EXPECT_EQ(Count(program.Errors(), "QAPIExtCloseCard("), 1U) << program.Errors();
    }
    stop_server();
}

}  // namespace
}  // namespace zoda
