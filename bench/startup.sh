#!/usr/bin/env bash
# Start-up of the test program as a whole process, against a minimal Qt Widgets program with one
# button; both quit at their window's first paint. Process start, library loading, QApplication,
# the style, the font lookup, the driver binding and the simulator panel all count.
#   bench/startup.sh [build folder]     (default: build; needs hyperfine and /usr/bin/time)
# Both programs are started alternately: ROUNDS rounds (default 10) of hyperfine, each timing
# both RUNS times (default 10) and changing which goes first; the time is the median of the
# rounds' medians. Peak memory (maximum resident set) is the median of as many starts of each.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$here/build}" && pwd)
rounds=${ROUNDS:-10}
runs=${RUNS:-10}
probe=$build_dir/bench/zoda_startup_probe
minimal=$build_dir/bench/zoda_minimal_window
for program in "$probe" "$minimal"; do
  [ -x "$program" ] || { echo "missing $program: build the benchmarks first" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (Debian package time)" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# hyperfine's CSV: command,mean,stddev,median,user,system,min,max (seconds)
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then order=("$probe" "$minimal"); else order=("$minimal" "$probe"); fi
  # Its advice about outliers is noise here (the rounds' median is taken); its errors are not.
  hyperfine -N --style none --warmup 2 --runs "$runs" --export-csv "$work/round.csv" "${order[@]}" \
    >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; exit 1; }
  awk -F, -v probe="$probe" -v out="$work" 'NR > 1 { print $4 >> (out "/" ($1 == probe ? "probe" : "minimal") ".time") }' \
    "$work/round.csv"
  for program in "${order[@]}"; do
    for _ in $(seq "$runs"); do
      /usr/bin/time -f %M -o "$work/rss" "$program" 2>/dev/null || { echo "$program failed" >&2; exit 1; }
      cat "$work/rss" >> "$work/$([ "$program" = "$probe" ] && echo probe || echo minimal).rss"
    done
  done
done

probe_ms=$(median < "$work/probe.time" | awk '{ printf "%.1f", $1 * 1000 }')
minimal_ms=$(median < "$work/minimal.time" | awk '{ printf "%.1f", $1 * 1000 }')
probe_kb=$(median < "$work/probe.rss")
minimal_kb=$(median < "$work/minimal.rss")
starts=$((rounds * runs))

verdict() { awk -v r="$1" 'BEGIN { print (r <= 1.1) ? "within" : "OVER" }'; }
time_ratio=$(awk -v a="$probe_ms" -v b="$minimal_ms" 'BEGIN { printf "%.2f", a / b }')
rss_ratio=$(awk -v a="$probe_kb" -v b="$minimal_kb" 'BEGIN { printf "%.2f", a / b }')
echo "start-up to the first paint, $starts starts each, alternately (QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-default}):"
printf '  time         vantrel-test %7s ms   minimal Qt program %7s ms   ratio %s (target 1.1: %s)\n' \
  "$probe_ms" "$minimal_ms" "$time_ratio" "$(verdict "$time_ratio")"
printf '  peak memory  vantrel-test %7s KB   minimal Qt program %7s KB   ratio %s (target 1.1: %s)\n' \
  "$probe_kb" "$minimal_kb" "$rss_ratio" "$(verdict "$rss_ratio")"
