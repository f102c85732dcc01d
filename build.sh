#!/usr/bin/env bash
# Installs what the build needs (Debian packages), builds, and then either starts the test
# program or runs the whole test suite.
#   ./build.sh run    build and start the program (simulated cards when no card library is installed)
#   ./build.sh test   build and run every test
# ZODA_BUILD_DIR (default: build) and ZODA_CMAKE_ARGS choose the build folder and extra settings.
set -euo pipefail

mode=${1:-run}
here=$(cd "$(dirname "$0")" && pwd)
build_dir=${ZODA_BUILD_DIR:-$here/build}
packages=(g++ cmake ninja-build qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev fonts-dejavu-core fonts-liberation
  hyperfine time qt6-tools-dev qt6-tools-dev-tools qt6-svg-dev dpkg-dev file lintian pkgconf desktop-file-utils appstream
  pybind11-dev python3-dev python3-pytest clang libclang-rt-14-dev)
# The command-line tool vantrel: argument parsing and JSON output.
packages+=(libcli11-dev nlohmann-json3-dev)
packages+=(abigail-tools)  # the ABI check of the shared libraries against abi/ (.ci/abi.sh)
packages+=(sigrok-cli)  # reads back the waveform recordings of vantrel watch in the tests
packages+=(gtkwave)  # its VCD reader (vcd2fst, fst2vcd) reads them back too
packages+=(xvfb)  # the test program's test of a lost X connection (skipped without Xvfb)
packages+=(libedit-dev)  # vantrel run's prompt: line editing and history (libedit2 at run time)
packages+=(python3-junitparser)  # the script tests read vantrel's JUnit report with it
packages+=(python3-xmlschema)  # the script tests validate the JUnit report against its schema
packages+=(libxml2-utils)  # xmllint, the second validator of the JUnit report
packages+=(libmodbus-dev)  # Modbus TCP framing
packages+=(python3-pymodbus mbpoll)  # clients of the network service's tests
# The tests that run the programs as their German users do: the locale (generated below) and the
# C library's German messages, in which the dynamic loader reports.
packages+=(locales)  # de_DE.UTF-8
packages+=(libc-l10n)  # the loader's messages in German

install_missing_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
  # The German locale, which a fresh machine has not generated.
  if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    echo "generating the locale de_DE.UTF-8"
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen
  fi
}

build() {
  # shellcheck disable=SC2086
  cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${ZODA_BUILD_TYPE:-RelWithDebInfo}" \
    -DZODA_WERROR=ON -DZODA_BUILD_TESTS=ON -DZODA_BUILD_BENCHMARKS=ON -DZODA_BUILD_DESIGNER_PLUGIN=ON \
    -DZODA_BUILD_PYTHON=ON ${ZODA_CMAKE_ARGS:-}
  cmake --build "$build_dir"
}

case "$mode" in
  run)
    install_missing_packages
    build
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
      echo "no display to show the window on: start this from a desktop session (or under xvfb-run)" >&2
      exit 1
    fi
    exec "$build_dir/testapp/vantrel-test"
    ;;
  test)
    install_missing_packages
    build
    cd "$build_dir"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 120
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
