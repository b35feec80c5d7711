#!/usr/bin/env bash
# Runs every fuzz target in BUILD_DIR for SECONDS each, seeded from
# fuzz/seeds/<target>/ (if present) and the shared corpus's PDF files;
# what a target finds is written to BUILD_DIR/fuzz-artifacts/<target>/.
set -euo pipefail
build=${1:?build dir}
secs=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
corpus_root="$here/../../shared/corpus"
artifacts=$(cd "$build" && pwd)/fuzz-artifacts
for bin in "$build"/fuzz/*_fuzzer; do
  name=$(basename "$bin")
  work="$here/corpus-$name"
  mkdir -p "$work"
  seeds=()
  [ -d "$here/seeds/$name" ] && seeds+=("$here/seeds/$name")
  if [ -d "$corpus_root" ] && [ -z "$(ls -A "$work")" ]; then
    # A few hundred small real files make a good start.
    find "$corpus_root" -name '*.pdf' -size -64k | head -300 | xargs -r cp -t "$work" 2>/dev/null || true
  fi
  mkdir -p "$artifacts/$name"
  echo "== $name for ${secs}s"
  "$bin" -max_total_time="$secs" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$artifacts/$name/" "$work" "${seeds[@]}"
done
