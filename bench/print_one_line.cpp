// The yardstick of the command-line tool's start-up: a C++ program that prints one line and
// ends, built like the tool (same compiler, flags and standard library).
#include <iostream>

int main() {
    std::cout << "0x000000\n";
    return 0;
}
