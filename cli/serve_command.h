#pragma once

#include "cli/tool_host.h"

namespace CLI {
class App;
}

namespace zoda::cli {

// `serve`: the cards held open on one controller and answered over Modbus TCP until a
// termination signal. Adds its options to `command` and a callback that leaves the exit status
// in `status`.
void DescribeServe(CLI::App& command, TToolHost& host, int& status);

}  // namespace zoda::cli
