#include "cli/tool_host.h"

#include <csignal>
#include <cstdlib>
#include <exception>

#include <CLI/CLI.hpp>

#include "controller/driver_call_text.h"
#include "cli/exit_status.h"
#include "cli/output.h"
#include "cli/session.h"

namespace zoda::cli {
namespace {

// What to do instead, for each reason the card library cannot serve.
const char kSimulationHint[] =
    "vantrel: no card is used; --sim (or ZODA_SIM_CARDS=all) works on the simulated cards instead";

}  // namespace

TToolHost::TToolHost(std::istream& in, std::ostream& out, std::ostream& errors)
    : in_(in), out_(out), errors_(errors), console_(errors), previous_application_(SetApplication(&console_)) {
    console_.SetTitle("vantrel");
}

TToolHost::~TToolHost() { SetApplication(previous_application_); }

CLI::App* TToolHost::AddCommand(CLI::App& app, const std::string& name, const std::string& description) {
    if (!described_.empty() && described_ != name) return nullptr;
    CLI::App* command = app.add_subcommand(name, description);
    // The help lists the commands under the group of each, which is "Subcommands" unless told.
    command->group("Commands");
    return command;
}

TDriverSettings TToolHost::Settings() const {
    TDriverSettings settings = TDriverSettings::FromEnvironment(std::getenv("ZODA_SIM_CARDS"), std::getenv("ZODA_TRACE"));
    settings.Program = "vantrel";
    if (const char* library_path = std::getenv("LD_LIBRARY_PATH"); library_path != nullptr) {
        settings.LibrarySearchPath = library_path;
    }
    // --sim alone keeps the cards the environment names, or else asks for all eight.
    if (options_.SimulatedCards && (!options_.SimulatedCards->empty() || !settings.SimulatedCards)) {
        settings.SimulatedCards = options_.SimulatedCards->empty() ? "all" : *options_.SimulatedCards;
        settings.SimulatedCardsSource = "--sim";
    }
    settings.Trace = settings.Trace || options_.Trace;
    settings.Remote = options_.Remote;
    // A pass on cards nobody asked for tested nothing: the simulated cards serve only when
    // asked for.
    settings.SimulateWithoutLibrary = false;
    return settings;
}

int TToolHost::Run(const std::function<int(TCommandContext&)>& work) {
    const TDriverSettings settings = Settings();
    const auto binding = TDriverBinding::Bind(settings, errors_);
    const TBindingReport& report = binding->Report();
    const std::vector<std::string> said = DescribeBinding(report, settings.Program);
    // A bad value of the simulated cards' setting is a usage error, as a bad --sim is.
    if (!report.SimulationComplaints.empty()) {
        for (std::size_t i = 0; i + 1 < report.SimulationComplaints.size(); ++i) {
            errors_ << "vantrel: " << report.SimulationComplaints[i] << '\n';
        }
        return UsageError(report.SimulationComplaints.back());
    }
    if (report.Serving == TBindingReport::TServing::NoCards) {
        for (const std::string& line : said) errors_ << line << '\n';
        errors_ << kSimulationHint << '\n';
        return kNoLibrary;
    }
    if (!options_.Quiet) {
        for (const std::string& line : said) errors_ << line << '\n';
    }
    errors_.flush();

    // Around the binding's driver (and its trace): which call is under way.
    TDriverCallNote note(TEndSignals::CallUnderWay());
    const TDriverDecorator<TDriverCallNote> noted(binding->Driver(), note);
    int status = kFailed;
    try {
        TCardSession session(errors_, TQUSBLanguage::English, noted.Driver());
        console_.OnTerminationSignal([&session](int) { session.Abandon(); });
        TReporter report_lines(out_, options_.Json);
        TCommandContext context{session, console_, report_lines, errors_, out_, options_.Json};
        status = work(context);
        console_.OnTerminationSignal(nullptr);
    } catch (const std::exception& failure) {
        // Caught here, so that the session's destruction, which closes the cards, has run.
        console_.OnTerminationSignal(nullptr);
        errors_ << "vantrel: " << failure.what() << '\n';
        status = kFailed;
    }
    // Results that did not reach their reader are a failure, whatever the command made of
    // them; a watch that ended on a closed pipe has said what it had to.
    if (!FlushedWell(out_) && status != SignalStatus(SIGPIPE)) {
        SayWriteError(out_, errors_);
        if (status == kDone) status = kFailed;
    }
    return status;
}

int UsageError(std::ostream& errors, const std::string& message) {
    errors << "vantrel: " << message << "\nvantrel: Run 'vantrel --help' for more information.\n";
    return kUsage;
}

}  // namespace zoda::cli
