#!/usr/bin/env bash
# Installs what building and testing korvex needs on Debian 12.
set -euo pipefail
packages=(
  cmake make g++ pkg-config          # the build
  zlib1g-dev libdeflate-dev          # inflating compressed FBX arrays
  libgtest-dev googletest            # the tests
  libbenchmark-dev                   # the benchmarks
  clang libclang-rt-14-dev           # the libFuzzer targets
)
run_as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  run_as_root apt-get update
  run_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
