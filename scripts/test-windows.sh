#!/usr/bin/env bash
# Builds korvex.exe for Windows with mingw-w64 and runs its tests under Wine.
# The end-to-end tests compare with the Linux build in build/, which is built first
# when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

# Each step's header says how long the run has taken so far.
step() { echo "== $1 (at ${SECONDS}s)"; }
run_as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

step "install the Windows cross toolchain and Wine"
scripts/apt-install.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 locales
# Wine takes its ANSI code page from the Unix locale: 932 needs ja_JP.UTF-8 to exist.
if ! locale -a | grep -qix 'ja_JP.utf8'; then
  run_as_root localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi

step "the Linux build to compare with"
if [ ! -x build/korvex ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
  cmake --build build -j"$jobs" --target korvex
fi

step "cross-build for Windows"
# The toolchain is read only when the build folder is made; a warm re-run must not pass it.
toolchain=()
[ -f build-win/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
cmake -S . -B build-win "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DKORVEX_LINUX_PROGRAM="$PWD/build/korvex"
cmake --build build-win -j"$jobs"

step "a fresh Wine prefix"
# A private prefix, made fresh. Its wineserver is started first and kept alive for the
# whole run: every Wine process then starts in a fraction of a second, and no service
# that Wine starts holds a test's output pipe open after the test ends.
export WINEPREFIX="$PWD/build-win/wine-prefix" WINEDEBUG=-all
if [ -d "$WINEPREFIX" ]; then
  # A server still running on the old prefix would make `wineserver -p` fail.
  wineserver -k 2>/dev/null || true
  wineserver -w
  rm -rf "$WINEPREFIX"
fi
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k' EXIT
LC_ALL=ja_JP.UTF-8 wineboot -i </dev/null >/dev/null 2>&1
step "test under Wine"
ctest --test-dir build-win -j"$jobs" --output-on-failure --no-tests=error </dev/null
step "done"
