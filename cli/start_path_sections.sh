#!/usr/bin/env bash
# Writes cli/start_path_sections.ld: the functions the short commands run on simulated cards, in
# a section of their own before the rest of the tool's code, so that a start maps a few
# contiguous pages of code instead of touching pages all over the program (the kernel maps the
# 64 KB around each one). Run it on a Release build of vantrel after the start-up path changed
# (callgrind lists the functions each command runs); a name that is gone since only loses its
# place, nothing breaks.
#   cli/start_path_sections.sh build-release/cli/vantrel
set -euo pipefail

tool=${1:?usage: $0 path/to/vantrel}
here=$(cd "$(dirname "$0")" && pwd)
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The short commands a shell script or a bench starts again and again.
commands=("read 1" "--json read 1" "write 1 0x55" "direction 1 input" "set 1 5=1" "get 1 5" "list")
run=0
for command in "${commands[@]}"; do
  run=$((run + 1))
  # shellcheck disable=SC2086
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/run.$run" "$tool" --sim $command \
    >/dev/null 2>&1 || { echo "vantrel --sim $command failed" >&2; exit 1; }
done

# Each function the program's own object ran (its section under -ffunction-sections is
# .text.NAME, in our files and in libstdc++'s).
for profile in "$work"/run.*; do
  callgrind_annotate --threshold=100 "$profile" | grep -F "[$(realpath "$tool")]" |
    sed -E 's/^ *[0-9,]+ +\( *[0-9.]+%\) +//; s/ \[.*//; s/^[^:]*://'
done | grep -E '^[A-Za-z_][A-Za-z0-9_.$]*$' > "$work/run_names"
# A complete-object constructor or destructor (C1, D1) is an alias of the base-object one (C2,
# D2), whose name the section carries.
sed -E 's/C1([EI])/C2\1/; s/D1E/D2E/' "$work/run_names" | cat - "$work/run_names" | LC_ALL=C sort -u > "$work/names"

# The files of our libraries built without -ffunction-sections have their functions in one .text:
# each of them that holds a function the commands ran is taken whole.
build_dir=$(cd "$(dirname "$(realpath "$tool")")/.." && pwd)
for archive in "$build_dir"/*/libzoda_*.a "$build_dir"/*/*/libzoda_*.a; do
  [ -e "$archive" ] || continue
  # objdump -t: "In archive ...", "MEMBER:  file format ...", then "VALUE FLAGS SECTION SIZE NAME".
  objdump -t "$archive" | awk -v lib="$(basename "$archive")" \
    '/file format/ { member = $1; sub(/:$/, "", member) } NF >= 5 && $(NF - 2) ~ /^\.text/ { print $NF, lib ":" member, $2, $(NF - 2) }'
done > "$work/functions"
# A local function (a helper of one file, a clone the compiler made) of a name that several files
# define tells no file: it is left where it is.
awk 'pass == 1 { ran[$1] = 1; next }
     pass == 2 { if ($3 == "l") locals[$1]++; next }
     $4 == ".text" && ($1 in ran) && !($3 == "l" && locals[$1] > 1) { print $2 }' \
  pass=1 "$work/names" pass=2 "$work/functions" pass=3 "$work/functions" | LC_ALL=C sort -u > "$work/files"

{
  echo "/* Written by cli/start_path_sections.sh from callgrind runs of the short commands; do not edit."
  echo "   The functions they run, before the program's .text (see cli/CMakeLists.txt). */"
  echo "SECTIONS"
  echo "{"
  echo "  .text.start_path :"
  echo "  {"
  echo "    *(.text.startup .text.startup.*)"
  sed 's/.*/    *&(.text)/' "$work/files"
  sed 's/.*/    *(.text.&)/' "$work/names"
  echo "  }"
  echo "}"
  echo "INSERT BEFORE .text;"
} > "$here/start_path_sections.ld"
echo "$(wc -l < "$work/names") functions and $(wc -l < "$work/files") whole files in $here/start_path_sections.ld"
