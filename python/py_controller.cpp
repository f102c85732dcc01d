#include "python/py_controller.h"

#include <cstdlib>
#include <set>

#include "controller/messages.h"
#include "python/py_library_guard.h"
#include "python/py_remote.h"

namespace zoda::python {
namespace {

// Every controller not yet disposed, for the exit hook. Changed under the GIL only; never
// destroyed, as controllers may end after the static objects.
std::set<TPyController*>& OpenControllers() {
    static std::set<TPyController*>* const controllers = new std::set<TPyController*>;
    return *controllers;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

// Why no usable library was bound, as NoCardLibraryError.reason names it.
std::string NoLibraryReason(const TBindingReport& report) {
    switch (report.Library) {
    case TLibraryStatus::NotFound:
        return "not found";
    case TLibraryStatus::Refused:
        return report.MissingCalls.empty() ? "refused" : "calls missing";
    case TLibraryStatus::UnsafeSearchPath:
        return "unsafe search path";
    case TLibraryStatus::NotTried:
    case TLibraryStatus::Loaded:
        break;
    }
    return "not loaded";
}

std::shared_ptr<TPyBinding> BindLibrary(bool trace) {
    if (const auto hung = HungLibraryCall()) RaiseLibraryHung(*hung);
    TDriverSettings settings;
    settings.Trace = trace;
    std::shared_ptr<TPyBinding> binding = TPyBinding::Bind(settings);
    const TBindingReport& report = binding->Report();
    if (report.Serving != TBindingReport::TServing::Library) {
        throw TNoCardLibrary(Lines(binding->Diagnostics()) +
                                 "\nzoda_ttl24: for the simulated cards, use Controller(\"sim\") or a Simulation, or set "
                                 "ZODA_SIM_CARDS (such as ZODA_SIM_CARDS=all)",
                             NoLibraryReason(report), report.LibraryPath.empty() ? report.LibraryName : report.LibraryPath,
                             report.LoaderError, report.MissingCalls);
    }
    binding->LogDiagnostics();
    return binding;
}

// The simulated cards ZODA_SIM_CARDS asks for; a value the drivers do not understand is refused
// here, as a script's Simulation("...") would be, instead of serving all eight.
std::shared_ptr<TPyBinding> BindFromEnvironment(const char* sim_cards, bool trace) {
    TDriverSettings settings = TDriverSettings::FromEnvironment(sim_cards, nullptr);
    settings.Trace = trace;
    std::shared_ptr<TPyBinding> binding = TPyBinding::Bind(settings);
    if (!binding->Report().SimulationComplaints.empty()) {
        // In the module's own words: the drivers' line goes on to say which cards serve anyway.
        throw py::value_error("zoda_ttl24: ZODA_SIM_CARDS=" + py::repr(py::str(sim_cards)).cast<std::string>() +
                              " is not understood; expected card numbers 1 to 8 such as \"2,6\", or \"all\" or "
                              "\"none\" (unset it for the card library)");
    }
    binding->LogDiagnostics();
    return binding;
}

bool TraceFromEnvironment() {
    const char* trace = std::getenv("ZODA_TRACE");
    return trace != nullptr && std::string(trace) == "1";
}

// The binding a Controller(driver=...) asks for, and the Simulation it was given or made.
struct TChosenDriver {
    std::shared_ptr<TPyBinding> Binding;
    std::shared_ptr<TPySimulation> Simulation;
};

[[noreturn]] void UnknownDriver(py::handle driver) {
    const std::string wanted = "Controller(): driver must be None, \"sim\", \"library\" or a Simulation, not ";
    if (py::isinstance<py::str>(driver)) throw py::value_error(wanted + py::repr(driver).cast<std::string>());
    throw py::type_error(wanted + Py_TYPE(driver.ptr())->tp_name);
}

TChosenDriver ChooseDriver(py::handle driver, bool trace) {
    if (driver.is_none()) {
        // The card library, unless the environment asks for the simulated cards.
        const bool traced = trace || TraceFromEnvironment();
        if (const char* sim_cards = std::getenv("ZODA_SIM_CARDS")) {
            std::shared_ptr<TPyBinding> binding = BindFromEnvironment(sim_cards, traced);
            return {binding, std::make_shared<TPySimulation>(binding)};
        }
        return {BindLibrary(traced), nullptr};
    }
    if (py::isinstance<TPySimulation>(driver)) {
        if (trace) throw py::value_error("Controller(): a Simulation brings its own trace setting: Simulation(..., trace=True)");
        auto simulation = driver.cast<std::shared_ptr<TPySimulation>>();
        return {simulation->Binding(), simulation};
    }
    if (py::isinstance<TPyRemote>(driver)) return {BindRemote(driver, trace || TraceFromEnvironment()), nullptr};
    if (!py::isinstance<py::str>(driver)) UnknownDriver(driver);
    const std::string kind = StrArgument(driver, "Controller(): driver");
    if (kind == "sim") {
        auto simulation = std::make_shared<TPySimulation>("all", trace || TraceFromEnvironment(), "driver=\"sim\"");
        return {simulation->Binding(), simulation};
    }
    if (kind == "library") return {BindLibrary(trace || TraceFromEnvironment()), nullptr};
    UnknownDriver(driver);
}

}  // namespace

TPyController::TPyController(py::handle driver, py::object on_message, bool trace) {
    SetOnMessage(std::move(on_message));
    TChosenDriver chosen = ChooseDriver(driver, trace);
    binding_ = std::move(chosen.Binding);
    simulation_ = std::move(chosen.Simulation);
    vantrel_ = std::make_unique<TVantrel>(nullptr, binding_->Table());
    OpenControllers().insert(this);
}

TPyController::~TPyController() {
    // Python keeps a controller alive while any of its operations runs, so none runs now.
    Dispose();
}

void TPyController::RaiseUnusable() const {
    if (Closed()) {
        const auto hung = simulation_ == nullptr ? HungLibraryCall() : std::nullopt;
        throw TControllerClosed(hung ? "this Controller is closed: the card library has not returned from " + *hung
                                     : "this Controller is closed");
    }
    throw TWrongThread("a Controller can be used only in the thread that created it");
}

void TPyController::Close() {
    if (depth_ > 0) {
        close_requested_ = true;
        return;
    }
    Dispose();
    // A Ctrl+C that came while a close call ran in the card library.
    RaisePendingInterrupt();
}

void TPyController::Dispose() {
    // The destructor closes every card the controller holds.
    vantrel_.reset();
    close_requested_ = false;
    OpenControllers().erase(this);
}

void TPyController::CloseAll() {
    const std::set<TPyController*> controllers = OpenControllers();
    for (TPyController* controller : controllers) {
        if (controller->depth_ == 0) controller->Dispose();
    }
    DropPendingInterrupt();
}

void TPyController::SetOnMessage(py::object handler) {
    if (!handler.is_none() && !PyCallable_Check(handler.ptr())) {
        throw py::type_error(std::string("on_message must be a callable (code, caption, text) or None, not ") +
                             Py_TYPE(handler.ptr())->tp_name);
    }
    on_message_ = std::move(handler);
}

void TPyController::Report(int code, const std::string& caption, const std::string& text) {
    // A handler replaced from inside itself must stay alive until it returns.
    const py::object handler = on_message_;
    if (handler.is_none()) {
        LogMessage(code, caption, text);
    } else {
        handler(code, caption, text);
    }
}

int TPyController::Traverse(visitproc visit, void* arg) {
    Py_VISIT(on_message_.ptr());
    return 0;
}

}  // namespace zoda::python
