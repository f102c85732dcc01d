#pragma once

#include <cstdint>
#include <utility>
#include <vector>
#include <string>

#include <CLI/CLI.hpp>

namespace zoda::cli {

// Checks of the tool's typed options, run on the text before CLI11 converts it. Each says in
// the tool's words what is wrong ("\"9\" is not a card number (1 to 8)", "\"70000\" is too big
// (at most 60000)") and hands the value on in decimal, so the conversion after it never fails.
CLI::Validator CardNumber();
CLI::Validator Word();
CLI::Validator Line();
CLI::Validator LineLevel();
CLI::Validator LineList();
CLI::Validator Bounded(std::uint32_t least, std::uint32_t most);
CLI::Validator Seconds(double most);
// One of the named choices, handed on as the number it maps to: for enum options.
CLI::Validator Choice(const std::vector<std::pair<std::string, int>>& choices);

// The tool's message for a parse error, instead of CLI11's own texts.
std::string UsageMessage(const CLI::ParseError& error);

}  // namespace zoda::cli
