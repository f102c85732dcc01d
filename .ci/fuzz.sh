#!/usr/bin/env bash
# Coverage-guided fuzzing: builds the fuzz targets with clang and libFuzzer (with ASan and
# UBSan) in a build folder of their own, then runs each target for a bounded time on a copy of
# its corpus. Any finding (crash, sanitizer report, failed check, timeout, leak) fails the run
# and leaves the input as <build>/<target>-crash-* (or -timeout-, -leak-, -oom-).
#   ZODA_FUZZ_SECONDS    seconds per target (default 30; the arguments, script and service targets at most 30)
#   ZODA_FUZZ_BUILD_DIR  build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${ZODA_FUZZ_SECONDS:-30}
build_dir=${ZODA_FUZZ_BUILD_DIR:-$PWD/build-fuzz}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZODA_WITH_QT=OFF -DBUILD_SHARED_LIBS=OFF \
  -DZODA_WERROR=ON -DZODA_LIBFUZZER=ON
cmake --build "$build_dir"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in hex form_reader controller arguments script service; do
  # New inputs go to a scratch folder so that the corpus in the repository stays as it is.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  target_seconds=$seconds
  # The whole tool runs for each argument vector, and the script reader's target runs scripts
  # through it; the service's target answers up to 64 requests on eight cards: a short campaign
  # finds what it can find.
  if [ "$target" = arguments ] || [ "$target" = script ] || [ "$target" = service ]; then
    target_seconds=$((target_seconds > 30 ? 30 : target_seconds))
  fi
  echo "fuzzing $target for ${target_seconds} s"
  # The controller target reads at most 24 steps of 5 bytes; longer inputs only slow it down.
  max_len=4096
  [ "$target" = controller ] && max_len=120
  # The service target plays at most 64 requests of at most a PDU each.
  [ "$target" = service ] && max_len=1024
  "$build_dir/tests/fuzz/${target}_fuzz" -max_total_time="$target_seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -dict="tests/fuzz/$target.dict" -artifact_prefix="$build_dir/$target-" -print_final_stats=1 \
    "$scratch" "tests/fuzz/corpus/$target"
  rm -rf "$scratch"
done
