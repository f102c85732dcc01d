/*
 * Starts a program with its three standard streams on pipes and collects what it writes until both
 * output pipes close or the deadline passes. The child side of the fork only rewires descriptors,
 * environment and folder before it becomes the program. The parent side feeds the input, then
 * alternates between polling the pipes and deciding whether a signal is due. Reaping comes last,
 * so the status is known only after reading has stopped.
 */
#include "tests/support/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zoda::testing {
namespace {

using Clock = std::chrono::steady_clock;

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + " failed");
}

[[noreturn]] void StartChild(const std::string& program, const ProcessRun& run, int in, int out, int err) {
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    for (const auto& [name, value] : run.Environment) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    // Leaves by _exit, so the forked copy neither runs the test program's exit handlers nor
    // flushes its buffered output a second time. Status 126 means the folder could not be entered,
    // 127 below that execv failed.
    if (!run.Folder.empty() && chdir(run.Folder.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : run.Arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// Reads what is there; false at the end of the stream.
bool Drain(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // An empty pipe or an interrupted read leaves the stream open for the next poll; zero
        // bytes or another error ends it.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        return false;
    }
}

// Whether `signal_number` is still pending in process `pid`, not yet taken by it: two of the same
// signal that meet pending are one, so the next is sent only once the one before was taken.
// /proc/PID/status shows the pending signals of its thread (SigPnd) and of the process (ShdPnd).
bool SignalPending(pid_t pid, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // Bit N-1 of the mask stands for signal N: SIGTERM, 15, is 0x4000.
    const unsigned long long bit = 1ull << (signal_number - 1);
    bool pending = false;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            pending = pending || (std::strtoull(line.c_str() + 7, nullptr, 16) & bit) != 0;
        }
    }
    return pending;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const ProcessRun& run) {
    int in[2];
    int out[2];
    int err[2];
    Check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe");
    const pid_t child = fork();
    Check(child >= 0, "fork");
    if (child == 0) {
        int out_fd = out[1];
        if (!run.OutputFile.empty()) out_fd = open(run.OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (run.OutputReaderGone) {
            int gone[2];
            if (pipe(gone) == 0) {
                close(gone[0]);
                out_fd = gone[1];
            }
        }
        StartChild(program, run, in[0], out_fd, err[1]);
    }
    // The parent must drop its copies of the write ends, or the reads would never meet the end of
    // the stream.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    // The input is small; a program that ends without reading it must not stop us.
    signal(SIGPIPE, SIG_IGN);
    if (!run.Input.empty()) {
        const ssize_t written = write(in[1], run.Input.data(), run.Input.size());
        (void)written;
    }
    close(in[1]);
    // Drain reads until nothing is left, so on a blocking pipe it would hang there and miss the
    // deadline.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);

    ProcessResult result;
    const Clock::time_point deadline = Clock::now() + run.Timeout;
    bool out_open = true;
    int signals_sent = 0;
    bool awaiting_taken = false;
    bool err_open = true;
    while (out_open || err_open) {
        if (Clock::now() >= deadline) {
            kill(child, SIGKILL);
            result.TimedOut = true;
            break;
        }
        // poll skips a negative descriptor and leaves its revents 0, so a finished stream no
        // longer wakes the loop.
        pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        poll(fds, 2, 5);
        if (out_open && fds[0].revents != 0) out_open = Drain(out[0], result.Out);
        if (out_open && run.CloseOutputAfterFirstLine && result.Out.find('\n') != std::string::npos) {
            close(out[0]);
            // The -1 keeps the cleanup after the loop from closing this descriptor twice.
            out[0] = -1;
            out_open = false;
        }
        if (err_open && fds[1].revents != 0) err_open = Drain(err[0], result.Errors);
        if (awaiting_taken) awaiting_taken = SignalPending(child, run.Signal);
        if (!result.Signalled && !awaiting_taken && run.Signal != 0 && run.SignalWhen && run.SignalWhen(result.Errors)) {
            kill(child, run.Signal);
            // With a SignalCount of 2 the first send gives 1 >= 2, false, and the second 2 >= 2,
            // true, which stops further sends.
            result.Signalled = ++signals_sent >= run.SignalCount;
            awaiting_taken = true;
        }
    }
    if (out[0] >= 0) close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed at the timeout by SIGKILL, 9, reports 137.
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line, but blank lines between others are kept: "a\n\nb\n"
    // gives "a", "" and "b".
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace zoda::testing
