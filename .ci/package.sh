#!/usr/bin/env bash
# CI, after `./build.sh test`: the components as others get them. From the build tree that made:
# install into an empty prefix and check the tree, build and run both examples against that
# prefix (CMake package and pkg-config), make the Debian packages, list them and run lintian.
# Then configure without the test tools, and build the Qt-free part on a machine that, as far
# as CMake can tell, has no Qt.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
build_dir=${ZODA_BUILD_DIR:-$here/build}
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)

step() { echo "== $*"; }
fail() { echo "package.sh: $*" >&2; exit 1; }
expect_output() {  # expect_output NAME EXPECTED-LINE COMMAND...
  local name=$1 expected=$2 output
  shift 2
  output=$("$@" 2>/dev/null) || fail "$name exited with $?"
  printf '%s\n' "$output"
  printf '%s\n' "$output" | grep -qxF "$expected" || fail "$name did not print '$expected'"
}

step "install into an empty prefix"
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
for file in bin/vantrel-test \
    "lib/$arch/libzoda_controller.so.1" "lib/$arch/libzoda_hexentry.so" \
    "lib/$arch/cmake/ZodaTTL24/ZodaTTL24Config.cmake" "lib/$arch/cmake/ZodaTTL24/ZodaTTL24ConfigVersion.cmake" \
    "lib/$arch/pkgconfig/zoda-ttl24-controller.pc" "lib/$arch/qt6/plugins/designer/libzoda_nibbox_designer.so" \
    include/zoda-ttl24/controller/vantrel.h include/zoda-ttl24/hexentry/nibbox.h include/zoda-ttl24/platform/version.h \
    share/applications/vantrel-test.desktop share/metainfo/vantrel-test.metainfo.xml \
    share/icons/hicolor/32x32/apps/vantrel-test.png share/icons/hicolor/scalable/apps/vantrel-test.svg \
    share/man/man1/vantrel-test.1.gz share/doc/zoda-ttl24/copyright; do
  [ -e "$prefix/$file" ] || fail "the installed tree lacks $file"
done
desktop-file-validate "$prefix/share/applications/vantrel-test.desktop"
# Warnings (the id is not in reverse-DNS form) are accepted; errors are not.
if appstreamcli validate --no-net "$prefix/share/metainfo/vantrel-test.metainfo.xml" | grep '^E:'; then
  fail "the AppStream metainfo has errors"
fi

step "examples against the installed package"
cmake -S examples/console -B "$work/console" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/console" -j"$jobs"
expect_output "the console example" "card 1 read back 00A5C3" "$work/console/zoda_console_example"
cmake -S examples/nibbox_form -B "$work/form" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/form" -j"$jobs"
expect_output "the form example" "Hexvalue=48879 maxlength=6" env QT_QPA_PLATFORM=offscreen "$work/form/zoda_nibbox_form_example"
expect_output "the form example" "text=00BEEF" env QT_QPA_PLATFORM=offscreen "$work/form/zoda_nibbox_form_example"

step "the console example through pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/$arch/pkgconfig"
# shellcheck disable=SC2046
g++ examples/console/main.cpp -o "$work/console-pc" $(pkg-config --cflags --libs zoda-ttl24-drivers)
expect_output "the pkg-config build" "card 1 read back 00A5C3" env LD_LIBRARY_PATH="$prefix/lib/$arch" "$work/console-pc"
unset PKG_CONFIG_PATH

step "Debian packages"
(cd "$build_dir" && cpack -G DEB -B "$work/debs" >/dev/null)
debs=("$work"/debs/*.deb)
for deb in "${debs[@]}"; do
  echo "-- $(basename "$deb")"
  dpkg-deb -f "$deb" Package Version Depends
  dpkg-deb -c "$deb" | awk '{print "   " $6}'
done
lintian_status=0
lintian --fail-on error --tag-display-limit 0 "${debs[@]}" >"$work/lintian.txt" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.txt" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors"

step "configure without GoogleTest and Google Benchmark"
cmake -S . -B "$work/no-tests" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
grep -q '^ZODA_BUILD_TESTS:BOOL=OFF' "$work/no-tests/CMakeCache.txt" || fail "tests were not switched off"

step "the Qt-free part without Qt"
cmake -S . -B "$work/no-qt" -G Ninja -DZODA_WITH_QT=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON \
  -DZODA_BUILD_TESTS=OFF -DZODA_WERROR=ON >/dev/null
cmake --build "$work/no-qt" -j"$jobs"
cmake --install "$work/no-qt" --prefix "$work/no-qt-prefix" >/dev/null
[ ! -e "$work/no-qt-prefix/lib/$arch/libzoda_hexentry.so" ] || fail "the Qt-free build made Qt targets"
cmake -S examples/console -B "$work/console-no-qt" -G Ninja -DCMAKE_PREFIX_PATH="$work/no-qt-prefix" \
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >/dev/null
cmake --build "$work/console-no-qt" -j"$jobs"
expect_output "the Qt-free console example" "card 1 read back 00A5C3" "$work/console-no-qt/zoda_console_example"

echo "package.sh: all packaging checks passed"
