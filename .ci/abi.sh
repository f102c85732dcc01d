#!/usr/bin/env bash
# The ABI of each shared library of ours against its baseline in abi/ (abidw XML, one file per
# SONAME: abi/<soname>.abi), with Debian's abigail-tools.
#   .ci/abi.sh [BUILD_DIR]            compare; fails on a change that breaks programs built
#                                     against the baseline (a removed or changed symbol or type)
#   .ci/abi.sh --update [BUILD_DIR]   write the baselines afresh from the build (after a release,
#                                     or once a change is accepted) and drop those of SONAMEs
#                                     that no longer exist; commit abi/ with the change.
# BUILD_DIR (default: $ZODA_BUILD_DIR, else build) is a build tree with debug information (as
# ./build.sh makes); without one, the libraries alone are built in build-abi. Only what the
# installed headers declare counts as the ABI (docs/abi.md says when the SONAME changes).
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD

update=0
if [ "${1:-}" = "--update" ]; then
  update=1
  shift
fi
build_dir=${1:-${ZODA_BUILD_DIR:-$here/build}}
baselines=$here/abi
fail() { echo "abi.sh: $*" >&2; exit 1; }
command -v abidw >/dev/null && command -v abidiff >/dev/null || fail "abidw and abidiff are missing (Debian package abigail-tools)"

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  build_dir=$here/build-abi
  echo "abi.sh: no build tree given: building the libraries in $build_dir"
  cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZODA_BUILD_TESTS=OFF \
    -DZODA_BUILD_BENCHMARKS=OFF -DZODA_BUILD_PYTHON=OFF -DZODA_BUILD_DESIGNER_PLUGIN=OFF >/dev/null
fi
# The libraries as they stand in the sources, whatever the build tree last made.
cmake --build "$build_dir" >/dev/null
grep -q '^CMAKE_BUILD_TYPE:STRING=\(RelWithDebInfo\|Debug\)$' "$build_dir/CMakeCache.txt" ||
  fail "$build_dir is not built with debug information (RelWithDebInfo or Debug), which abidw reads"
if grep -q '^ZODA_SANITIZE:[A-Z]*=\(ON\|thread\)$' "$build_dir/CMakeCache.txt"; then
  fail "$build_dir is a sanitizer build: its libraries carry the sanitizers' symbols"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The libraries and their API headers as the packages install them (not whatever else lies in
# the build tree's lib/ from earlier builds).
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
headers=$work/prefix/include/zoda-ttl24
[ -d "$headers" ] || fail "the build installs no headers"
libdir=$work/prefix/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build_dir/CMakeCache.txt")

# Stable output: no paths or line numbers, type ids from the types themselves, so that a
# baseline changes only where the ABI does.
abidw_options=(--no-corpus-path --no-comp-dir-path --no-show-locs --type-id-style hash --drop-private-types
               --headers-dir "$headers")

sonames=()
for library in "$libdir"/lib*.so; do
  [ -e "$library" ] || continue
  soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ -n "$soname" ] || fail "$library has no SONAME"
  sonames+=("$soname")
  abidw "${abidw_options[@]}" --out-file "$work/$soname.abi" "$libdir/$soname"
done
[ ${#sonames[@]} -gt 0 ] || fail "the build installs no shared libraries (BUILD_SHARED_LIBS off?)"

if [ "$update" -eq 1 ]; then
  mkdir -p "$baselines"
  for baseline in "$baselines"/*.abi; do
    [ -e "$baseline" ] || continue
    soname=$(basename "$baseline" .abi)
    if ! printf '%s\n' "${sonames[@]}" | grep -qxF "$soname"; then
      rm "$baseline"
      echo "abi.sh: dropped the baseline of $soname, which the build no longer makes"
    fi
  done
  for soname in "${sonames[@]}"; do
    cp "$work/$soname.abi" "$baselines/$soname.abi"
    echo "abi.sh: wrote abi/$soname.abi"
  done
  exit 0
fi

status=0
for soname in "${sonames[@]}"; do
  baseline=$baselines/$soname.abi
  if [ ! -f "$baseline" ]; then
    echo "abi.sh: $soname has no baseline: a new library or SONAME; write it with .ci/abi.sh --update" >&2
    status=1
    continue
  fi
  result=0
  abidiff --no-show-locs "$baseline" "$work/$soname.abi" >"$work/$soname.diff" 2>&1 || result=$?
  if (( result & 3 )); then
    cat "$work/$soname.diff" >&2
    fail "abidiff could not compare $soname (status $result)"
  elif (( result & 8 )); then
    cat "$work/$soname.diff"
    echo "abi.sh: $soname: an incompatible ABI change; keep the ABI, or change the SONAME (docs/abi.md)" >&2
    status=1
  elif (( result & 4 )); then
    cat "$work/$soname.diff"
    echo "abi.sh: $soname: the ABI grew compatibly; record it with .ci/abi.sh --update"
  else
    echo "abi.sh: $soname: ABI as in abi/$soname.abi"
  fi
done
for baseline in "$baselines"/*.abi; do
  [ -e "$baseline" ] || continue
  soname=$(basename "$baseline" .abi)
  if ! printf '%s\n' "${sonames[@]}" | grep -qxF "$soname"; then
    echo "abi.sh: abi/$soname.abi has no library: a library went away or changed its SONAME" >&2
    status=1
  fi
done
exit $status
