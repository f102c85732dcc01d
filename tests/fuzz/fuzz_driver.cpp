// Runs a fuzz target without libFuzzer, so it runs as an ordinary test (and under the
// sanitizers in CI): every file named on the command line, and every file in the folders named
// there and their subfolders (a corpus folder, as libFuzzer reads one), in name order; then a
// fixed number of inputs from a fixed seed, half of them random, half of them small mutations of
// those files. A name that is neither file nor folder fails the run: a corpus that moved must
// not leave the test running on nothing.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Characters the target's inputs are mostly made of, to reach past its first checks.
extern const std::string kFuzzAlphabet;

namespace {

void Run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path named = argv[i];
        if (fs::is_directory(named)) {
            std::vector<fs::path> found;
            for (const auto& entry : fs::recursive_directory_iterator(named)) {
                if (entry.is_regular_file()) found.push_back(entry.path());
            }
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else if (fs::is_regular_file(named)) {
            files.push_back(named);
        } else {
            std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
            return 1;
        }
    }
    std::vector<std::string> seeds;
    for (const fs::path& path : files) {
        std::ifstream file(path, std::ios::binary);
        seeds.emplace_back((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        Run(seeds.back());
    }
    std::mt19937 rng(20261221);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> letter(0, kFuzzAlphabet.size() - 1);
    auto some_char = [&] { return byte(rng) < 32 ? static_cast<char>(byte(rng)) : kFuzzAlphabet[letter(rng)]; };
    for (int run = 0; run < 20000; ++run) {
        std::string input;
        if (!seeds.empty() && run % 2 == 1) {
            input = seeds[static_cast<std::size_t>(run / 2) % seeds.size()];
            for (int edits = 1 + byte(rng) % 4; edits > 0; --edits) {
                const std::size_t at = input.empty() ? 0 : static_cast<std::size_t>(byte(rng) * 256 + byte(rng)) % input.size();
                switch (byte(rng) % 3) {
                    case 0: if (!input.empty()) input[at] = some_char(); break;
                    case 1: input.insert(at, 1, some_char()); break;
                    default: if (!input.empty()) input.erase(at, 1); break;
                }
            }
        } else {
            for (int n = byte(rng) % 200; n > 0; --n) input += some_char();
        }
        Run(input);
    }
    return 0;
}
