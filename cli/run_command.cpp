#include "cli/run_command.h"

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/exit_status.h"
#include "cli/script.h"

namespace zoda::cli {
namespace {

struct TRunArguments {
    std::string ScriptFile = "-";
};

std::string ScriptName(const std::string& file) { return file == "-" ? "stdin" : file; }

// Reads the whole script first: from standard input, or from a file.
std::optional<TParsedScript> LoadScript(TToolHost& host, const std::string& file) {
    if (file == "-") return ParseScript(host.In());
    std::ifstream script(file);
    if (!script) {
        host.UsageError("cannot read the script " + file);
        return std::nullopt;
    }
    return ParseScript(script);
}

int RunScriptFile(TToolHost& host, const TRunArguments& arguments) {
    const std::optional<TParsedScript> script = LoadScript(host, arguments.ScriptFile);
    if (const int signal_number = TConsoleApplication::PendingSignal(); signal_number != 0) {
        return SignalStatus(signal_number);
    }
    if (!script) return kUsage;
    if (script->Error) {
        return host.UsageError(ScriptName(arguments.ScriptFile) + ":" + std::to_string(script->Error->Line) + ": " +
                               script->Error->Message);
    }
    return host.Run([&](TCommandContext& context) {
        return RunScript(context, script->Steps, ScriptName(arguments.ScriptFile));
    });
}

}  // namespace

void AddRunCommand(CLI::App& app, TToolHost& host, int& status) {
    auto arguments = std::make_shared<TRunArguments>();
    CLI::App* run = app.add_subcommand("run", "run a script of the test window's actions on one controller");
    run->add_option("FILE", arguments->ScriptFile, "the script; - or none for standard input")->type_name("");
    run->callback([&host, &status, arguments] { status = RunScriptFile(host, *arguments); });
}

}  // namespace zoda::cli
