// Loads the card library as a host program does and prints what the loader found, one fact a
// line, for the loader's tests to compare:
//   locale <name>              the user's locale took effect (LC_MESSAGES), as in a Qt program
//   outcome <Loaded|NotFound|NotLoadable|LacksCalls|UnsafeSearchPath|BadName>
//   path <full path>           when one is known
//   missing <call>             each call it lacks
//   not-function <call>        each of those it exports as something other than a function
//   unsafe "<folder>"          each folder that makes the search unsafe
//   from-environment           they came from LD_LIBRARY_PATH
//   elf-bits <32|64>           the class of a file found but not loadable
//   error <text>               the dynamic loader's error
// Arguments: [--name FILE] then driver calls on the loaded library, each printed with its result:
//   open N   ->  "open N -> <handle>"     (card N, 0..7)
//   read H   ->  "read H -> <word>"
//   close H  ->  "close H"
//   write V  ->  "write V"                 (the word V, hex, to the handle last opened)
// The library's notes are printed as "note <line>" where they come.
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <string>

#include "drivers/qlib_loader.h"

namespace {

const char* OutcomeName(zoda::TQLibLoadResult::TOutcome outcome) {
    using TOutcome = zoda::TQLibLoadResult::TOutcome;
    switch (outcome) {
    case TOutcome::Loaded: return "Loaded";
    case TOutcome::NotFound: return "NotFound";
    case TOutcome::NotLoadable: return "NotLoadable";
    case TOutcome::LacksCalls: return "LacksCalls";
    case TOutcome::UnsafeSearchPath: return "UnsafeSearchPath";
    case TOutcome::BadName: return "BadName";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* locale = std::setlocale(LC_ALL, ""); locale != nullptr) {
        std::cout << "locale " << std::setlocale(LC_MESSAGES, nullptr) << '\n';
    }
    zoda::TQLibLoadOptions options;
    options.Program = "qlib-probe";
    if (const char* library_path = std::getenv("LD_LIBRARY_PATH")) options.LibrarySearchPath = library_path;
    options.Note = [](const std::string& line) { std::cout << "note " << line << '\n'; };
    int at = 1;
    if (at + 1 < argc && std::string(argv[at]) == "--name") {
        options.FileName = argv[at + 1];
        at += 2;
    }
    std::cout << std::flush;

    const zoda::TQLibLoadResult found = zoda::TQLibLibrary::Load(options);
    std::cout << "outcome " << OutcomeName(found.Outcome) << '\n';
    if (!found.Path.empty()) std::cout << "path " << found.Path << '\n';
    for (const std::string& call : found.MissingCalls) std::cout << "missing " << call << '\n';
    for (const std::string& call : found.NotFunctions) std::cout << "not-function " << call << '\n';
    for (const std::string& folder : found.UnsafeFolders) std::cout << "unsafe \"" << folder << "\"\n";
    if (found.UnsafeFromEnvironment) std::cout << "from-environment\n";
    if (found.ElfBits != 0) std::cout << "elf-bits " << found.ElfBits << '\n';
    if (!found.LoaderError.empty()) std::cout << "error " << found.LoaderError << '\n';
    if (!found.Library) return 0;

    const TQLibDriver& driver = found.Library->Driver();
    int32_t opened = 0;
    for (; at + 1 < argc; at += 2) {
        const std::string call = argv[at];
        const int32_t number = static_cast<int32_t>(std::atoi(argv[at + 1]));
        if (call == "open") {
            const int32_t handle = driver.QAPIExtOpenCard(driver.context, QLIB_CARD_TYPE_ZODA_TTL24, number);
            std::cout << "open " << number << " -> " << handle << '\n';
            opened = handle;
        } else if (call == "read") {
            const uint32_t word = driver.QAPIExtReadDI32(driver.context, number, 0, 0);
            std::cout << "read " << number << " -> " << word << '\n';
        } else if (call == "write") {
            driver.QAPIExtWriteDO32(driver.context, opened, 0, static_cast<uint32_t>(std::stoul(argv[at + 1], nullptr, 16)), 0);
            std::cout << "write " << argv[at + 1] << '\n';
        } else if (call == "close") {
            driver.QAPIExtCloseCard(driver.context, number);
            std::cout << "close " << number << '\n';
        } else {
            std::cerr << "qlib-probe: unknown call " << call << '\n';
            return 2;
        }
    }
    return 0;
}
