#!/usr/bin/env bash
# How often `vantrel watch` wakes up: the voluntary context switches of the whole process (every
# thread) while it watches a simulated card that never changes, per poll interval. One wait of
# the system per interval is 1.0; the former 5 ms slices made it 2.0 at the default 10 ms.
#   bench/watch_wakeups.sh [build folder]   (default: build)
set -euo pipefail
build=${1:-build}
vantrel=$build/cli/vantrel
seconds=2
for interval in 1 10 100; do
  waits=$( { /usr/bin/time -f "%w" "$vantrel" --sim --quiet watch 1 --interval "$interval" --duration "$seconds" \
             >/dev/null; } 2>&1 | tail -1)
  polls=$((seconds * 1000 / interval))
  awk -v i="$interval" -v w="$waits" -v p="$polls" \
    'BEGIN { printf "--interval %4s ms: %6d wake-ups for %5d polls = %.3f a poll\n", i, w, p, w / p }'
done
