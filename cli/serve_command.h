#pragma once

#include "cli/tool_host.h"

namespace CLI {
class App;
}

namespace zoda::cli {

// `serve`: the cards held open on one controller and answered over Modbus TCP until a
// termination signal. Its callback leaves the exit status in `status`.
void AddServeCommand(CLI::App& app, TToolHost& host, int& status);

}  // namespace zoda::cli
