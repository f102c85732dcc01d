#include "python/python_application.h"

#include <pybind11/pybind11.h>

#include <atomic>
#include <optional>

#include "controller/messages.h"
#include "python/py_controller.h"

namespace zoda::python {

namespace py = pybind11;

TReportContext& CurrentReport() {
    static thread_local TReportContext context;
    return context;
}

namespace {

// Plain pointers: a thread may end with one kept, and nothing may run then without the GIL.
struct TKeptError {
    PyObject* Type = nullptr;
    PyObject* Value = nullptr;
    PyObject* Traceback = nullptr;
};
thread_local TKeptError t_pending;
// How many threads keep one. Every operation of a script asks at its end, and in a module loaded
// by dlopen each access of a thread_local is a call, so the usual answer comes from here.
std::atomic<int> g_threads_keeping{0};

}  // namespace

void KeepPendingInterrupt() {
    DropPendingInterrupt();
    PyErr_Fetch(&t_pending.Type, &t_pending.Value, &t_pending.Traceback);
    if (t_pending.Type != nullptr) g_threads_keeping.fetch_add(1, std::memory_order_relaxed);
}

void DropPendingInterrupt() {
    if (t_pending.Type != nullptr) g_threads_keeping.fetch_sub(1, std::memory_order_relaxed);
    Py_XDECREF(t_pending.Type);
    Py_XDECREF(t_pending.Value);
    Py_XDECREF(t_pending.Traceback);
    t_pending = {};
}

void RaisePendingInterrupt() {
    if (g_threads_keeping.load(std::memory_order_relaxed) == 0 || t_pending.Type == nullptr) return;
    g_threads_keeping.fetch_sub(1, std::memory_order_relaxed);
    PyErr_Restore(t_pending.Type, t_pending.Value, t_pending.Traceback);
    t_pending = {};
    throw py::error_already_set();
}

void TPythonApplication::ProcessMessages() {
    const py::gil_scoped_acquire gil;
    RaisePendingInterrupt();
    // Runs the signal handlers; the default SIGINT handler raises KeyboardInterrupt.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

int TPythonApplication::MessageBox(const std::string& text, const std::string& caption, int, int code) {
    const py::gil_scoped_acquire gil;
    const TReportContext& report = CurrentReport();
    if (report.controller != nullptr) {
        report.controller->Report(code, caption, text);
    } else {
        LogMessage(code, caption, text);
    }
    return IDOK;
}

void TPythonApplication::ShowMessage(const std::string& text) {
    const py::gil_scoped_acquire gil;
    LogMessage(kNoMessageCode, Title(), text);
}

void TPythonApplication::Sleep(unsigned milliseconds) {
    std::optional<py::gil_scoped_release> unlocked;
    // The GIL can only be released by a thread that holds it, and callers may arrive without it.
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
    // Caption and text go in as arguments, so a percent sign in them is not read as a format.
    logging.attr("getLogger")("zoda_ttl24").attr("log")(level, "%s: %s", caption, lines);
}

}  // namespace zoda::python
