#!/bin/sh
# The service's systemd unit as systemd itself reads it, and its man page as groff renders it:
# a directive systemd cannot parse is only a warning at start-up (and a hardening line silently
# lost), so any complaint about the unit fails here; the man page must render without warnings
# and carry the register map and the security notes.
#   check_serve_unit.sh UNIT.in BINDIR MANPAGE
# Exit 77 (skipped) where groff or systemd-analyze is missing, or man finds no pages.
set -eu
unit_in=$1 bindir=$2 page=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command -v groff >/dev/null 2>&1 || { echo "groff is not installed"; exit 77; }
mkdir -p "$work/man/man1"
cp "$page" "$work/man/man1/vantrel-serve.1"
if ! groff -t -man -ww -z "$page" 2>"$work/groff"; then cat "$work/groff"; exit 1; fi
if [ -s "$work/groff" ]; then echo "groff warns about the man page:"; cat "$work/groff"; exit 1; fi
groff -t -man -Tutf8 -rLL=100n -P-cbou "$page" >"$work/page.txt"
for text in "THE MAP" "coils (1, 5, 15)" "holding register (3, 6, 16, 23)" "EXCEPTIONS" "SECURITY" \
            "no authentication"; do
  grep -qF "$text" "$work/page.txt" || { echo "the man page lacks: $text"; exit 1; }
done

command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd-analyze is not installed"; exit 77; }
# systemd-analyze looks up Documentation=man:vantrel-serve(1) with man, hence MANPATH; a machine
# whose man cannot find pages (a minimized image) cannot verify the unit.
MANPATH="$work/man" man -w vantrel-serve >/dev/null 2>&1 || { echo "man finds no pages here"; exit 77; }
sed "s#@ZODA_SERVE_BINDIR@#$bindir#" "$unit_in" >"$work/vantrel-serve.service"
grep -q "^ExecStart=$bindir/vantrel serve " "$work/vantrel-serve.service"
cd "$work"
if ! MANPATH="$work/man" systemd-analyze verify ./vantrel-serve.service >"$work/verify" 2>&1; then
  cat "$work/verify"; exit 1
fi
if grep -F "vantrel-serve.service" "$work/verify"; then
  echo "systemd complains about the unit"; exit 1
fi
echo "unit and man page fine"
