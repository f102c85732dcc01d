// The yardstick of bench/watch_wakeups.sh: the least a program that polls on a grid can do, one
// ppoll a poll until the grid's next point and a read of the clock, for as long as asked.
//   zoda_bare_poll_loop INTERVAL_MS SECONDS
#include <poll.h>
#include <time.h>

#include <cstdlib>

namespace {

long long Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const long long interval = std::atoll(argv[1]) * 1'000'000;
    const long long end = Now() + static_cast<long long>(std::atof(argv[2]) * 1e9);
    for (long long next = Now() + interval; next < end; next += interval) {
        for (long long left = next - Now(); left > 0; left = next - Now()) {
            const timespec timeout{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
            ppoll(nullptr, 0, &timeout, nullptr);
        }
    }
    return 0;
}
