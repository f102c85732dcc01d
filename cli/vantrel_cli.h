#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace zoda::cli {

// The whole tool: parses `arguments` (without the program name), binds the driver, runs the
// command and returns the exit status. Results go to `out`, boxes and diagnostics to `errors`;
// `run -` reads its script from `in`. Reads ZODA_SIM_CARDS and ZODA_TRACE from the
// environment; catches SIGINT and SIGTERM while it runs.
int RunVantrel(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& errors);

}  // namespace zoda::cli
