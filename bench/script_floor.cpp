// The floor of bench/script_lines.sh: reads a script of `vantrel run` with std::getline, as
// plainly as it can be read (the first word decides, numbers by strtoul), and makes the
// controller calls the tool makes for each line on the simulated cards. What the tool costs a
// line beyond this is its own: the script's syntax and checks, its reports, the driver-call note.
//   zoda_script_floor FILE|-     prints the count of lines and of failed checks
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "controller/vantrel.h"
#include "drivers/simulated_cards.h"
#include "platform/console/console_application.h"

namespace {

std::uint32_t Number(const char* text, char** end) { return static_cast<std::uint32_t>(std::strtoul(text, end, 0)); }

// "3=1 4=0 # two lines": the lines' mask and values.
void Lines(const char* text, std::uint32_t& mask, std::uint32_t& values) {
    char* end = nullptr;
    while (*text == ' ') ++text;
    while (*text >= '0' && *text <= '9') {
        const std::uint32_t bit = 1u << Number(text, &end);
        mask |= bit;
        if (end[1] == '1') values |= bit;
        text = end + 2;
        while (*text == ' ') ++text;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zoda_script_floor FILE|-\n";
        return 2;
    }
    // Read as plainly as the standard library reads: not synchronised with C's stdio.
    std::ios::sync_with_stdio(false);
    std::ifstream file;
    if (std::strcmp(argv[1], "-") != 0) file.open(argv[1]);
    std::istream& in = std::strcmp(argv[1], "-") == 0 ? std::cin : file;
    zoda::TConsoleApplication console(std::cerr);
    zoda::SetApplication(&console);
    zoda::TSimulatedCards cards;
    zoda::TVantrel controller(nullptr, cards.Driver());
    controller.SetUSBportconnect(zoda::TQUSBConnect::user);
    std::uint32_t latch = 0;
    long lines = 0;
    long failed = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++lines;
        const char* text = line.c_str();
        char* end = nullptr;
        if (line.rfind("write ", 0) == 0) {
            latch = Number(text + 6, &end);
            controller.USBportWrite(latch);
        } else if (line.rfind("expect ", 0) == 0) {
            const std::uint32_t word = Number(text + 7, &end);
            const char* mask_at = std::strstr(end, "mask ");
            const std::uint32_t mask = mask_at != nullptr ? Number(mask_at + 5, &end) : 0xFFFFFFu;
            if (((controller.USBportRead() ^ word) & mask) != 0) ++failed;
        } else if (line.rfind("set ", 0) == 0) {
            std::uint32_t mask = 0;
            std::uint32_t values = 0;
            Lines(text + 4, mask, values);
            latch = (latch & ~mask) | (values & mask);
            controller.USBportWrite(latch);
        } else if (line == "open") {
            controller.SetUSBportactive(true);
        } else if (line == "direction output") {
            controller.SetUSBPortCMD(zoda::TQUSBcommand::output);
        }
    }
    controller.SetUSBportactive(false);
    zoda::SetApplication(nullptr);
    std::printf("%ld lines, %ld failed\n", lines, failed);
    return failed == 0 ? 0 : 1;
}
