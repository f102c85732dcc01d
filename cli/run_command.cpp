#include "cli/run_command.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "cli/exit_status.h"
#include "cli/script_reports.h"
#include "cli/script_runner.h"

namespace zoda::cli {
namespace {

// A stream as a script input (the tool's own tests hand it one), copying what it reads to a spool.
class TStreamInput final : public TScriptInput {
public:
    // The spool descriptor is borrowed: TState opens and closes it, so it must stay open while
    // this input is in use.
    TStreamInput(std::istream& in, int copy_to) : in_(in), copy_to_(copy_to) {}
    long Read(char* buffer, std::size_t size) override {
        // Reading up to the end sets the stream's fail bits along with the last bytes, so the call
        // after that lands here and returns 0. A bad stream gives -1 with errno set, as read(2)
        // would.
        if (!in_.good()) {
            if (in_.bad()) {
                errno = EIO;
                return -1;
            }
            return 0;
        }
        in_.read(buffer, static_cast<std::streamsize>(size));
        const long got = static_cast<long>(in_.gcount());
        // write may take fewer bytes than asked: of 10 it may take 6, and the next round sends the
        // other 4. An interrupted call is retried. Any other error stops the copying but not the
        // reading, so the check can finish and CopyError tells of it afterwards.
        for (long written = 0; written < got && copy_error_ == 0;) {
            const ssize_t now = ::write(copy_to_, buffer + written, static_cast<std::size_t>(got - written));
            if (now < 0 && errno != EINTR) copy_error_ = errno;
            if (now > 0) written += now;
        }
        // Bytes that arrived before the stream went bad are returned first; the error is then
        // reported by the next call.
        if (got == 0 && in_.bad()) {
            errno = EIO;
            return -1;
        }
        return got;
    }
    int CopyError() const { return copy_error_; }

private:
    std::istream& in_;
    int copy_to_;
    int copy_error_ = 0;
};

// The line editor of the prompt, libedit's readline interface, loaded only when a prompt is shown
// so that no other command pays for loading it. Without it the prompt reads plain lines.
class TLineEditor {
public:
    TLineEditor() {
        // The versioned name is tried first because the plain one is usually installed just with
        // development packages.
        for (const char* name : {"libedit.so.2", "libedit.so"}) {
            library_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (library_) break;
        }
        if (!library_) return;
        readline_ = reinterpret_cast<char* (*)(const char*)>(dlsym(library_, "readline"));
        add_history_ = reinterpret_cast<int (*)(const char*)>(dlsym(library_, "add_history"));
        if (auto using_history = reinterpret_cast<void (*)()>(dlsym(library_, "using_history"))) using_history();
        // Usable tests readline_ alone, so clearing it when either function is missing also
        // protects Remember from calling a null pointer.
        if (!readline_ || !add_history_) readline_ = nullptr;
    }
    // The library stays loaded: its history and editor state live in its own globals until the
    // program ends, and unloading it would leave them unreachable.
    ~TLineEditor() = default;
    TLineEditor(const TLineEditor&) = delete;
    TLineEditor& operator=(const TLineEditor&) = delete;

    bool Usable() const { return readline_ != nullptr; }
    // The next line typed, nothing at the end of input.
    std::optional<std::string> ReadLine(const std::string& prompt) {
        // May be called only when Usable is true. readline returns memory from malloc that the
        // caller must free, and null at the end of input; an empty line is still a line.
        char* text = readline_(prompt.c_str());
        if (!text) return std::nullopt;
        std::string line(text);
        std::free(text);
        return line;
    }
    void Remember(const std::string& line) { add_history_(line.c_str()); }

private:
    void* library_ = nullptr;
    char* (*readline_)(const char*) = nullptr;
    int (*add_history_)(const char*) = nullptr;
};

}  // namespace

struct TScriptRun::TState {
    TRunArguments Arguments;
    std::string Name;
    std::istream* In = nullptr;
    std::ostream* Out = nullptr;
    int Fd = -1;          // the script's file descriptor (0 for standard input)
    bool OwnsFd = false;
    int Spool = -1;       // the private copy of the script, made while it is checked, that runs
    bool Interactive = false;
    bool Tap = false;
    TScriptCheck Check;
    std::unique_ptr<TJUnitReport> JUnit;

    ~TState() {
        if (OwnsFd && Fd >= 0) close(Fd);
        if (Spool >= 0) close(Spool);
    }
};

TScriptRun::~TScriptRun() = default;

namespace {

// A script that cannot be read whole still gets its reports, so that a CI reading only them
// fails it: TAP bails out, the JUnit file has one error case.
void ReportUnreadable(TScriptRun::TState& state, const std::string& problem) {
    // The bail-out writes the TAP version line itself, so no TAP report may have begun on this
    // stream before.
    if (state.Tap) TTapReport(*state.Out).BailOut(problem);
    if (!state.JUnit) return;
    TStepResult result;
    result.Line = state.Check.Line;
    result.Action = "read";
    result.Text = "reading the script";
    result.Passed = false;
    // The case names the line; its message is what is wrong there.
    result.Message = state.Check.Line != 0 ? state.Check.Message : problem;
    // The report needs the whole sequence: End is what writes the file, and Begin sets the name
    // and start time it uses.
    state.JUnit->Begin(state.Name, 0);
    state.JUnit->Step(result);
    state.JUnit->End(kUsage, state.Check.Line, 0);
}

}  // namespace

std::unique_ptr<TScriptRun> TScriptRun::Prepare(const TRunArguments& arguments, std::istream& in, std::ostream& out,
                                                std::ostream& errors, int& status) {
    auto state = std::make_unique<TState>();
    state->Arguments = arguments;
    state->In = &in;
    state->Out = &out;
    std::string junit_path;
    for (const std::string& report : arguments.Reports) {
        if (report == "tap") {
            state->Tap = true;
        } else if (report.rfind("junit=", 0) == 0 && report.size() > 6) {
            junit_path = report.substr(6);
        } else {
            status = UsageError(errors, "--report: " + QuotedText(report) + " is not tap or junit=FILE");
            return nullptr;
        }
    }
    if (state->Tap && arguments.Json) {
        status = UsageError(errors, "--report tap and --json both write on standard output: choose one");
        return nullptr;
    }

    const bool from_stdin = !arguments.File || *arguments.File == "-";
    state->Name = from_stdin ? "stdin" : PrintableText(*arguments.File);
    if (from_stdin && arguments.InIsStandardInput) {
        // A closed standard input must be said before anything opens a file, which would get
        // descriptor 0 and be read as the script.
        if (fcntl(0, F_GETFD) < 0) {
            status = UsageError(errors, "cannot read the script stdin: " + std::string(std::strerror(errno)));
            return nullptr;
        }
        state->Fd = 0;
        state->Interactive = !arguments.File && isatty(0) == 1;
    } else if (!from_stdin) {
        state->Fd = open(arguments.File->c_str(), O_RDONLY | O_CLOEXEC);
        if (state->Fd < 0) {
            status = UsageError(errors, "cannot read the script " + state->Name + ": " + std::strerror(errno));
            return nullptr;
        }
        state->OwnsFd = true;
    }
    if (!junit_path.empty()) {
        state->JUnit = std::make_unique<TJUnitReport>(junit_path);
        std::string reason;
        if (!state->JUnit->Opened(reason)) {
            status = UsageError(errors, "cannot write the report " + PrintableText(junit_path) + ": " + reason);
            return nullptr;
        }
    }

    if (!state->Interactive) {
        // Every script runs from a private copy made while it is checked, a file too: a file read
        // again could have been overwritten or cut short in the meantime, and its unchecked lines
        // (or half a last `expect`) would run.
        struct stat info {};
        const bool regular_file = state->Fd >= 0 && fstat(state->Fd, &info) == 0 && S_ISREG(info.st_mode);
        int error = 0;
        state->Spool = OpenUnlinkedTemporary(error);
        if (state->Spool < 0) {
            status = UsageError(errors, "cannot keep the script from " + state->Name +
                                            " in a temporary file (TMPDIR): " + std::strerror(error));
            return nullptr;
        }
        int copy_error = 0;
        if (state->Fd >= 0) {
            const std::uint64_t limit =
                regular_file ? static_cast<std::uint64_t>(info.st_size) + TFileInput::kMaxCopyBytes : TFileInput::kMaxCopyBytes;
            TFileInput input(state->Fd, state->Spool, limit);
            state->Check = CheckScript(input);
            copy_error = input.CopyError();
            if (input.TooLongToCopy()) {
                status = UsageError(errors, regular_file ? "the script " + state->Name + " grew by more than " +
                                                               std::to_string(TFileInput::kMaxCopyBytes >> 20) +
                                                               " MiB while it was read"
                                                         : "the script from " + state->Name + " goes on past " +
                                                               std::to_string(TFileInput::kMaxCopyBytes >> 20) +
                                                               " MiB, the most kept of a script that cannot be read "
                                                               "again; give a longer script as a file");
                return nullptr;
            }
        } else {
            TStreamInput input(in, state->Spool);
            state->Check = CheckScript(input);
            copy_error = input.CopyError();
        }
        if (state->Check.Problem == TScriptCheck::TProblem::Signal) {
            status = SignalStatus(TConsoleApplication::PendingSignal());
            return nullptr;
        }
        if (!state->Check.Ok()) {
            const std::string problem = DescribeCheckProblem(state->Check, state->Name);
            status = UsageError(errors, problem);
            ReportUnreadable(*state, problem);
            return nullptr;
        }
        if (copy_error != 0) {
            status = UsageError(errors, "cannot keep the script from " + state->Name +
                                            " in a temporary file (TMPDIR): " + std::strerror(copy_error));
            return nullptr;
        }
        if (lseek(state->Spool, 0, SEEK_SET) != 0) {
            status = UsageError(errors, "cannot read the script " + state->Name + " again: " + std::strerror(errno));
            return nullptr;
        }
        // Nothing reads the script itself from here on.
        if (state->OwnsFd) close(state->Fd);
        state->Fd = -1;
        state->OwnsFd = false;
    }
    std::unique_ptr<TScriptRun> run(new TScriptRun());
    run->state_ = std::move(state);
    status = kDone;
    return run;
}

int TScriptRun::Run(TCommandContext& context) {
    TState& state = *state_;
    TScriptReports reports;
    if (state.Arguments.Json) {
        reports.Add(std::make_unique<TJsonScriptReport>(*state.Out));
    } else if (state.Tap) {
        reports.Add(std::make_unique<TTapReport>(*state.Out));
    } else {
        reports.Add(std::make_unique<TPlainScriptReport>(context.Report));
    }
    if (state.JUnit) reports.Add(std::move(state.JUnit));
    TScriptOptions options;
    options.KeepGoing = state.Arguments.KeepGoing;
    TScriptRunner runner(context, reports, state.Name, options);

    int status = kDone;
    std::uint64_t not_run = 0;
    if (state.Interactive) {
        reports.Begin(state.Name, TScriptReport::kChecksUnknown);
        state.Out->flush();
        status = RunInteractive(context, runner);
    } else {
        reports.Begin(state.Name, state.Check.Checks);
        TFileInput input(state.Spool);
        status = RunCheckedScript(input, runner);
        not_run = state.Check.Checks - std::min(state.Check.Checks, runner.ChecksRun());
    }
    reports.End(status, runner.StoppedAt(), not_run);
    state.Out->flush();
    if (!reports.Good(context.Errors) && status == kDone) status = kFailed;
    return status;
}

int TScriptRun::RunInteractive(TCommandContext& context, TScriptRunner& runner) {
    TState& state = *state_;
    TLineEditor editor;
    TFileInput plain_input(0);
    TLineReader plain(plain_input);
    // Lives outside the loop, so one parse state serves all lines of the session.
    TParseState parse;
    std::uint64_t number = 0;
    for (;;) {
        const std::string prompt = "vantrel card " + std::to_string(runner.CurrentCard()) + "> ";
        std::string line;
        if (editor.Usable()) {
            std::optional<std::string> typed = editor.ReadLine(prompt);
            if (!typed) break;
            line = std::move(*typed);
            // The editor keeps no line count that is used here, so it is counted by hand; the
            // plain reader supplies its own number.
            ++number;
        } else {
            *state.Out << prompt << std::flush;
            std::string_view text;
            const TLineReader::TResult result = plain.Next(text);
            if (result == TLineReader::TResult::End || result == TLineReader::TResult::ReadError) break;
            number = plain.Number();
            // An overlong line ends the session, whereas a line that does not parse is reported
            // and followed by a new prompt.
            if (result == TLineReader::TResult::TooLong) {
                context.Errors << "vantrel: stdin:" << number << ": the line is longer than "
                               << TLineReader::kMaxLineBytes << " bytes\n";
                break;
            }
            line = std::string(text);
        }
        // Asked before the line is parsed, so that a line completed while a signal came in is not
        // carried out on the card.
        if (TConsoleApplication::PendingSignal() != 0) break;
        // Every line typed is remembered, a mistyped one too, so it can be called back and mended.
        if (editor.Usable() && line.find_first_not_of(" \t") != std::string::npos) editor.Remember(line);
        try {
            std::optional<TScriptStep> step = ParseLine(line, parse);
            if (!step) continue;
            step->Line = number;
            // A failed step alone does not end the prompt; the loop stops when the output can no
            // longer be written. The failure still shows in the final status through AnyFailed.
            if (!runner.Run(*step) && runner.WriteFailed()) break;
        } catch (const TLineError& error) {
            context.Errors << "vantrel: " << state.Name << ":" << number << ": " << error.Message() << '\n';
        }
        state.Out->flush();
        context.Errors.flush();
        if (TConsoleApplication::PendingSignal() != 0 || context.Session.Abandoned()) break;
    }
    // A signal outranks failed checks, so the caller sees the interruption in the exit status.
    if (const int signal_number = TConsoleApplication::PendingSignal(); signal_number != 0) {
        return SignalStatus(signal_number);
    }
    *state.Out << std::flush;
    return runner.AnyFailed() ? kFailed : kDone;
}

}  // namespace zoda::cli
