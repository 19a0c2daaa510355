#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short, bounded time on a
# fresh copy of the seed corpus (the generated seeds and the Blender fixtures), after
# replaying the reproducers of the faults fixed so far. Fails when a run finds a crash, a
# leak, a timeout or an out-of-memory. Seconds per target: $KORVEX_FUZZ_SECONDS (30).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${KORVEX_FUZZ_SECONDS:-30}"
jobs="$(nproc)"

scripts/apt-install.sh clang libclang-rt-14-dev

echo "== build the fuzz targets"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVEX_BUILD_FUZZ=ON -DKORVEX_BUILD_TESTS=OFF
cmake --build build-fuzz -j"$jobs" --target fbx_layer_fuzzer conversion_fuzzer korvex_fuzz_seeds

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/seeds"
build-fuzz/fuzz/korvex_fuzz_seeds "$work/seeds"
cp tests/fixtures/*.fbx "$work/seeds/"

# Reproducers of fixed faults (fuzz/regressions/): each must now run clean.
mapfile -t fixed < <(find fuzz/regressions -maxdepth 1 -name '*.fbx' | sort)

# The conversion target's runs write their files under TMPDIR: keep them in the scratch.
export TMPDIR="$work"
status=0
for target in fbx_layer_fuzzer conversion_fuzzer; do
  binary="build-fuzz/fuzz/$target"
  if [ ${#fixed[@]} -gt 0 ]; then
    echo "== $target: ${#fixed[@]} regression inputs"
    "$binary" -rss_limit_mb=2048 -timeout=10 "${fixed[@]}" || status=1
  fi
  echo "== $target: ${seconds} s"
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp "$work/seeds/"* "$work/$target/corpus/"
  if ! "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=65536 \
      -dict=fuzz/fbx.dict -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" \
      "$work/$target/corpus" 2> "$work/$target/log.txt"; then
    status=1
    grep -A 30 -E "ERROR|==[0-9]+==" "$work/$target/log.txt" | head -60 || true
    for artifact in "$work/$target/artifacts/"*; do
      [ -e "$artifact" ] || continue
      mkdir -p build-fuzz/findings
      cp "$artifact" build-fuzz/findings/
      echo "finding kept as build-fuzz/findings/$(basename "$artifact")"
    done
  fi
  grep -E "^(stat::|#[0-9]+ +DONE)" "$work/$target/log.txt" || tail -n 3 "$work/$target/log.txt"
done
exit "$status"
