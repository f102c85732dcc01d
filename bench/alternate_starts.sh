# Shared by the whole-process start-up benchmarks; sourced, not run.
#
# alternate_starts A B: starts the commands A and B (each one word, or words split as the shell
# splits them) alternately: ROUNDS rounds (default 10) of hyperfine, each timing both RUNS times
# (default 10) and changing which goes first, and as many starts of each under /usr/bin/time.
# Sets A_MS, B_MS (the median of the rounds' median times, in ms, two decimals) and A_KB, B_KB
# (the median peak memory, the maximum resident set in KB).

command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (Debian package time)" >&2; exit 1; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# ratio A B LIMIT: "A/B (target LIMIT: within|OVER)"
ratio() {
  awk -v a="$1" -v b="$2" -v limit="$3" \
    'BEGIN { r = a / b; printf "%.2f (target %s: %s)", r, limit, (r <= limit) ? "within" : "OVER" }'
}

alternate_starts() {
  local a=$1 b=$2 rounds=${ROUNDS:-10} runs=${RUNS:-10} work round program name
  work=$(mktemp -d)
  # shellcheck disable=SC2064
  trap "rm -rf '$work'" EXIT
  for round in $(seq "$rounds"); do
    local order=("$a" "$b")
    [ $((round % 2)) -eq 1 ] || order=("$b" "$a")
    # Its advice about outliers is noise here (the rounds' median is taken); its errors are not.
    hyperfine -N --style none --warmup 2 --runs "$runs" --export-csv "$work/round.csv" "${order[@]}" \
      >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; exit 1; }
    # hyperfine's CSV: command,mean,stddev,median,user,system,min,max (seconds)
    awk -F, -v a="$a" -v out="$work" 'NR > 1 { print $4 >> (out "/" ($1 == a ? "a" : "b") ".time") }' "$work/round.csv"
    for program in "${order[@]}"; do
      name=$([ "$program" = "$a" ] && echo a || echo b)
      for _ in $(seq "$runs"); do
        # shellcheck disable=SC2086
        /usr/bin/time -f %M -o "$work/rss" $program >/dev/null 2>&1 || { echo "$program failed" >&2; exit 1; }
        cat "$work/rss" >> "$work/$name.rss"
      done
    done
  done
  A_MS=$(median < "$work/a.time" | awk '{ printf "%.2f", $1 * 1000 }')
  B_MS=$(median < "$work/b.time" | awk '{ printf "%.2f", $1 * 1000 }')
  A_KB=$(median < "$work/a.rss")
  B_KB=$(median < "$work/b.rss")
  STARTS=$((rounds * runs))
  # Gone now, not only at exit: a script may compare several pairs.
  rm -rf "$work"
}
