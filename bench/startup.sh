#!/usr/bin/env bash
# Start-up of the test program as a whole process, against a minimal Qt Widgets program with one
# button; both end at their window's first paint, without their teardown. Process start, library
# loading, QApplication, the style, the font lookup, the driver binding and the window all count.
# Beside them the test window alone (zoda_window_alone: the same QApplication, style, font and
# window, no driver binding, signals or panel), the floor that the program's start-up could reach
# by moving every step the first frame does not need.
#   bench/startup.sh [build folder]     (default: build, best a Release build; needs hyperfine
#                                        and /usr/bin/time)
# Both are started alternately (ROUNDS rounds of RUNS starts each, see alternate_starts.sh).
# Where valgrind is installed, the instructions each executes (callgrind, one start each; the
# machine's noise does not reach them) stand beside the times.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$here/build}" && pwd)
probe=$build_dir/bench/zoda_startup_probe
alone=$build_dir/bench/zoda_window_alone
minimal=$build_dir/bench/zoda_minimal_window
for program in "$probe" "$alone" "$minimal"; do
  [ -x "$program" ] || { echo "missing $program: build the benchmarks first" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi
# shellcheck source=bench/alternate_starts.sh
. "$here/bench/alternate_starts.sh"

alternate_starts "$probe" "$minimal"
echo "start-up to the first paint, $STARTS starts each, alternately (QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-default}):"
printf '  time         vantrel-test %8s ms   minimal Qt program %8s ms   ratio %s\n' \
  "$A_MS" "$B_MS" "$(ratio "$A_MS" "$B_MS" 1.1)"
printf '  peak memory  vantrel-test %8s KB   minimal Qt program %8s KB   ratio %s\n' \
  "$A_KB" "$B_KB" "$(ratio "$A_KB" "$B_KB" 1.1)"
alternate_starts "$alone" "$minimal"
printf '  time         window alone %8s ms   minimal Qt program %8s ms   ratio %s\n' \
  "$A_MS" "$B_MS" "$(ratio "$A_MS" "$B_MS" 1.1)"

# instructions PROGRAM: the instructions callgrind counts for one start of PROGRAM.
instructions() {
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$1" 2>&1 >/dev/null | awk '/Collected :/ { print $NF }'
  rm -f "$out"
}
millions() { awk -v n="$1" 'BEGIN { print n / 1e6 }'; }
if command -v valgrind >/dev/null; then
  probe_ir=$(instructions "$probe")
  alone_ir=$(instructions "$alone")
  minimal_ir=$(instructions "$minimal")
  printf '  instructions vantrel-test %8.1f M    minimal Qt program %8.1f M    ratio %s\n' \
    "$(millions "$probe_ir")" "$(millions "$minimal_ir")" "$(ratio "$probe_ir" "$minimal_ir" 1.1)"
  printf '  instructions window alone %8.1f M    minimal Qt program %8.1f M    ratio %s\n' \
    "$(millions "$alone_ir")" "$(millions "$minimal_ir")" "$(ratio "$alone_ir" "$minimal_ir" 1.1)"
else
  echo "  instructions: valgrind is not installed (Debian package valgrind)"
fi
