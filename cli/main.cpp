// vantrel: ZODA-TTL24 cards from the shell, on the same controller as the test window.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/vantrel_cli.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // Results go through a buffer that keeps the reason of a failed write.
    zoda::cli::TFdOutputBuffer out_buffer(STDOUT_FILENO);
    std::ostream out(&out_buffer);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return zoda::cli::RunVantrel(arguments, std::cin, out, std::cerr);
}
