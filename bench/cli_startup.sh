#!/usr/bin/env bash
# Start-up of the command-line tool as a whole process: `vantrel --sim read 1` against a
# minimal C++ program that prints one line, both built Release, started 100 times each side by
# side in one hyperfine run; and the peak memory (maximum resident set size, GNU time) of each
# over 100 starts. Prints both ratios; the tool is meant to stay within 1.5x the time and 1.2x
# the memory.
#   bench/cli_startup.sh            builds into build-release/ (ZODA_BENCH_BUILD_DIR to change)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${ZODA_BENCH_BUILD_DIR:-$root/build-release}
runs=${ZODA_BENCH_RUNS:-100}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZODA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vantrel print_one_line -j6 >/dev/null
tool=("$build/cli/vantrel" --sim read 1)
yardstick=("$build/bench/print_one_line")

results=$(mktemp)
trap 'rm -f "$results"' EXIT
hyperfine --shell=none --warmup 10 --runs "$runs" --export-csv "$results" \
  --command-name "vantrel --sim read 1" "${tool[*]}" \
  --command-name "minimal C++ program" "${yardstick[*]}"

# Peak resident memory in KiB: the median of `runs` starts.
peak_memory() {
  for _ in $(seq "$runs"); do
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
  done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
tool_kib=$(peak_memory "${tool[@]}")
yardstick_kib=$(peak_memory "${yardstick[@]}")

# hyperfine's CSV: command,mean,stddev,median,user,system,min,max (seconds). The median is the
# figure to compare on a busy machine, where a few starts wait for a processor.
awk -F, -v runs="$runs" -v tool_kib="$tool_kib" -v yardstick_kib="$yardstick_kib" '
  NR == 2 { tool_mean = $2; tool_median = $4 }
  NR == 3 { yardstick_mean = $2; yardstick_median = $4 }
  END {
    printf "wall time, median of %d: vantrel %.3f ms, minimal %.3f ms, ratio %.2f (target <= 1.5)\n", runs, tool_median * 1000, yardstick_median * 1000, tool_median / yardstick_median
    printf "wall time, mean of %d:   vantrel %.3f ms, minimal %.3f ms, ratio %.2f\n", runs, tool_mean * 1000, yardstick_mean * 1000, tool_mean / yardstick_mean
    printf "peak memory, median:     vantrel %d KiB, minimal %d KiB, ratio %.2f (target <= 1.2)\n", tool_kib, yardstick_kib, tool_kib / yardstick_kib
  }' "$results"
