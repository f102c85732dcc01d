#include "cli/options.h"

#include <cstdio>
#include <string_view>

#include "cli/command_table.h"
#include "cli/words.h"

namespace zoda::cli {
namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

CLI::Validator Make(std::function<std::string(std::string&)> check) { return CLI::Validator(std::move(check), "", ""); }

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// A value read by `parse` (text, why) -> optional, refused as "\"TEXT\": why" and passed on
// as its decimal number, so the option's own type reads it without a second parser.
template <class Parse>
CLI::Validator Normalized(Parse parse) {
    return Make([parse](std::string& text) -> std::string {
        std::string why;
        const auto value = parse(text, why);
        if (!value) return Quoted(text) + ": " + why;
        text = std::to_string(*value);
        return {};
    });
}

}  // namespace

CLI::Validator CardNumber() {
    return Make([](std::string& text) -> std::string {
        if (!ParseCardNumber(text)) return Quoted(text) + " is not a card number (1 to 8)";
        return {};
    });
}

CLI::Validator Word() {
    return Normalized([](std::string_view text, std::string& why) { return ParseWord(text, why); });
}

CLI::Validator Line() {
    return Normalized([](std::string_view text, std::string& why) { return ParseLine(text, why); });
}

CLI::Validator LineLevel() {
    return Make([](std::string& text) -> std::string {
        std::string why;
        if (!ParseLineLevel(text, why)) return Quoted(text) + ": " + why;
        return {};
    });
}

CLI::Validator LineList() {
    return Normalized([](std::string_view text, std::string& why) { return ParseLineList(text, why); });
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
        // Digits too many for the whole seconds are a number too big, not a wrong one.
        const std::size_t point = text.find('.');
        const std::string whole = text.substr(0, point);
        const bool digits = !whole.empty() && whole.find_first_not_of("0123456789") == std::string::npos;
        if (!seconds && !(digits && whole.size() > 9)) {
            return Quoted(text) + " is not a number of seconds above 0 (2, 0.25)";
        }
        if (!seconds || *seconds > most) {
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

CLI::Validator Choice(const std::vector<std::pair<std::string, int>>& choices) {
    return Make([choices](std::string& text) -> std::string {
        std::string names;
        for (std::size_t i = 0; i < choices.size(); ++i) {
            if (choices[i].first == text) {
                text = std::to_string(choices[i].second);
                return {};
            }
            names += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i].first;
        }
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
        return "one command is needed: " + CommandNames();
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        // "NAME: At least 1 required but received 0", "NAME: 1 required TYPE missing",
        // "NAME: At Most 1 required but received 2", "Expected exactly 1 arguments to NAME, got 2"
        std::string name;
        if (const std::size_t to = text.find(" arguments to "); StartsWith(text, "Expected")) {
            name = text.substr(to + 14, text.rfind(", got") - (to + 14));
        } else {
            name = text.substr(0, text.find(':'));
        }
        if (text.find("At Most") != std::string::npos || text.find("Expected exactly") != std::string::npos) {
            return name + " is given too many values";
        }
        return name + " needs a value";
    }
    if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
        // "Could not convert: --json = write" (a flag given a value it does not take).
        const std::string head = "Could not convert: ";
        const std::size_t equals = text.find(" = ");
        if (StartsWith(text, head) && equals != std::string::npos) {
            return text.substr(head.size(), equals - head.size()) + ": " + Quoted(text.substr(equals + 3)) +
                   " is not a value it takes";
        }
        return "a value of an option is not one it takes";
    }
    return "the arguments could not be read: " + text;
}

}  // namespace zoda::cli
