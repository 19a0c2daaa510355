#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds korvex with its tests and runs them all.
# Every build option is set here, whatever an earlier build left in the cache (the
# sample's build, say, leaves the tests off), and a test run that finds no tests fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh tests
jobs="$(nproc)"

echo "== every tracked C++ file laid out as .clang-format says"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

echo "== build and test, warnings as errors"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=ON -DKORVEX_SANITIZE=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure --no-tests=error

echo "== the same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_BUILD_TESTS=ON -DKORVEX_SANITIZE=ON
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan -j"$jobs" --output-on-failure --no-tests=error

echo "== short fuzz runs of the FBX layer and the whole conversion"
scripts/fuzz-short.sh

echo "== korvex.exe, cross-built for Windows and tested under Wine"
scripts/test-windows.sh
