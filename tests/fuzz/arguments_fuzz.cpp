// Fuzz target: the whole argument vector of vantrel, in-process on the simulated cards. Whatever
// the arguments, the tool ends with a status of 0 to 3, and a usage error says why in the
// tool's own words (never one of the parser's raw texts), then points to --help.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/vantrel_cli.h"

extern const std::string kFuzzAlphabet = "abcdefghilmnoprstuvwxyz0123456789-=,.x \n";

namespace {

// Arguments the target leaves out: those that wait long (the self-test's timed sequence), name
// files, or reach the network; the tool's handling of them has tests of its own.
bool Unwanted(std::string_view argument) {
    for (std::string_view word : {"selftest", "--output", "serve", "--remote", "--report"}) {
        if (argument.find(word) != std::string_view::npos) return true;
    }
    return argument.find('/') != std::string_view::npos;
}

// Texts of the argument parser that the tool replaces with its own. Each has a space, which no
// argument here holds, so an argument echoed in a message (escaped or not) never looks like one.
constexpr std::string_view kRawTexts[] = {"required but received", "The following argument", "At Most",
                                          "At least", "Expected exactly", "Could not convert", "is required",
                                          "not in {", "were not expected", " requires "};

[[noreturn]] void Fail(const char* what, const std::vector<std::string>& arguments, const std::string& errors) {
    std::fprintf(stderr, "%s\narguments:", what);
    for (const std::string& argument : arguments) std::fprintf(stderr, " [%s]", argument.c_str());
    std::fprintf(stderr, "\nstderr:\n%s\n", errors.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool environment_set = [] {
        // The simulated cards, never a card library of the machine.
        setenv("ZODA_SIM_CARDS", "all", 1);
        unsetenv("ZODA_TRACE");
        return true;
    }();
    (void)environment_set;
    std::vector<std::string> arguments;
    std::string current;
    for (std::size_t i = 0; i <= size; ++i) {
        const char c = i < size ? static_cast<char>(data[i]) : ' ';
        if (c == ' ' || c == '\n' || c == '\0') {
            if (!current.empty()) arguments.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (arguments.size() > 16) return 0;
    bool watch = false;
    for (const std::string& argument : arguments) {
        if (Unwanted(argument)) return 0;
        watch = watch || argument == "watch";
    }
    // A watch ends by itself, soon; one given its own duration is a usage error.
    if (watch) arguments.insert(arguments.end(), {"--duration", "0.002"});

    std::istringstream in;
    std::ostringstream out;
    std::ostringstream errors;
    const int status = zoda::cli::RunVantrel(arguments, in, out, errors);
    const std::string said = errors.str();
    if (status < 0 || status > 3) Fail("status outside 0..3", arguments, said);
    // The messages echo the arguments, which may hold anything: only the rest is checked. Each
    // echo, longest first, becomes a mark that joins no words.
    std::vector<std::string> echoed = arguments;
    std::sort(echoed.begin(), echoed.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string own = said;
    for (const std::string& argument : echoed) {
        for (std::size_t at = own.find(argument); at != std::string::npos; at = own.find(argument, at + 1)) {
            own.replace(at, argument.size(), "\x01");
        }
    }
    for (std::string_view raw : kRawTexts) {
        if (own.find(raw) != std::string::npos) Fail("a raw parser text", arguments, said);
    }
    if (status == 2) {
        const std::string prefix = "vantrel: ";
        const std::string hint = "vantrel: Run 'vantrel --help' for more information.\n";
        const bool says_why = said.size() > prefix.size() + hint.size() && said.compare(0, prefix.size(), prefix) == 0 &&
                              said.compare(said.size() - hint.size(), hint.size(), hint) == 0 &&
                              said.compare(0, hint.size(), hint) != 0;
        if (!says_why) Fail("a usage error that does not say why", arguments, said);
    }
    return 0;
}
