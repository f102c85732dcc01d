#!/usr/bin/env bash
# Start-up of the command-line tool as a whole process: `vantrel --sim read 1` against a
# minimal C++ program that prints one line, both built Release, and the peak memory of each.
# The tool is meant to stay within 1.2x the time and 1.1x the memory. The yardstick is started
# as a C++ program is linked by default (libstdc++ shared), and again linked as the tool is (its
# C++ runtime linked in, see cli/CMakeLists.txt), which shows what the tool's own work costs.
#   bench/cli_startup.sh      builds into build-release/ (ZODA_BENCH_BUILD_DIR to change it;
#                             ZODA_BENCH_CMAKE_ARGS adds settings, e.g. -DBUILD_SHARED_LIBS=OFF)
# Both are started alternately (ROUNDS rounds of RUNS starts each, see alternate_starts.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ZODA_BENCH_BUILD_DIR:-$here/build-release}

# shellcheck disable=SC2086
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZODA_BUILD_TESTS=OFF \
  -DZODA_BUILD_BENCHMARKS=ON ${ZODA_BENCH_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" --target vantrel print_one_line print_one_line_linked_as_vantrel -j6 >/dev/null
tool="$build_dir/cli/vantrel --sim read 1"
minimal="$build_dir/bench/print_one_line"
minimal_linked_as_tool="$build_dir/bench/print_one_line_linked_as_vantrel"
# The tool says on stderr that it works on simulated cards; only its result line may come out.
[ "$($tool 2>/dev/null)" = "0x000000" ] || { echo "$tool did not print 0x000000" >&2; exit 1; }

# shellcheck source=bench/alternate_starts.sh
. "$here/bench/alternate_starts.sh"

compare() {
  alternate_starts "$tool" "$1"
  echo "vantrel --sim read 1 against a minimal C++ program $2, $STARTS starts each, alternately (${ZODA_BENCH_CMAKE_ARGS:-default build}):"
  printf '  time         vantrel %8s ms   minimal %8s ms   ratio %s\n' "$A_MS" "$B_MS" "$(ratio "$A_MS" "$B_MS" 1.2)"
  printf '  peak memory  vantrel %8s KB   minimal %8s KB   ratio %s\n' "$A_KB" "$B_KB" "$(ratio "$A_KB" "$B_KB" 1.1)"
}
compare "$minimal" "(libstdc++ shared)"
compare "$minimal_linked_as_tool" "linked as the tool is"
