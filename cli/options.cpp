#include "cli/options.h"

#include <cstdio>
#include <string_view>

#include "cli/words.h"

namespace zoda::cli {
namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

CLI::Validator Make(std::function<std::string(std::string&)> check) { return CLI::Validator(std::move(check), "", ""); }

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

}  // namespace

CLI::Validator CardNumber() {
    return Make([](std::string& text) -> std::string {
        if (!ParseCardNumber(text)) return Quoted(text) + " is not a card number (1 to 8)";
        return {};
    });
}

CLI::Validator Word() {
    return Make([](std::string& text) -> std::string {
        std::string why;
        const auto word = ParseWord(text, why);
        if (!word) return Quoted(text) + ": " + why;
        text = std::to_string(*word);
        return {};
    });
}

CLI::Validator Line() {
    return Make([](std::string& text) -> std::string {
        std::string why;
        const auto line = ParseLine(text, why);
        if (!line) return Quoted(text) + ": " + why;
        text = std::to_string(*line);
        return {};
    });
}

CLI::Validator LineLevel() {
    return Make([](std::string& text) -> std::string {
        std::string why;
        if (!ParseLineLevel(text, why)) return Quoted(text) + ": " + why;
        return {};
    });
}

CLI::Validator LineList() {
    return Make([](std::string& text) -> std::string {
        std::string why;
        const auto mask = ParseLineList(text, why);
        if (!mask) return Quoted(text) + ": " + why;
        text = std::to_string(*mask);
        return {};
    });
}

CLI::Validator Bounded(std::uint32_t least, std::uint32_t most) {
    return Make([least, most](std::string& text) -> std::string {
        std::string why;
        const auto value = ParseBounded(text, least, most, why);
        if (!value) return Quoted(text) + " is " + why;
        text = std::to_string(*value);
        return {};
    });
}

CLI::Validator Seconds(double most) {
    return Make([most](std::string& text) -> std::string {
        const auto seconds = ParseSeconds(text);
        if (!seconds) return Quoted(text) + " is not a number of seconds above 0 (2, 0.25)";
        if (*seconds > most) {
            char bound[32];
            std::snprintf(bound, sizeof bound, "%.0f", most);
            return Quoted(text) + " is too big (at most " + bound + ")";
        }
        char exact[64];
        std::snprintf(exact, sizeof exact, "%.9f", *seconds);
        text = exact;
        return {};
    });
}

CLI::Validator Choice(const std::map<std::string, int>& choices) {
    return Make([choices](std::string& text) -> std::string {
        const auto found = choices.find(text);
        if (found != choices.end()) {
            text = std::to_string(found->second);
            return {};
        }
        std::string names;
        for (const auto& [name, value] : choices) names += (names.empty() ? "" : " or ") + name;
        return Quoted(text) + " is not " + names;
    });
}

std::string UsageMessage(const CLI::ParseError& error) {
    const std::string text = error.what();
    if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) return text;
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // "The following argument was not expected: frob" / "...arguments were not expected: a b"
        const std::size_t colon = text.find(": ");
        const std::string extras = colon == std::string::npos ? text : text.substr(colon + 2);
        if (StartsWith(extras, "-")) return "unknown option " + extras;
        return "unexpected argument " + Quoted(extras) + " (see the commands in 'vantrel --help')";
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        // "CARD is required", or "A subcommand is required" / "Requires at most 1 subcommands".
        const std::size_t is = text.find(" is required");
        if (is != std::string::npos && !StartsWith(text, "A subcommand")) return text.substr(0, is) + " is needed";
        return "one command is needed: list, read, write, direction, watch, selftest, linetest, set, get or run";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        const std::size_t colon = text.find(':');
        const std::string option = colon == std::string::npos ? std::string() : text.substr(0, colon);
        if (!option.empty() && text.find("received 0") != std::string::npos) return option + " needs a value";
        if (!option.empty()) return option + " takes one value";
        return "an option has too many or too few values";
    }
    if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) return "a value could not be read: " + text;
    if (dynamic_cast<const CLI::OptionNotFound*>(&error) != nullptr) return "unknown option: " + text;
    return text;
}

}  // namespace zoda::cli
