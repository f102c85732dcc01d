// The yardstick of the command-line tool's start-up: a C++ program that prints one line and
// ends, compiled like the tool (same compiler, flags and standard library) and linked twice: as
// C++ programs are by default, and as the tool is (bench/CMakeLists.txt).
#include <iostream>

int main() {
    std::cout << "0x000000\n";
    return 0;
}
