#!/usr/bin/env bash
# What an idle `vantrel watch` costs a poll, on a simulated card that never changes, against a
# bare loop of grid-aligned ppoll waits (zoda_bare_poll_loop) at the same interval:
# - wake-ups: the voluntary context switches of the whole process (every thread), /usr/bin/time %w;
# - system calls: every thread's, counted by strace -f -c;
# - CPU: the whole process's task-clock, by perf stat from 300 ms after the start (where perf may
#   count; else /usr/bin/time, start-up included), so that the start-up, whose time swings by
#   more than a hundred polls' worth, is not in either run;
# - instructions: the whole process's, counted by callgrind (where valgrind is installed), which
#   are the same from run to run where the CPU time of a few polls a second is mostly noise (at
#   --interval 100 the long run has 15 polls more than the short one).
# Each figure is a poll's share of the difference between a long and a short run, so that the
# start-up and the end (opening and closing the card) fall out; the CPU figures are the medians
# of ROUNDS (default 5) runs each, the two programs in turn, as the machine's load swings. One wait of the system a poll is
# 1.0 wake-up and 1.0 system call.
#   bench/watch_wakeups.sh [build folder]   (default: build; zoda_bare_poll_loop is built there)
#   VANTREL=other/vantrel bench/watch_wakeups.sh build    another build's tool against the same loop
#   INTERVALS="10 100" LONG=6 bench/watch_wakeups.sh      some intervals, a longer long run (more
#                                                          polls between the two runs, less noise)
set -euo pipefail
build=${1:-build}
vantrel=${VANTREL:-$build/cli/vantrel}
bare=$build/bench/zoda_bare_poll_loop
short=0.5
# Shorter than the short run, longer than any start-up.
counting_delay_ms=300
long=${LONG:-2}

watch_command() { echo "$vantrel --sim --quiet watch 1 --interval $1 --duration $2"; }
bare_command() { echo "$bare $1 $2"; }

wakeups() { { /usr/bin/time -f "%w" $1 >/dev/null; } 2>&1 | tail -1; }
# "% time seconds usecs/call calls [errors] total": the calls are the fourth field either way.
syscalls() {
  local out
  out=$(mktemp)
  strace -f -c -o "$out" $1 >/dev/null 2>&1
  awk '$NF == "total" { print $4 }' "$out"
  rm -f "$out"
}
cpu_ms() {
  if perf stat -x, -e task-clock true >/dev/null 2>&1; then
    perf stat -D "$counting_delay_ms" -x, -e task-clock $1 2>&1 >/dev/null | awk -F, '/task-clock/ { printf "%.3f", $1 }'
  else
    { /usr/bin/time -f "%U %S" $1 >/dev/null; } 2>&1 | tail -1 | awk '{ printf "%.3f", ($1 + $2) * 1000 }'
  fi
}
# "-" without valgrind.
instructions() {
  command -v valgrind >/dev/null || { echo -; return; }
  valgrind --tool=callgrind --callgrind-out-file=/dev/null $1 2>&1 >/dev/null | awk '/Collected :/ { print $NF }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
per_poll() { awk -v a="$1" -v b="$2" -v p="$3" 'BEGIN { if (a == "-" || b == "-") print "-"; else printf "%.3f", (b - a) / p }'; }

printf '%-16s %-6s %14s %14s %14s %14s\n' interval "" 'wake-ups/poll' 'syscalls/poll' 'CPU µs/poll' 'instr/poll'
for interval in ${INTERVALS:-1 10 100}; do
  polls=$(awk -v a="$short" -v b="$long" -v i="$interval" 'BEGIN { printf "%d", (b - a) * 1000 / i }')
  declare -A cpu
  declare -A runs
  for _ in $(seq "${ROUNDS:-5}"); do
    for who in watch bare; do
      for length in short long; do
        runs[$who$length]+="$(cpu_ms "$(${who}_command "$interval" "${!length}")") "
      done
    done
  done
  for who in watch bare; do
    cmd_short=$(${who}_command "$interval" "$short")
    cmd_long=$(${who}_command "$interval" "$long")
    w=$(per_poll "$(wakeups "$cmd_short")" "$(wakeups "$cmd_long")" "$polls")
    s=$(per_poll "$(syscalls "$cmd_short")" "$(syscalls "$cmd_long")" "$polls")
    a=$(printf '%s\n' ${runs[${who}short]} | median)
    b=$(printf '%s\n' ${runs[${who}long]} | median)
    c=$(awk -v a="$a" -v b="$b" -v p="$polls" 'BEGIN { printf "%.2f", (b - a) * 1000 / p }')
    i=$(per_poll "$(instructions "$cmd_short")" "$(instructions "$cmd_long")" "$polls")
    cpu[$who]=$c
    printf '%-16s %-6s %14s %14s %14s %14s\n' "--interval $interval" "$who" "$w" "$s" "$c" "${i%.*}"
  done
  awk -v w="${cpu[watch]}" -v b="${cpu[bare]}" 'BEGIN { if (b > 0) printf "%-16s %-6s %44s\n", "", "ratio", sprintf("CPU %.2fx the bare loop", w / b) }'
done
