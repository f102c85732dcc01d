#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>

#include "drivers/remote_cards.h"
#include "python/py_driver.h"

namespace zoda::python {

namespace py = pybind11;

// A script's Remote object: which Modbus TCP server serves the cards and how to speak to it,
// checked when it is made. The Controllers given one share its remote cards, and with them one
// connection to the server (one binding with the trace, one without).
class TPyRemote {
public:
    // `address` as ParseRemoteSettings reads it; the generic module's map may come as keywords
    // instead of in the address text. A text that is not understood raises ValueError.
    TPyRemote(const std::string& address, int timeout_ms, std::optional<int> unit, std::optional<int> coils,
              std::optional<int> inputs, std::optional<int> lines);

    // The whole text, keywords folded in, as the binding takes it.
    const std::string& Text() const { return text_; }
    const TRemoteSettings& Settings() const { return settings_; }
    int TimeoutMs() const { return timeout_ms_; }
    // The binding of the Controllers on this server, made at the first one's construction.
    const std::shared_ptr<TPyBinding>& Binding(bool trace);

private:
    std::shared_ptr<TPyBinding> bindings_[2];  // without, with the trace
    std::string text_;
    int timeout_ms_;
    TRemoteSettings settings_;
};

// The binding of a Controller(driver=Remote(...)).
std::shared_ptr<TPyBinding> BindRemote(py::handle remote, bool trace);

void BindRemoteClass(py::module_& m);

}  // namespace zoda::python
