#!/usr/bin/env bash
# Start-up of the test program as a whole process, against a minimal Qt Widgets program with one
# button; both quit at their window's first paint. Process start, library loading, QApplication,
# the style, the font lookup, the driver binding and the simulator panel all count.
#   bench/startup.sh [build folder]     (default: build, best a Release build; needs hyperfine
#                                        and /usr/bin/time)
# Both are started alternately (ROUNDS rounds of RUNS starts each, see alternate_starts.sh).
# Where valgrind is installed, the instructions each executes (callgrind, one start each; the
# machine's noise does not reach them) stand beside the times.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$here/build}" && pwd)
probe=$build_dir/bench/zoda_startup_probe
minimal=$build_dir/bench/zoda_minimal_window
for program in "$probe" "$minimal"; do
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

# instructions PROGRAM: the instructions callgrind counts for one start of PROGRAM.
instructions() {
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$1" 2>&1 >/dev/null | awk '/Collected :/ { print $NF }'
  rm -f "$out"
}
if command -v valgrind >/dev/null; then
  probe_ir=$(instructions "$probe")
  minimal_ir=$(instructions "$minimal")
  printf '  instructions vantrel-test %8.1f M    minimal Qt program %8.1f M    ratio %s\n' \
    "$(awk -v n="$probe_ir" 'BEGIN { print n / 1e6 }')" "$(awk -v n="$minimal_ir" 'BEGIN { print n / 1e6 }')" \
    "$(ratio "$probe_ir" "$minimal_ir" 1.1)"
else
  echo "  instructions: valgrind is not installed (Debian package valgrind)"
fi
