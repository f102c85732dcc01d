#!/usr/bin/env bash
# Scripts of vantrel run: time and peak memory for 10 000 to 1 000 000 lines, from a file and
# through a pipe (which is kept in a temporary file while it is checked). The run is meant to
# take linear time (the same time a line at every length) and flat memory (the same peak however
# long the script), within 3x a line of a floor (zoda_script_floor: the same lines read with
# getline, the same controller calls on the simulated cards), measured the same way in the same run.
#   bench/script_lines.sh     builds into build-release/ (ZODA_BENCH_BUILD_DIR to change it)
#   VANTREL=other/vantrel bench/script_lines.sh    another build's tool against the same floor
# Each figure is the median of ROUNDS runs (default 5).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ZODA_BENCH_BUILD_DIR:-$here/build-release}
rounds=${ROUNDS:-5}

cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZODA_BUILD_TESTS=OFF \
  -DZODA_BUILD_BENCHMARKS=ON ${ZODA_BENCH_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" --target vantrel zoda_script_floor -j6 >/dev/null
tool=${VANTREL:-$build_dir/cli/vantrel}
floor="$build_dir/bench/zoda_script_floor"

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

# "seconds peak_kb" of one run of the tool (or, with a third argument, of the floor): FILE given,
# or "-" for a pipe.
measure() {
  local script=$1 how=$2 start end
  local run=("$tool" --sim run)
  [ $# -gt 2 ] && run=("$floor")
  start=$(date +%s%N)
  if [ "$how" = file ]; then
    /usr/bin/time -o "$work/time" -f '%M' "${run[@]}" "$script" >/dev/null 2>/dev/null
  else
    /usr/bin/time -o "$work/time" -f '%M' sh -c 'f=$1; shift; cat "$f" | "$@" - >/dev/null 2>/dev/null' sh "$script" "${run[@]}"
  fi
  end=$(date +%s%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }') $(tail -1 "$work/time")"
}

# The peak of the pipe case is the larger of cat's and vantrel's (time -f %M of sh reports the
# largest child), which is vantrel's.
echo "vantrel --sim run against the floor, medians of $rounds runs (a line: beyond the start-up, the run of an empty script):"
printf '  %-6s %10s %10s %12s %12s %8s %12s\n' from lines seconds 'ns a line' 'floor ns' ratio 'peak KB'
for how in file pipe; do
  base= ; floor_base=
  for lines in 0 10000 100000 1000000; do
    script="$work/bench_$lines.vt"
    [ -f "$script" ] || make_script "$lines" "$script"
    if ! "$tool" --sim run "$script" >/dev/null 2>&1; then
      echo "the benchmark script of $lines lines does not pass" >&2
      exit 1
    fi
    seconds=() ; peaks=() ; floors=()
    for _ in $(seq "$rounds"); do
      read -r s kb < <(measure "$script" "$how")
      read -r f _ < <(measure "$script" "$how" floor)
      seconds+=("$s") ; peaks+=("$kb") ; floors+=("$f")
    done
    s=$(printf '%s\n' "${seconds[@]}" | median)
    f=$(printf '%s\n' "${floors[@]}" | median)
    kb=$(printf '%s\n' "${peaks[@]}" | median)
    [ -z "$base" ] && base=$s && floor_base=$f
    ns=$(awk -v s="$s" -v b="$base" -v n="$lines" 'BEGIN { if (n == 0) print "-"; else printf "%.0f", (s - b) * 1e9 / n }')
    fns=$(awk -v s="$f" -v b="$floor_base" -v n="$lines" 'BEGIN { if (n == 0) print "-"; else printf "%.0f", (s - b) * 1e9 / n }')
    ratio=$(awk -v t="$ns" -v f="$fns" 'BEGIN { if (t == "-" || f <= 0) print "-"; else printf "%.1fx", t / f }')
    printf '  %-6s %10d %10s %12s %12s %8s %12s\n' "$how" "$lines" "$s" "$ns" "$fns" "$ratio" "$kb"
  done
done
