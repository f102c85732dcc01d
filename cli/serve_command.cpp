#include "cli/serve_command.h"

#include <array>
#include <cstdint>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/words.h"
#include "platform/numbers.h"
#include "service/modbus_server.h"

namespace zoda::cli {
namespace {

// Bounds of the numeric options, said in the message of a value beyond them. Each fits the
// service's own types in milliseconds with room to spare.
constexpr std::uint32_t kMostClients = 4096;
constexpr double kLongestIdleSeconds = 86'400;           // a day
constexpr std::uint32_t kLongestSafeAfterMs = 86'400'000;  // a day

using TCardSet = std::array<bool, service::TCardTable::kCardCount>;

// What the parser fills in: the typed options' values, and the options, to tell which were given.
struct TServeArguments {
    service::TServiceOptions Service;
    std::uint32_t CardMask = 0xFF;  // bit n-1: card n
    double IdleTimeoutSeconds = 0;
    std::uint32_t SafeWord = 0;
    std::uint32_t SafeAfterMs = 0;
    bool Quiet = false;
    const CLI::Option* IdleTimeout = nullptr;
    const CLI::Option* SafeWordOption = nullptr;
    const CLI::Option* SafeAfterOption = nullptr;
};

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The one reading of a list of cards: "all", or card numbers 1 to 8 separated by commas
// ("1,3,4"), as a mask with bit n-1 for card n.
TCardSet CardsOf(std::uint32_t mask) {
    TCardSet cards{};
    for (std::size_t slot = 0; slot < cards.size(); ++slot) cards[slot] = ((mask >> slot) & 1u) != 0;
    return cards;
}

// The card list checked and handed on as its mask in decimal, which the option's type reads.
CLI::Validator CardList() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const auto mask = ParseCardList(text, TVantrel::kCardCount);
            if (!mask || *mask == 0) return Quoted(text) + " is not a list of card numbers 1 to 8 such as 1,3, or all";
            text = std::to_string(*mask);
            return {};
        },
        "", "");
}

// A repeatable option whose every value `parse` reads once into `into`; a value it cannot read
// is a usage error that says what was expected.
template <class Value, class Parse>
CLI::Option* AddRepeated(CLI::App& command, const std::string& name, std::vector<Value>& into, Parse parse,
                         const std::string& expected, const std::string& what) {
    return command.add_option_function<std::vector<std::string>>(
        name,
        [&into, parse, name, expected](const std::vector<std::string>& texts) {
            for (const std::string& text : texts) {
                auto value = parse(text);
                if (!value) throw CLI::ValidationError(name, Quoted(text) + " is not " + expected);
                into.push_back(std::move(*value));
            }
        },
        what);
}

service::TServiceOptions Options(const TServeArguments& arguments) {
    service::TServiceOptions options = arguments.Service;
    options.Cards = CardsOf(arguments.CardMask);
    if (arguments.IdleTimeout->count() > 0) {
        const auto ms = static_cast<unsigned>(arguments.IdleTimeoutSeconds * 1000.0 + 0.5);
        options.IdleTimeoutMs = ms == 0 ? 1 : ms;
    }
    if (arguments.SafeWordOption->count() > 0) {
        options.SafeWord = arguments.SafeWord;
        options.SafeAfterMs = arguments.SafeAfterMs;
    }
    options.Quiet = arguments.Quiet;
    return options;
}

int Serve(TToolHost& host, const TServeArguments& arguments) {
    if ((arguments.SafeWordOption->count() > 0) != (arguments.SafeAfterOption->count() > 0)) {
        return host.UsageError("--safe-word and --safe-after go together");
    }
    if (arguments.SafeWordOption->count() > 0 && arguments.Service.ReadOnly) {
        return host.UsageError("--safe-word cannot go with --read-only, which changes no card");
    }
    const service::TServiceOptions options = Options(arguments);
    return host.Run([&](TCommandContext& context) -> int {
        TVantrel* controller = context.Session.Controller();
        if (controller == nullptr) return kFailed;
        service::TModbusServer server(*controller, options, context.Errors);
        if (!server.Start()) return kFailed;
        // A signal caught while the cards were being opened ends the run before it serves.
        const int signal_number = server.Run();
        // Stopping it is what SIGINT, SIGTERM and SIGHUP are for: a normal end, as for watch.
        // SIGQUIT asks for an abnormal end, and says so in the status, with the cards closed all the same.
        return signal_number == SIGQUIT ? SignalStatus(SIGQUIT) : kDone;
    });
}

}  // namespace

void DescribeServe(CLI::App& command, TToolHost& host, int& status) {
    auto arguments = std::make_shared<TServeArguments>();
    CLI::App* serve = &command;
    AddRepeated(*serve, "--listen", arguments->Service.Listen,
                [](const std::string& text) { return service::ParseListenAddress(text); },
                "a numeric address and port such as 127.0.0.1:1502",
                "address and port to listen on, repeatable (default 127.0.0.1:1502; [::1]:1502 for IPv6)")
        ->type_name("ADDR:PORT");
    serve->add_option("--cards", arguments->CardMask, "the cards served, such as 1,3 or all (default all)")
        ->type_name("LIST")
        ->transform(CardList());
    serve->add_flag("--read-only", arguments->Service.ReadOnly, "refuse every write function (5, 6, 15, 16, 23) with exception 01 and change no card, not even on opening it");
    AddRepeated(*serve, "--allow", arguments->Service.Allow,
                [](const std::string& text) { return service::ParseNetwork(text); },
                "a network such as 192.168.1.0/24, 10.1.2.3 or fd00::/8",
                "accept clients of this network only, repeatable (10.0.0.0/8)")
        ->type_name("CIDR");
    serve->add_option("--max-clients", arguments->Service.MaxClients,
                      "clients served at once, 1 to " + std::to_string(kMostClients) + " (default 32)")
        ->type_name("N")
        ->transform(Bounded(1, kMostClients));
    arguments->IdleTimeout =
        serve->add_option("--idle-timeout", arguments->IdleTimeoutSeconds,
                          "close a client that sends no request for S seconds, at most a day, 86400 (default 60)")
            ->type_name("S")
            ->transform(Seconds(kLongestIdleSeconds));
    arguments->SafeWordOption =
        serve->add_option("--safe-word", arguments->SafeWord,
                          "the word the outputs go to when no client has written for --safe-after (or the last left)")
            ->type_name("WORD")
            ->transform(Word());
    arguments->SafeAfterOption =
        serve->add_option("--safe-after", arguments->SafeAfterMs,
                          "milliseconds without a write before the safe word, 1 to " + std::to_string(kLongestSafeAfterMs))
            ->type_name("MS")
            ->transform(Bounded(1, kLongestSafeAfterMs));
    serve->add_flag("--quiet", arguments->Quiet, "log no connects, refusals and disconnects");
    serve->callback([&host, &status, arguments] { status = Serve(host, *arguments); });
}

}  // namespace zoda::cli
