#!/usr/bin/env bash
# Runs every C++ test binary of a build on an emulated x86-64 processor (qemu-user), as users'
# machines without the wider instruction sets would run it: the default, Westmere, has SSE4.2
# but no AVX, AVX2, BMI, LZCNT or SHA. Each binary runs in gtest shards, JOBS of them at once;
# the output of a failed shard is printed at the end.
# Usage: scripts/test_portable.sh BUILD_DIR [CPU] [JOBS]
set -euo pipefail
build=$(cd "$1" && pwd)
cpu=${2:-Westmere}
jobs=${3:-$(nproc)}
qemu=$(command -v qemu-x86_64) || { echo "qemu-x86_64 not found (Debian qemu-user)"; exit 1; }
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
bins=("$build"/tests/cpp/quorvel_*_tests)
[ -x "${bins[0]}" ] || { echo "no test binaries under $build/tests/cpp"; exit 1; }
shards=$jobs
cd "$build/tests/cpp"
for b in "${bins[@]}"; do
  for ((i = 0; i < shards; i++)); do echo "$b $i"; done
done | xargs -P "$jobs" -L 1 sh -c '
  b=$1; i=$2; log='"$logs"'/$(basename "$b").$i
  if GTEST_TOTAL_SHARDS='"$shards"' GTEST_SHARD_INDEX=$i '"$qemu"' -cpu '"$cpu"' "$b" --gtest_brief=1 >"$log" 2>&1; then
    rm -f "$log"
  else
    echo "failed: $(basename "$b") shard $i"
  fi' sh
failed=$(ls "$logs")
if [ -n "$failed" ]; then
  for f in "$logs"/*; do echo "== $(basename "$f")"; cat "$f"; done
  exit 1
fi
echo "every C++ test passed on an emulated $cpu processor (${#bins[@]} binaries, $shards shards each)"
