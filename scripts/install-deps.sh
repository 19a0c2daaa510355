#!/usr/bin/env bash
# Installs what building korvex needs on Debian 12:
#   scripts/install-deps.sh          the converter alone
#   scripts/install-deps.sh tests    also the tests, the layout check, the fuzz targets and
#                                    the benchmark
set -euo pipefail
converter=(cmake make g++ pkg-config zlib1g-dev libdeflate-dev)
tests=(libgtest-dev googletest libbenchmark-dev clang libclang-rt-14-dev clang-format)
case "${1:-}" in
  "") packages=("${converter[@]}") ;;
  tests) packages=("${converter[@]}" "${tests[@]}") ;;
  *) echo "usage: $0 [tests]" >&2; exit 2 ;;
esac
"$(dirname "$0")/apt-install.sh" "${packages[@]}"
