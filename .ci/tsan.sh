#!/usr/bin/env bash
# The controller's and the network service's tests under ThreadSanitizer, in a build folder of their own: only those tests
# and what they link are built. Any report of a race fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${ZODA_TSAN_BUILD_DIR:-$PWD/build-tsan}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZODA_SANITIZE=thread -DZODA_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --target controller_tests service_tests

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# Run directly rather than through ctest, which would also list the tests of programs this build
# leaves out; the timeout stands in for CTest's.
timeout 600 "$build_dir/tests/controller/controller_tests"
# The network service: its server thread beside the clients' threads and the simulated cards.
timeout 300 "$build_dir/tests/service/service_tests"
