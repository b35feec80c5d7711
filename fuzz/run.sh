#!/usr/bin/env bash
# Runs every fuzz target in BUILD_DIR for SECONDS each, seeded from
# fuzz/seeds/<target>/ (if present) and a few hundred small PDF files of the
# shared corpus. SECONDS=0 runs each target once over its seeds and stops
# (the smoke run CI makes). The working corpora and any crash or timeout
# files go under BUILD_DIR, never into the source tree. Every target runs,
# whatever an earlier one found; the ones that failed are listed at the end
# and make the run fail. The smoke run takes JOBS targets at a time (default:
# one per core), each one's output kept in its own log and printed whole when
# it fails.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
secs=${2:-60}
parallel=${3:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
corpus_root="$here/../../shared/corpus"

# libFuzzer's limit for one input, in seconds. raster_fuzzer strokes its
# path with any pen up to the per-stroke dash cap (2^20 boundaries) and fills
# the outline three times: a pen wider than the canvas puts edges of every
# dash across every row, which is work linear in those crossings but takes
# 10 to 25 s under the sanitizers for the seeds that do it. shading_fuzzer
# paints each mesh twelve times (three row kernels, four paints), and a seed
# read as a mesh of many canvas-wide triangles takes 9 to 15 s.
unit_timeout() {
  case "$1" in
    raster_fuzzer | shading_fuzzer) echo 60 ;;
    *) echo 10 ;;
  esac
}

# How many of the working corpus's files the smoke run takes, in name
# order (all when unnamed here). raster_fuzzer reads a file's bytes as path,
# pen and dash floats, and most files make wide pens at the dash cap: over
# all 300 it runs about 5 minutes.
smoke_files() {
  case "$1" in
    raster_fuzzer) echo 40 ;;
    *) echo all ;;
  esac
}

# The smoke runs that take longest start first, so that none of them is
# left running alone at the end.
slow_first="shading_fuzzer raster_fuzzer"

# Sets work, artifacts, seeds and common for target $1; fills its working
# corpus from the shared one on its first run.
prepare() {
  local name=$1
  work="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$work" "$artifacts"
  seeds=()
  [ -d "$here/seeds/$name" ] && seeds+=("$here/seeds/$name")
  if [ -d "$corpus_root" ] && [ -z "$(ls -A "$work")" ]; then
    # A few hundred small real files make a good start.
    find "$corpus_root" -name '*.pdf' -size -64k | sort | head -300 | xargs -r cp -t "$work" 2>/dev/null || true
  fi
  common=(-max_len=65536 -rss_limit_mb=2048 -timeout="$(unit_timeout "$name")" -artifact_prefix="$artifacts/")
}

# Target $1 once over every input it starts from.
smoke() {
  local name=$1
  prepare "$name"
  inputs=("$work")
  if [ "$(smoke_files "$name")" != all ]; then
    inputs=("$build/fuzz-smoke/$name")
    rm -rf "${inputs[0]}" && mkdir -p "${inputs[0]}"
    # Read the whole listing before taking its first files: a `head` that
    # leaves early would kill the writer with SIGPIPE, which pipefail
    # turns into a failed run.
    mapfile -t listed < <(find "$work" -maxdepth 1 -type f | sort)
    picked=("${listed[@]:0:$(smoke_files "$name")}")
    [ ${#picked[@]} -eq 0 ] || cp -t "${inputs[0]}" "${picked[@]}"
  fi
  "$build/fuzz/$name" "${common[@]}" -runs=0 "${inputs[@]}" "${seeds[@]}"
}

names=()
for bin in "$build"/fuzz/*_fuzzer; do
  names+=("$(basename "$bin")")
done

failed=()
if [ "$secs" = 0 ]; then
  ordered=()
  for name in $slow_first; do
    if [ -x "$build/fuzz/$name" ]; then ordered+=("$name"); fi
  done
  for name in "${names[@]}"; do
    if [[ " $slow_first " != *" $name "* ]]; then ordered+=("$name"); fi
  done
  declare -A running=() started=()
  # Waits for one target to end and reports it; only this shell prints, so
  # one target's report is never split by another's.
  reap() {
    local pid status=0
    wait -n -p pid "${!running[@]}" || status=$?
    local name=${running[$pid]}
    unset "running[$pid]"
    echo "== $name: every seed once, $((SECONDS - started[$pid])) s"
    if [ "$status" -ne 0 ]; then
      tail -40 "$build/fuzz-artifacts/$name/smoke.log"
      echo "$name failed on its seeds"
      failed+=("$name")
    fi
  }
  for name in "${ordered[@]}"; do
    while [ ${#running[@]} -ge "$parallel" ]; do reap; done
    mkdir -p "$build/fuzz-artifacts/$name"
    smoke "$name" >"$build/fuzz-artifacts/$name/smoke.log" 2>&1 &
    running[$!]=$name
    started[$!]=$SECONDS
  done
  while [ ${#running[@]} -gt 0 ]; do reap; done
else
  for name in "${names[@]}"; do
    prepare "$name"
    echo "== $name for ${secs}s"
    "$build/fuzz/$name" "${common[@]}" -max_total_time="$secs" "$work" "${seeds[@]}" || {
      echo "$name failed: its findings are in $artifacts"; failed+=("$name"); }
  done
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
