#include "python/py_controller.h"

#include <cstdlib>
#include <set>
#include <string_view>

#include "controller/driver.h"
#include "python/py_remote.h"
#include "controller/messages.h"

namespace zoda::python {
namespace {

// Every controller not yet disposed, for the exit hook. Changed under the GIL only; never
// destroyed, as controllers may end after the static objects.
std::set<TPyController*>& OpenControllers() {
    static std::set<TPyController*>* const controllers = new std::set<TPyController*>;
    return *controllers;
}

std::unique_ptr<TVantrel> ConstructOn(const TQLibDriver& table) {
    const TQLibDriver* previous = SetCurrentDriver(&table);
    auto controller = std::make_unique<TVantrel>(nullptr);
    SetCurrentDriver(previous);
    return controller;
}

// The binding's diagnostics, without the fallback it names: here nothing falls back.
std::string Lines(const std::vector<std::string>& lines) {
    static constexpr std::string_view kFallback = "; working on simulated cards";
    std::string text;
    for (std::string line : lines) {
        if (line.ends_with(kFallback)) line.erase(line.size() - kFallback.size());
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

std::shared_ptr<TPyBinding> BindLibrary(bool trace) {
    TDriverSettings settings;
    settings.Trace = trace;
    std::shared_ptr<TPyBinding> binding = TPyBinding::Bind(settings);
    if (binding->LibraryStatus() != TLibraryStatus::Loaded) {
        throw TDriverError(Lines(binding->Diagnostics()));
    }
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
        // As the test window chooses, from the same environment.
        TDriverSettings settings = TDriverSettings::FromEnvironment(std::getenv("ZODA_SIM_CARDS"), std::getenv("ZODA_TRACE"));
        settings.Trace = settings.Trace || trace;
        return {TPyBinding::Bind(settings), nullptr};
    }
    if (py::isinstance<TPySimulation>(driver)) {
        if (trace) throw py::value_error("Controller(): a Simulation brings its own trace setting: Simulation(..., trace=True)");
        auto simulation = driver.cast<std::shared_ptr<TPySimulation>>();
        return {simulation->Binding(), simulation};
    }
    if (py::isinstance<TPyRemote>(driver)) return {BindRemote(driver, trace || TraceFromEnvironment()), nullptr};
    if (!py::isinstance<py::str>(driver)) UnknownDriver(driver);
    const std::string kind = driver.cast<std::string>();
    if (kind == "sim") {
        auto simulation = std::make_shared<TPySimulation>("all", trace || TraceFromEnvironment());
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
    // The default driver may have fallen back to simulated cards: the script sees them too.
    if (simulation_ == nullptr && binding_->Simulation() != nullptr) {
        simulation_ = std::make_shared<TPySimulation>(binding_);
    }
    vantrel_ = ConstructOn(binding_->Table());
    OpenControllers().insert(this);
}

TPyController::~TPyController() {
    // Python keeps a controller alive while any of its operations runs, so none runs now.
    Dispose();
}

TVantrel& TPyController::Use() {
    if (Closed()) throw TControllerClosed("this Controller is closed");
    if (!OnOwnerThread()) {
        throw TWrongThread("a Controller can be used only in the thread that created it");
    }
    return *vantrel_;
}

void TPyController::Close() {
    if (depth_ > 0) {
        close_requested_ = true;
        return;
    }
    Dispose();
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
}

void TPyController::SetOnMessage(py::object handler) {
    if (!handler.is_none() && !PyCallable_Check(handler.ptr())) {
        throw py::type_error(std::string("on_message must be a callable (code, caption, text) or None, not ") +
                             Py_TYPE(handler.ptr())->tp_name);
    }
    on_message_ = std::move(handler);
}

int TPyController::CodeOfText(const std::string& text) const {
    if (vantrel_ == nullptr) return 0;
    for (int code = msg::RequestRefused; code <= msg::DriverNotFound; ++code) {
        if (vantrel_->USBMessageText(code) == text) return code;
    }
    return 0;
}

void TPyController::Report(int code, const std::string& caption, const std::string& text) {
    if (code == 0) code = CodeOfText(text);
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
