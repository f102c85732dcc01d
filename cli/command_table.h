#pragma once

#include <span>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace zoda::cli {

class TToolHost;

// One command of the tool: what the help lists, and how it is described to the parser.
struct TCommand {
    std::string_view Name;
    std::string_view Description;
    // Adds the command's arguments and options to `command` (the subcommand made from Name and
    // Description) and its callback, which runs it through `host` and leaves its exit status in
    // `status`.
    void (*Describe)(CLI::App& command, TToolHost& host, int& status);
};

// Every command, in the order the help lists them: the one list of the tool's commands.
std::span<const TCommand> Commands();

// The commands' names as a sentence lists them: "list, read, ..., run or serve".
std::string CommandNames();

// Each command's Describe, defined in the command's own file.
void DescribeList(CLI::App& command, TToolHost& host, int& status);
void DescribeRead(CLI::App& command, TToolHost& host, int& status);
void DescribeWrite(CLI::App& command, TToolHost& host, int& status);
void DescribeDirection(CLI::App& command, TToolHost& host, int& status);
void DescribeWatch(CLI::App& command, TToolHost& host, int& status);
void DescribeSelfTest(CLI::App& command, TToolHost& host, int& status);
void DescribeLineTest(CLI::App& command, TToolHost& host, int& status);
void DescribeSet(CLI::App& command, TToolHost& host, int& status);
void DescribeGet(CLI::App& command, TToolHost& host, int& status);
void DescribeRun(CLI::App& command, TToolHost& host, int& status);

}  // namespace zoda::cli
