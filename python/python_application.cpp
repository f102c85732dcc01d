#include "python/python_application.h"

#include <pybind11/pybind11.h>

#include <optional>

#include "controller/messages.h"
#include "python/py_controller.h"

namespace zoda::python {

namespace py = pybind11;

TReportContext& CurrentReport() {
    static thread_local TReportContext context;
    return context;
}

void TPythonApplication::ProcessMessages() {
    const py::gil_scoped_acquire gil;
    // Runs the signal handlers; the default SIGINT handler raises KeyboardInterrupt.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

int TPythonApplication::MessageBox(const std::string& text, const std::string& caption, int, int) {
    const py::gil_scoped_acquire gil;
    const TReportContext& report = CurrentReport();
    if (report.controller != nullptr) {
        report.controller->Report(report.code, caption, text);
    } else {
        LogMessage(report.code, caption, text);
    }
    return IDOK;
}

void TPythonApplication::ShowMessage(const std::string& text) {
    const py::gil_scoped_acquire gil;
    LogMessage(0, Title(), text);
}

void TPythonApplication::Sleep(unsigned milliseconds) {
    std::optional<py::gil_scoped_release> unlocked;
    if (PyGILState_Check()) unlocked.emplace();
    PreciseSleep(milliseconds);
}

void InstallPythonApplication() {
    // Never destroyed: controllers may report while the interpreter shuts down.
    static TPythonApplication* const application = new TPythonApplication;
    SetApplication(application);
}

void LogMessage(int code, const std::string& caption, const std::string& text) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool controller_break = text.compare(i, 2, kMsgBreak) == 0;
        lines += controller_break ? '\n' : text[i];
        if (controller_break) ++i;
    }
    while (!lines.empty() && lines.back() == '\n') lines.pop_back();
    const py::object logging = py::module_::import("logging");
    const py::object level = logging.attr(IsTestMessage(code) ? "INFO" : "WARNING");
    logging.attr("getLogger")("zoda_ttl24").attr("log")(level, "%s: %s", caption, lines);
}

}  // namespace zoda::python
