#!/usr/bin/env bash
# CI, after `./build.sh test`: the components as others get them. From the build tree that made:
# install into an empty prefix and check the tree (each installed header compiling on its own),
# build and run both examples against that prefix (CMake package and pkg-config), make the
# Debian packages, list them, run lintian, check that the tool's and the Python module's
# packages pull in no Qt, and compare the shared libraries' ABI with abi/ (.ci/abi.sh).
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
app_id=de.zoda.ttl24.vantrel_test
for file in bin/vantrel-test bin/vantrel \
    "lib/$arch/libzoda_controller.so.2" "lib/$arch/libzoda_hexentry.so" \
    "lib/$arch/cmake/ZodaTTL24/ZodaTTL24Config.cmake" "lib/$arch/cmake/ZodaTTL24/ZodaTTL24ConfigVersion.cmake" \
    "lib/$arch/pkgconfig/zoda-ttl24-controller.pc" "lib/$arch/qt6/plugins/designer/libzoda_nibbox_designer.so" \
    include/zoda-ttl24/controller/vantrel.h include/zoda-ttl24/controller/controller_export.h \
    include/zoda-ttl24/hexentry/nibbox.h include/zoda-ttl24/platform/version.h \
    "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml" \
    share/icons/hicolor/32x32/apps/vantrel-test.png share/icons/hicolor/scalable/apps/vantrel-test.svg \
    share/man/man1/vantrel-test.1.gz share/man/man1/vantrel.1.gz share/doc/zoda-ttl24/copyright; do
  [ -e "$prefix/$file" ] || fail "the installed tree lacks $file"
done
# Internals stay in the build: what the window, the tool and the plugin carry is no library.
for file in "lib/$arch/libzoda_platform_qt.so" "lib/$arch/libzoda_platform_console.so" "lib/$arch/libzoda_design.so" \
    include/zoda-ttl24/hexentry/key_codes.h include/zoda-ttl24/platform/streaming.h include/zoda-ttl24/design; do
  [ ! -e "$prefix/$file" ] || fail "the installed tree holds the internal $file"
done
desktop-file-validate "$prefix/share/applications/$app_id.desktop"
appstreamcli validate --no-net --explain "$prefix/share/metainfo/$app_id.metainfo.xml" >"$work/appstream.txt" 2>&1 ||
  { cat "$work/appstream.txt"; fail "the AppStream metainfo does not validate"; }
if grep -E '^[EWI]: ' "$work/appstream.txt"; then
  fail "appstreamcli has remarks on the AppStream metainfo"
fi

step "each installed header compiles on its own against the installed tree"
# A header of the API that includes one the package does not install fails here.
qt_flags=$(pkg-config --cflags Qt6Widgets)
while IFS= read -r header; do
  flags=""
  case "$header" in hexentry/nibbox.h) flags=$qt_flags ;; esac
  # shellcheck disable=SC2086
  echo "#include \"$header\"" | g++ -std=c++20 -fsyntax-only -fPIC -Wall -Wextra -Werror -I "$prefix/include/zoda-ttl24" $flags -x c++ - ||
    fail "the installed $header does not compile on its own"
done < <(cd "$prefix/include/zoda-ttl24" && find . -name '*.h' | sed 's|^\./||' | sort)

step "examples against the installed package"
cmake -S examples/console -B "$work/console" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/console" -j"$jobs"
expect_output "the console example" "card 1 read back 00A5C3" "$work/console/zoda_console_example"
expect_output "the per-card example" "card 5 read back 000500" "$work/console/zoda_per_card_example"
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
lintian --fail-on warning --tag-display-limit 0 "${debs[@]}" >"$work/lintian.txt" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.txt" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports warnings or errors"
# The drivers load libmodbus when remote cards or the service are used; no binary links it, so
# the packages carrying the drivers name it themselves (a headless bench installs the tool alone).
for deb in "${debs[@]}"; do
  case "$(dpkg-deb -f "$deb" Package)" in
    zoda-ttl24 | zoda-ttl24-tools | libzoda-drivers2)
      dpkg-deb -f "$deb" Depends | grep -qE '(^|, )libmodbus5 \(' || fail "$(basename "$deb") does not depend on libmodbus5" ;;
  esac
done

step "the tool and the Python module install without Qt"
# The Depends of a package, one name a line.
depends_of() {
  dpkg-deb -f "$1" Depends | tr ',|' '\n\n' | sed 's/(.*//; s/[[:space:]]//g' | grep -v '^$' || true
}
deb_of() {  # the package file of one of ours, or nothing for a package of the distribution
  local deb
  for deb in "${debs[@]}"; do
    if [ "$(dpkg-deb -f "$deb" Package)" = "$1" ]; then
      echo "$deb"
      return 0
    fi
  done
  return 0
}
no_qt_closure() {  # no_qt_closure PACKAGE: walks our packages it depends on; the distribution's by apt
  local start=$1 queue=("$1") seen=" " package deb dep
  while [ ${#queue[@]} -gt 0 ]; do
    package=${queue[0]}
    queue=("${queue[@]:1}")
    case "$seen" in *" $package "*) continue ;; esac
    seen="$seen$package "
    if printf '%s\n' "$package" | grep -Eiq '^(lib)?qt6|qt6'; then
      fail "installing $start pulls in $package"
    fi
    deb=$(deb_of "$package")
    if [ -n "$deb" ]; then
      # Its binaries must not load Qt either (NEEDED entries), whatever its Depends say.
      dpkg-deb -x "$deb" "$work/no-qt/$package"
      while IFS= read -r -d '' file; do
        if readelf -d "$file" 2>/dev/null | grep -i 'NEEDED.*libQt'; then
          fail "$package: $file links Qt"
        fi
      done < <(find "$work/no-qt/$package" -type f -print0)
      while IFS= read -r dep; do queue+=("$dep"); done < <(depends_of "$deb")
    else
      # The distribution's packages (libc6, libstdc++6, python3 ...), with everything they need.
      if apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
          --no-replaces --no-enhances "$package" 2>/dev/null | grep -Ei '^ *([A-Za-z]+: )?<?(lib)?qt6'; then
        fail "installing $start pulls in Qt through $package"
      fi
    fi
  done
  echo "$start: no Qt in what it installs (${seen# })"
}
mkdir -p "$work/no-qt"
no_qt_closure zoda-ttl24-tools
no_qt_closure python3-zoda-ttl24

step "the ABI of the shared libraries against abi/"
.ci/abi.sh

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
