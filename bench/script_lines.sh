#!/usr/bin/env bash
# Scripts of vantrel run: time and peak memory for 10 000 to 1 000 000 lines, from a file and
# through a pipe (which is kept in a temporary file while it is checked). The run is meant to
# take linear time (the same time a line at every length) and flat memory (the same peak however
# long the script).
#   bench/script_lines.sh     builds into build-release/ (ZODA_BENCH_BUILD_DIR to change it)
# Each figure is the median of ROUNDS runs (default 5).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ZODA_BENCH_BUILD_DIR:-$here/build-release}
rounds=${ROUNDS:-5}

cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZODA_BUILD_TESTS=OFF \
  -DZODA_BUILD_BENCHMARKS=ON ${ZODA_BENCH_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" --target vantrel -j6 >/dev/null
tool="$build_dir/cli/vantrel"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A bench's lines, four kinds in turn: a write, its check, a change of two lines, a comment.
make_script() {
  local lines=$1 file=$2
  if [ "$lines" -eq 0 ]; then : >"$file"; return; fi
  {
    printf 'open\ndirection output\n'
    awk -v n="$lines" 'BEGIN {
      for (i = 2; i < n; i += 4) {
        printf "write 0x%06X\nexpect 0x%06X mask 0x00FFFF\nset 3=1 4=0 # two lines\n# step %d\n", i, i, i
      }
    }'
  } >"$file"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# "seconds peak_kb" of one run: FILE given, or "-" for a pipe.
measure() {
  local script=$1 how=$2 start end
  start=$(date +%s%N)
  if [ "$how" = file ]; then
    /usr/bin/time -o "$work/time" -f '%M' "$tool" --sim run "$script" >/dev/null 2>/dev/null
  else
    /usr/bin/time -o "$work/time" -f '%M' sh -c 'cat "$1" | "$2" --sim run - >/dev/null 2>/dev/null' sh "$script" "$tool"
  fi
  end=$(date +%s%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }') $(tail -1 "$work/time")"
}

# The peak of the pipe case is the larger of cat's and vantrel's (time -f %M of sh reports the
# largest child), which is vantrel's.
echo "vantrel --sim run, medians of $rounds runs (a line: beyond the start-up, the run of an empty script):"
printf '  %-6s %10s %10s %12s %12s\n' from lines seconds 'ns a line' 'peak KB'
for how in file pipe; do
  base=
  for lines in 0 10000 100000 1000000; do
    script="$work/bench_$lines.vt"
    [ -f "$script" ] || make_script "$lines" "$script"
    if ! "$tool" --sim run "$script" >/dev/null 2>&1; then
      echo "the benchmark script of $lines lines does not pass" >&2
      exit 1
    fi
    seconds=() ; peaks=()
    for _ in $(seq "$rounds"); do
      read -r s kb < <(measure "$script" "$how")
      seconds+=("$s") ; peaks+=("$kb")
    done
    s=$(printf '%s\n' "${seconds[@]}" | median)
    kb=$(printf '%s\n' "${peaks[@]}" | median)
    [ -z "$base" ] && base=$s
    ns=$(awk -v s="$s" -v b="$base" -v n="$lines" 'BEGIN { if (n == 0) print "-"; else printf "%.0f", (s - b) * 1e9 / n }')
    printf '  %-6s %10d %10s %12s %12s\n' "$how" "$lines" "$s" "$ns" "$kb"
  done
done
