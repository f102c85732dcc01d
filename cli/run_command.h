#pragma once

#include "cli/tool_host.h"

namespace CLI {
class App;
}

namespace zoda::cli {

// `run [FILE]`: a script of the test window's actions on one controller. Its callback leaves
// the exit status in `status`.
void AddRunCommand(CLI::App& app, TToolHost& host, int& status);

}  // namespace zoda::cli
