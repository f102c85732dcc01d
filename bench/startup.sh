#!/usr/bin/env bash
# Start-up of the test program as a whole process, against a minimal Qt Widgets program with one
# button; both quit at their window's first paint. Process start, library loading, QApplication,
# the style, the font lookup, the driver binding and the simulator panel all count.
#   bench/startup.sh [build folder]     (default: build, best a Release build; needs hyperfine
#                                        and /usr/bin/time)
# Both are started alternately (ROUNDS rounds of RUNS starts each, see alternate_starts.sh).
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
