#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds korvex and converts the sample scene.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)"
mkdir -p out
(cd out && ../build/korvex ../examples/null_tri.fbx)
echo "Wrote $(pwd)/out/null_tri.landshape ($(stat -c %s out/null_tri.landshape) bytes)"
