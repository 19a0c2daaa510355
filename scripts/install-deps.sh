#!/usr/bin/env bash
# Installs what building and testing korvex needs on Debian 12.
set -euo pipefail
"$(dirname "$0")/apt-install.sh" \
  cmake make g++ pkg-config \
  zlib1g-dev libdeflate-dev \
  libgtest-dev googletest \
  libbenchmark-dev \
  clang libclang-rt-14-dev
