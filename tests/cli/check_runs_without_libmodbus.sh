#!/bin/sh
# The tool where libmodbus cannot be loaded: a copy of $1 whose libmodbus path ($2, as the build
# found it) names a file that is not there. It still works on simulated cards; serve and remote
# cards say which file could not be loaded, and serve ends with status 1. Nothing is connected.
tool=$1
path=$2
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
# Same length, so the copy stays a valid program: the last character changed.
case "$path" in *X) missing="${path%?}Y" ;; *) missing="${path%?}X" ;; esac
[ ! -e "$missing" ] || { echo "$missing exists" >&2; exit 2; }
OLD=$path NEW=$missing perl -0777 -pe '$n = s/\Q$ENV{OLD}\E/$ENV{NEW}/g; END { exit($n == 1 ? 0 : 3) }' \
  "$tool" >"$work/vantrel" || { echo "the libmodbus path is not once in $tool (its loader is in a library)" >&2; exit 77; }
chmod +x "$work/vantrel"
status=0

out=$(timeout 10 "$work/vantrel" --sim read 1 2>/dev/null)
[ "$out" = "0x000000" ] || { echo "--sim read 1 printed '$out' without libmodbus" >&2; status=1; }

timeout 10 "$work/vantrel" --sim serve --listen 127.0.0.1:0 2>"$work/serve.txt"
result=$?
[ "$result" -eq 1 ] || { echo "serve ended with $result, not 1" >&2; status=1; }
grep -qF "vantrel: cannot serve: libmodbus $missing cannot be loaded: " "$work/serve.txt" ||
  { cat "$work/serve.txt" >&2; echo "serve did not say which libmodbus it could not load" >&2; status=1; }

timeout 10 "$work/vantrel" --remote 127.0.0.1:1 read 1 2>"$work/remote.txt"
result=$?
[ "$result" -ne 0 ] || { echo "read on remote cards succeeded without libmodbus" >&2; status=1; }
grep -qF "remote cards at 127.0.0.1:1 cannot be used: libmodbus $missing cannot be loaded: " "$work/remote.txt" ||
  { cat "$work/remote.txt" >&2; echo "remote cards did not say which libmodbus could not be loaded" >&2; status=1; }
exit $status
