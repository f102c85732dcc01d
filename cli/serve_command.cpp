#include "cli/serve_command.h"

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/exit_status.h"
#include "cli/words.h"
#include "service/modbus_server.h"

namespace zoda::cli {
namespace {

struct TServeArguments {
    std::vector<std::string> Listen;
    std::string Cards;
    bool ReadOnly = false;
    std::vector<std::string> Allow;
    std::string MaxClients = "32";
    std::string IdleTimeout;
    std::string SafeWord;
    std::string SafeAfter;
    bool Quiet = false;
};

CLI::Validator Check(bool (*valid)(const std::string&), std::string what) {
    return CLI::Validator(
        [valid, what](std::string& text) -> std::string {
            return valid(text) ? std::string() : "\"" + text + "\" is not " + what;
        },
        "", "");
}

// "all", or card numbers 1 to 8 separated by commas: "1,3,4".
std::optional<std::array<bool, 8>> ParseCardList(const std::string& text) {
    std::array<bool, 8> cards{};
    if (text == "all") {
        cards.fill(true);
        return cards;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const auto card = ParseCardNumber(std::string_view(text).substr(start, comma - start));
        if (!card) return std::nullopt;
        cards[static_cast<std::size_t>(*card - 1)] = true;
        if (comma == std::string::npos) return cards;
        start = comma + 1;
    }
}

std::optional<service::TServiceOptions> Options(const TServeArguments& arguments, bool quiet) {
    service::TServiceOptions options;
    for (const std::string& text : arguments.Listen) options.Listen.push_back(*service::ParseListenAddress(text));
    if (!arguments.Cards.empty()) options.Cards = *ParseCardList(arguments.Cards);
    options.ReadOnly = arguments.ReadOnly;
    for (const std::string& text : arguments.Allow) options.Allow.push_back(*service::ParseNetwork(text));
    options.MaxClients = static_cast<int>(*ParsePositive(arguments.MaxClients));
    if (!arguments.IdleTimeout.empty()) {
        options.IdleTimeoutMs = static_cast<unsigned>(*ParseSeconds(arguments.IdleTimeout) * 1000.0 + 0.5);
        if (options.IdleTimeoutMs == 0) options.IdleTimeoutMs = 1;
    }
    if (!arguments.SafeWord.empty()) {
        options.SafeWord = *ParseWord(arguments.SafeWord);
        options.SafeAfterMs = *ParsePositive(arguments.SafeAfter);
    }
    options.Quiet = quiet;
    return options;
}

int Serve(TToolHost& host, const TServeArguments& arguments) {
    if (arguments.SafeWord.empty() != arguments.SafeAfter.empty()) {
        return host.UsageError("--safe-word and --safe-after go together");
    }
    const auto options = Options(arguments, arguments.Quiet);
    return host.Run([&](TCommandContext& context) -> int {
        TVantrel* controller = context.Session.Controller();
        if (controller == nullptr) return kFailed;
        service::TModbusServer server(*controller, *options, context.Errors);
        if (!server.Start()) return kFailed;
        // A signal caught while the cards were being opened ends the run before it serves.
        const int signal_number = server.Run();
        // Stopping it is what SIGINT, SIGTERM and SIGHUP are for: a normal end, as for watch.
        // SIGQUIT asks for an abnormal end, and says so in the status, with the cards closed all the same.
        return signal_number == SIGQUIT ? SignalStatus(SIGQUIT) : kDone;
    });
}

}  // namespace

void AddServeCommand(CLI::App& app, TToolHost& host, int& status) {
    auto arguments = std::make_shared<TServeArguments>();
    CLI::App* serve = host.AddCommand(app,
        "serve", "hold the cards open and answer Modbus TCP on them until SIGINT, SIGTERM, SIGHUP or SIGQUIT");
    if (serve == nullptr) return;
    serve->add_option("--listen", arguments->Listen,
                      "address and port to listen on, repeatable (default 127.0.0.1:1502; [::1]:1502 for IPv6)")
        ->type_name("ADDR:PORT")
        ->check(Check([](const std::string& s) { return service::ParseListenAddress(s).has_value(); },
                      "a numeric address and port such as 127.0.0.1:1502"));
    serve->add_option("--cards", arguments->Cards, "the cards served, such as 1,3 or all (default all)")
        ->type_name("LIST")
        ->check(Check([](const std::string& s) { return ParseCardList(s).has_value(); },
                      "a list of card numbers 1 to 8 such as 1,3, or all"));
    serve->add_flag("--read-only", arguments->ReadOnly, "refuse every write with exception 01");
    serve->add_option("--allow", arguments->Allow, "accept clients of this network only, repeatable (10.0.0.0/8)")
        ->type_name("CIDR")
        ->check(Check([](const std::string& s) { return service::ParseNetwork(s).has_value(); },
                      "a network such as 192.168.1.0/24, 10.1.2.3 or fd00::/8"));
    serve->add_option("--max-clients", arguments->MaxClients, "clients served at once (default 32)")
        ->type_name("N")
        ->check(Check([](const std::string& s) { return ParsePositive(s).has_value(); },
                      "a whole number of at least 1"));
    serve->add_option("--idle-timeout", arguments->IdleTimeout, "close a client that sends no request for S seconds")
        ->type_name("S")
        ->check(Check([](const std::string& s) { return ParseSeconds(s).has_value(); }, "a number of seconds above 0"));
    serve->add_option("--safe-word", arguments->SafeWord,
                      "the word the outputs go to when no client has written for --safe-after (or the last left)")
        ->type_name("WORD")
        ->check(Check([](const std::string& s) { return ParseWord(s).has_value(); }, "a word"));
    serve->add_option("--safe-after", arguments->SafeAfter, "milliseconds without a write before the safe word")
        ->type_name("MS")
        ->check(Check([](const std::string& s) { return ParsePositive(s).has_value(); },
                      "a whole number of at least 1"));
    serve->add_flag("--quiet", arguments->Quiet, "log no connects, refusals and disconnects");
    serve->callback([&host, &status, arguments] { status = Serve(host, *arguments); });
}

}  // namespace zoda::cli
