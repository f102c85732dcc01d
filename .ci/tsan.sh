#!/usr/bin/env bash
# Every threaded part under ThreadSanitizer, in a build folder of its own (without Qt: only the
# parts that have threads and their tests are built):
#   - the signal policy (its handler and the watch thread that names a stuck driver call, beside
#     the thread that notes the calls),
#   - the controller's tests (driver calls and waits on several threads),
#   - the drivers' tests (the simulated cards changed from another thread while read, the call
#     trace written from several threads, the remote cards called from two threads against a
#     server thread) and the line test,
#   - the network service's tests (its server thread beside its clients' threads),
#   - the command-line tool as whole processes (watch and its signal handling), built with
#     ThreadSanitizer itself,
#   - the Python module's tests (the GIL released around driver calls), with the sanitizer's
#     runtime preloaded into the interpreter, which is not built with it, and the module on
#     remote cards end to end (its lock and GIL release around network calls, against a pymodbus
#     module and against vantrel serve, itself built with ThreadSanitizer).
# Any report of a race fails the run: the sanitizer ends the program with status 66.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${ZODA_TSAN_BUILD_DIR:-$PWD/build-tsan}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZODA_SANITIZE=thread -DZODA_WITH_QT=OFF -DZODA_BUILD_BENCHMARKS=OFF -DZODA_BUILD_DESIGNER_PLUGIN=OFF \
  -DZODA_BUILD_TESTS=ON -DZODA_BUILD_PYTHON=ON
programs=(end_signals_tests controller_tests drivers_tests remote_cards_tests line_tests service_tests vantrel_process_tests)
cmake --build "$build_dir" --target "${programs[@]}" vantrel zoda_ttl24 qlib_complete qlib_incomplete qlib_blocking

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# The test programs are run directly rather than through ctest, which would also list the tests
# of programs this build leaves out; the timeout stands in for CTest's.
# ThreadSanitizer's own delivery of signals now and then loses a signal sent to one of the tool's
# processes (built with it) while it waits: the program's handler never runs (its pending signal
# stays 0, the kernel shows nothing pending) and the test times out. A test that failed without a
# race report is run once more; a race report fails the run at once. The one test that sends a
# single SIGQUIT to serve's poll loop loses it too often for that and runs in the plain and the
# AddressSanitizer suites only.
run_under_tsan() {
  local program=$1
  shift
  local log
  log=$(mktemp)
  if timeout 600 "$build_dir/tests/$program" "$@" >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    return 0
  fi
  cat "$log"
  if grep -q "WARNING: ThreadSanitizer" "$log"; then
    rm -f "$log"
    return 1
  fi
  local failed
  failed=$(sed -n 's/^\[  FAILED  \] \([^ ,]*\).*/\1/p' "$log" | grep -v "^[0-9]*$" | sort -u | paste -sd: -)
  rm -f "$log"
  [ -n "$failed" ] || return 1
  echo "== $program: once more, the tests that failed without a race report: $failed"
  timeout 600 "$build_dir/tests/$program" --gtest_filter="$failed"
}
for program in platform/end_signals_tests controller/controller_tests drivers/drivers_tests drivers/remote/remote_cards_tests controller/line_tests \
  service/service_tests cli/vantrel_process_tests; do
  echo "== $program under ThreadSanitizer"
  filter=()
  [ "$program" = cli/vantrel_process_tests ] && filter=(--gtest_filter=-VantrelServe.SigquitClosesEveryCardAndEndsWith131)
  run_under_tsan "$program" "${filter[@]}"
done
echo "== the Python module's tests, and the module on remote cards, under ThreadSanitizer"
# Not the installed-module check: it runs CMake's install step, which hangs with the runtime
# preloaded into it, and is about packaging, not threads.
(cd "$build_dir" && timeout 600 ctest --output-on-failure --timeout 120 -R '^(Python|RemoteCards)\.' -E 'installed_module')
