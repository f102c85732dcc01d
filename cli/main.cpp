// vantrel: ZODA-TTL24 cards from the shell, on the same controller as the test window.
#include <iostream>
#include <string>
#include <vector>

#include "cli/vantrel_cli.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return zoda::cli::RunVantrel(arguments, std::cin, std::cout, std::cerr);
}
