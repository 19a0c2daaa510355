#!/usr/bin/env bash
# The whole benchmark in one command:
#   bench/run.sh [BINARY_MB] [ASCII_MB]        (defaults 220 and 100)
# Installs what it needs, builds in build-bench, writes binary 7.4 and 7.5 files of about
# BINARY_MB and an ASCII 7.4 file of about ASCII_MB into a scratch directory outside the
# repository, runs the driver (korvex in-process and as a process, the floor, Assimp) on
# each, the micro-benchmarks once, and prints a table. The scratch directory is removed at
# the end unless KORVEX_BENCH_DIR names one to keep.
# RUNS (default 3) sets how many times each program runs; the best time is kept.
set -euo pipefail
cd "$(dirname "$0")/.."
binary_mb="${1:-220}"
ascii_mb="${2:-100}"
runs="${RUNS:-3}"

scripts/install-deps.sh tests
if ! dpkg-query -W -f='${Status}' libassimp-dev 2>/dev/null | grep -q "install ok installed"; then
  if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
  "${as_root[@]}" apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libassimp-dev
fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_BENCH=ON -DKORVEX_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target korvex korvex_bench korvex_bench_generate \
  korvex_bench_micro assimp_load >/dev/null
bin=build-bench/bench

if [ -n "${KORVEX_BENCH_DIR:-}" ]; then
  scratch="$KORVEX_BENCH_DIR"
  mkdir -p "$scratch"
else
  scratch="$(mktemp -d /tmp/korvex-bench.XXXXXX)"
  trap 'rm -rf "$scratch"' EXIT
fi
log="$scratch/bench.log"
: >"$log"

echo "== machine"
echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), \
$(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo), kernel $(uname -r), \
transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled)"

echo "== generate into $scratch"
"$bin/korvex_bench_generate" "$scratch/grid_bin74.fbx" "$binary_mb" bin74
"$bin/korvex_bench_generate" "$scratch/grid_bin75.fbx" "$binary_mb" bin75
"$bin/korvex_bench_generate" "$scratch/grid_ascii74.fbx" "$ascii_mb" ascii74

for name in grid_bin74 grid_bin75 grid_ascii74; do
  echo "== $name"
  "$bin/korvex_bench" "$scratch/$name.fbx" --runs "$runs" --assimp-runs "$runs" | tee -a "$log"
  rm -f "$scratch/$name.fbx"
done

echo "== micro-benchmarks (one mesh of 60,000 corners)"
"$bin/korvex_bench_micro" --benchmark_min_time=0.5

echo "== summary (korvex and Assimp as processes, best of $runs, and the ratio of their medians;"
echo "   korvex writes a new file; k replace = median run replacing the previous output;"
echo "   floor = walk + libdeflate + write)"
grep '^RESULT' "$log" | awk '
  function field(name,   i, kv) {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
    return ""
  }
  BEGIN {
    printf "%-18s %8s %8s %8s %9s %8s %8s %9s %8s %8s %8s %10s %10s\n", "file", "MB", "korvex s",
      "MB/s", "peak MiB", "floor s", "Assimp s", "A.peak", "k/floor", "A/k", "peak/io",
      "A/k median", "k replace"
  }
  {
    n = split(field("file"), parts, "/")
    printf "%-18s %8s %8s %8s %9s %8s %8s %9s %8s %8s %8s %10s %10s\n", parts[n], field("input_mb"),
      field("korvex_s"), field("korvex_mbps"), field("korvex_peak_mib"), field("floor_s"),
      field("assimp_s"), field("assimp_peak_mib"), field("korvex_over_floor"),
      field("assimp_over_korvex"), field("peak_over_io"), field("assimp_over_korvex_median"),
      field("korvex_replacing_median_s")
  }'
echo "targets: k/floor <= 1.5 and A/k >= 10 on binary files, A/k >= 8 on ASCII, peak/io <= 1.1"
