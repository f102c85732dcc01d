/*
 * Lets a Python script describe a Modbus TCP server and gives Controllers the driver binding for
 * it. The constructor folds the keyword arguments into the address text and parses the result at
 * once, so a bad address raises when the Remote is made. Binding() later makes a binding from that
 * same text, on first demand, and BindRemote() reaches it from the script's object. The Python
 * properties show the parsed settings, not the arguments as given.
 */
#include "python/py_remote.h"

#include <pybind11/stl.h>

namespace zoda::python {

using namespace pybind11::literals;

namespace {

// The class docstring below writes this bound out as 1..60000, so the two have to change together.
constexpr int kLongestTimeoutMs = 60000;

}  // namespace

TPyRemote::TPyRemote(const std::string& address, int timeout_ms, std::optional<int> unit, std::optional<int> coils,
                     std::optional<int> inputs, std::optional<int> lines)
    : text_(address), timeout_ms_(timeout_ms) {
    if (timeout_ms < 1 || timeout_ms > kLongestTimeoutMs) {
        throw py::value_error("Remote(): timeout_ms must be from 1 to " + std::to_string(kLongestTimeoutMs) + ", not " +
                              std::to_string(timeout_ms));
    }
    const std::pair<const char*, std::optional<int>> keywords[] = {
        {"unit", unit}, {"coils", coils}, {"inputs", inputs}, {"lines", lines}};
    for (const auto& [key, value] : keywords) {
        if (!value) continue;
        // The first keyword brings the '?' unless the address has one, and later ones find it and
        // use '&': "host:1502" with unit=3 and lines=16 becomes "host:1502?unit=3&lines=16".
        text_ += (text_.find('?') == std::string::npos ? "?" : "&") + std::string(key) + "=" + std::to_string(*value);
    }
    std::string error;
    std::optional<TRemoteSettings> settings =
        ParseRemoteSettings(text_, error, std::chrono::milliseconds(timeout_ms));
    if (!settings) throw py::value_error("Remote(): " + error);
    settings_ = std::move(*settings);
}

const std::shared_ptr<TPyBinding>& TPyRemote::Binding(bool trace) {
    std::shared_ptr<TPyBinding>& binding = bindings_[trace ? 1 : 0];
    // The slot is filled only after Bind() has returned, so when it throws the next call tries
    // again. Callers get a reference into this object and must copy the pointer to keep the
    // binding longer.
    if (!binding) {
        TDriverSettings settings;
        // The text already holds the keywords but not the timeout_ms argument, which therefore
        // travels in its own field.
        settings.Remote = text_;
        settings.RemoteTimeoutMs = static_cast<unsigned>(timeout_ms_);
        settings.Trace = trace;
        binding = TPyBinding::Bind(settings);
    }
    return binding;
}

// Returns a copy of the shared pointer, so the binding stays alive after the script drops its
// Remote. The cast throws for an object of another type.
std::shared_ptr<TPyBinding> BindRemote(py::handle remote, bool trace) { return remote.cast<TPyRemote&>().Binding(trace); }

void BindRemoteClass(py::module_& m) {
    py::class_<TPyRemote>(m, "Remote", R"doc(Remote(address: str, timeout_ms: int = 500, *, unit: int | None = None, coils: int | None = None, inputs: int | None = None, lines: int | None = None)

Cards served over Modbus TCP, as a Controller's driver: Controller(driver=Remote("host:1502")).

address: "HOST[:PORT]" (port 1502 by default; an IPv6 address in brackets), optionally followed by
    "?key=value&..." with the keys timeout, unit, coils, inputs and lines.
timeout_ms: how long the server may take to connect and to answer each request (1..60000).
unit, coils, inputs, lines: the map of a standard digital I/O module that stands in for card 1
    (its unit identifier, the address of its first coil and of its first discrete input, and how
    many lines it has); giving any of them means a generic module. Without them the server
    speaks the card map of `vantrel serve`: card N at unit N.

The Controllers on one Remote share its cards and one connection to the server (a card open in
one of them does not open in another). A card whose server stops answering is lost until it is
closed and opened again. ValueError when the address is not understood.)doc")
        .def(py::init<const std::string&, int, std::optional<int>, std::optional<int>, std::optional<int>,
                      std::optional<int>>(),
             "address"_a, "timeout_ms"_a = 500, py::kw_only(), "unit"_a = py::none(), "coils"_a = py::none(),
             "inputs"_a = py::none(), "lines"_a = py::none())
        .def_property_readonly(
            "address", [](const TPyRemote& r) { return r.Settings().Address(); }, "\"host:port\" of the server.")
        .def_property_readonly(
            "timeout_ms", [](const TPyRemote& r) { return r.Settings().Timeout.count(); },
            "The answer timeout in milliseconds (a timeout= in the address wins over timeout_ms).")
        .def_property_readonly(
            "generic", [](const TPyRemote& r) -> py::object {
                if (!r.Settings().Generic) return py::none();
                const TGenericModuleMap& g = *r.Settings().Generic;
                // Built anew at each access, so a script that changes the dict does not change the
                // settings.
                return py::dict("unit"_a = g.Unit, "coils"_a = g.FirstCoil, "inputs"_a = g.FirstInput, "lines"_a = g.Lines);
            },
            "The generic module's map as a dict (unit, coils, inputs, lines), or None for a server of the card map.")
        .def("__repr__", [](const TPyRemote& r) {
            // Python's repr quotes and escapes the text, and keywords show up folded in, as in
            // Remote('host:1502?unit=3', timeout_ms=500).
            return "Remote(" + py::repr(py::str(r.Text())).cast<std::string>() + ", timeout_ms=" +
                   std::to_string(r.Settings().Timeout.count()) + ")";
        });
}

}  // namespace zoda::python
