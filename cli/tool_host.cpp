#include "cli/tool_host.h"

#include <cstdlib>
#include <exception>

#include "cli/exit_status.h"
#include "cli/session.h"

namespace zoda::cli {

TToolHost::TToolHost(std::istream& in, std::ostream& out, std::ostream& errors)
    : in_(in), out_(out), errors_(errors), console_(errors), previous_application_(SetApplication(&console_)) {
    console_.SetTitle("vantrel");
}

TToolHost::~TToolHost() { SetApplication(previous_application_); }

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
    return settings;
}

int TToolHost::Run(const std::function<int(TCommandContext&)>& work) {
    const TDriverSettings settings = Settings();
    const auto binding = TDriverBinding::Bind(settings, errors_);
    const bool refused = binding->LibraryStatus() == TLibraryStatus::Refused;
    TBindingReport said = binding->Report();
    // A refused library ends the tool: no line may promise the simulated cards.
    if (refused) said.Serving = TBindingReport::TServing::NoCards;
    for (const std::string& line : DescribeBinding(said, settings.Program)) errors_ << line << '\n';
    errors_.flush();
    if (refused) {
        // The simulated cards never stand in for an installed but unusable library.
        errors_ << "vantrel: no card is used; --sim works on the simulated cards instead\n";
        return kLibraryRefused;
    }
    try {
        TCardSession session(errors_, TQUSBLanguage::English, binding->Driver());
        console_.OnTerminationSignal([&session](int) { session.Abandon(); });
        TReporter report(out_, options_.Json);
        TCommandContext context{session, console_, report, errors_, out_, options_.Json};
        const int status = work(context);
        console_.OnTerminationSignal(nullptr);
        out_.flush();
        return status;
    } catch (const std::exception& failure) {
        // Caught here, so that the session's destruction, which closes the cards, has run.
        console_.OnTerminationSignal(nullptr);
        errors_ << "vantrel: " << failure.what() << '\n';
        return kFailed;
    }
}

int TToolHost::UsageError(const std::string& message) {
    errors_ << "vantrel: " << message << "\nRun 'vantrel --help' for more information.\n";
    return kUsage;
}

}  // namespace zoda::cli
