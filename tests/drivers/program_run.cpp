/*
 * Starts a program in a child process, collects its two output streams and reports how it ended.
 * RunProgram prepares the argument and environment arrays, forks, polls both pipes until each is
 * at its end or the time is up, and then reaps the child. The streams are read together because a
 * child blocked on one full pipe could not go on to finish the other.
 */
#include "program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zoda::testing {
namespace {

std::vector<std::string> ChildEnvironment(const TProgramRun& run) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item = *entry;
        // Drops inherited variables the map names, so a replaced one is not listed twice and a
        // nullopt one is gone. With PATH=/bin inherited and PATH set to /x, only PATH=/x remains.
        if (!run.Environment.contains(item.substr(0, item.find('=')))) environment.push_back(item);
    }
    for (const auto& [name, value] : run.Environment) {
        if (value) environment.push_back(name + "=" + *value);
    }
    return environment;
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
        // errno counts only after a failed read; a read of 0 bytes means the write end is closed.
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

}  // namespace

TProgramResult RunProgram(const std::string& program, const TProgramRun& run) {
    // Everything the child needs is made before the fork: after it, only exec's kind of calls.
    std::vector<std::string> environment = ChildEnvironment(run);
    std::vector<char*> envp;
    // These pointers reach into the strings, so environment must stay unchanged until execve.
    for (std::string& item : environment) envp.push_back(item.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), run.Arguments.begin(), run.Arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (!run.Folder.empty() && chdir(run.Folder.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // If this process kept a write end open, the read end would never come to its end.
    close(out[1]);
    close(err[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);

    TProgramResult result;
    const auto deadline = std::chrono::steady_clock::now() + run.Timeout;
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(child, SIGKILL);
            result.TimedOut = true;
            break;
        }
        pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        poll(fds, 2, static_cast<int>(left.count()));
        // Any event counts, as a closed pipe may report POLLHUP without POLLIN.
        if (out_open && fds[0].revents != 0) out_open = Drain(out[0], result.Out);
        if (err_open && fds[1].revents != 0) err_open = Drain(err[0], result.Errors);
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by the SIGKILL above gives 128 + 9 = 137.
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// An empty text gives no lines, and a final line break adds no empty one.
std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace zoda::testing
