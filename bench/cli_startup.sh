#!/usr/bin/env bash
# Start-up of the command-line tool as a whole process: `vantrel --sim read 1` against a
# minimal C++ program that prints one line, both built Release, and the peak memory of each.
# The tool is meant to stay within 1.5x the time and 1.2x the memory.
#   bench/cli_startup.sh      builds into build-release/ (ZODA_BENCH_BUILD_DIR to change it;
#                             ZODA_BENCH_CMAKE_ARGS adds settings, e.g. -DBUILD_SHARED_LIBS=OFF)
# Both programs are started side by side by hyperfine: ROUNDS rounds (default 10), each timing
# both RUNS times (default 10) and changing which goes first; the time is the median of the
# rounds' medians. Peak memory (maximum resident set, GNU time) is the median of as many starts.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ZODA_BENCH_BUILD_DIR:-$here/build-release}
rounds=${ROUNDS:-10}
runs=${RUNS:-10}
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (Debian package time)" >&2; exit 1; }

# shellcheck disable=SC2086
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZODA_BUILD_TESTS=OFF \
  -DZODA_BUILD_BENCHMARKS=ON ${ZODA_BENCH_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" --target vantrel print_one_line -j6 >/dev/null
tool="$build_dir/cli/vantrel --sim read 1"
minimal="$build_dir/bench/print_one_line"
# The tool says on stderr that it works on simulated cards; only its result line may come out.
[ "$($tool 2>/dev/null)" = "0x000000" ] || { echo "$tool did not print 0x000000" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# hyperfine's CSV: command,mean,stddev,median,user,system,min,max (seconds)
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then order=("$tool" "$minimal"); else order=("$minimal" "$tool"); fi
  hyperfine -N --style none --warmup 3 --runs "$runs" --export-csv "$work/round.csv" "${order[@]}" \
    >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; exit 1; }
  awk -F, -v tool="$tool" -v out="$work" 'NR > 1 { print $4 >> (out "/" ($1 == tool ? "tool" : "minimal") ".time") }' \
    "$work/round.csv"
  for program in "${order[@]}"; do
    name=$([ "$program" = "$tool" ] && echo tool || echo minimal)
    for _ in $(seq "$runs"); do
      # shellcheck disable=SC2086
      /usr/bin/time -f %M -o "$work/rss" $program >/dev/null 2>&1 || { echo "$program failed" >&2; exit 1; }
      cat "$work/rss" >> "$work/$name.rss"
    done
  done
done

tool_ms=$(median < "$work/tool.time" | awk '{ printf "%.2f", $1 * 1000 }')
minimal_ms=$(median < "$work/minimal.time" | awk '{ printf "%.2f", $1 * 1000 }')
tool_kb=$(median < "$work/tool.rss")
minimal_kb=$(median < "$work/minimal.rss")
starts=$((rounds * runs))

verdict() { awk -v r="$1" -v limit="$2" 'BEGIN { print (r <= limit) ? "within" : "OVER" }'; }
time_ratio=$(awk -v a="$tool_ms" -v b="$minimal_ms" 'BEGIN { printf "%.2f", a / b }')
rss_ratio=$(awk -v a="$tool_kb" -v b="$minimal_kb" 'BEGIN { printf "%.2f", a / b }')
echo "vantrel --sim read 1 against a minimal C++ program, $starts starts each, alternately (${ZODA_BENCH_CMAKE_ARGS:-default build}):"
printf '  time         vantrel %7s ms   minimal %7s ms   ratio %s (target 1.5: %s)\n' \
  "$tool_ms" "$minimal_ms" "$time_ratio" "$(verdict "$time_ratio" 1.5)"
printf '  peak memory  vantrel %7s KB   minimal %7s KB   ratio %s (target 1.2: %s)\n' \
  "$tool_kb" "$minimal_kb" "$rss_ratio" "$(verdict "$rss_ratio" 1.2)"
