#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang and runs each for a
# bounded time (SECONDS, default 60), starting from its corpus in
# fuzz/corpus/<harness>/. What a run finds is merged back into that corpus
# (-merge=1 keeps only inputs that add coverage; at most kKeep files stay).
# A crash is reported with its input and fails the script once every
# harness has run. Prints `figure: fuzz.<harness>.execs = N count` per
# harness. Exit codes: 0 no fault, 1 bad command line, 2 a tool is missing,
# 3 a harness found a fault.
#
#   bash scripts/fuzz.sh [SECONDS]
#   FUZZ_BUILD_DIR (default build/fuzz), FUZZ_JOBS (build jobs, default 4)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS]  (a whole number of seconds per harness)" >&2
  exit 1
fi
build=${FUZZ_BUILD_DIR:-build/fuzz}
jobs=${FUZZ_JOBS:-4}
keep=40

for tool in clang++ cmake ninja; do
  if ! command -v "$tool" >/dev/null; then
    echo "fuzz.sh needs $tool (scripts/setup.sh installs it)" >&2
    exit 2
  fi
done

echo "== build: $build"
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$build" -j "$jobs"

root=$(pwd)
figures=()
crashes=0
for harness in relay_receiver gate_updater image_reader; do
  binary=$root/$build/$harness
  if [ ! -x "$binary" ]; then
    echo "== $harness: not built (its sources are not in the tree), skipped"
    continue
  fi
  corpus=$root/fuzz/corpus/$harness
  work=$root/$build/work/$harness
  rm -rf "$work"
  mkdir -p "$corpus" "$work/new" "$work/merged"

  echo "== $harness: ${seconds}s"
  status=0
  (cd "$work" && "$binary" -max_total_time="$seconds" -timeout=10 -max_len=1024 -print_final_stats=1 \
      -artifact_prefix="$work/" "$work/new" "$corpus") >"$work/log" 2>&1 || status=$?
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$work/log" | tail -n 1)
  figures+=("figure: fuzz.$harness.execs = ${execs:-0} count")

  found=$(find "$work" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' -o -maxdepth 1 -name 'timeout-*' -o -maxdepth 1 -name 'oom-*' | sort)
  if [ "$status" -ne 0 ] || [ -n "$found" ]; then
    crashes=$((crashes + 1))
    echo "!! $harness failed (status $status); the report:"
    grep -E 'invariant broken|ERROR:|SUMMARY:|^ +#[0-9]+ ' "$work/log" | head -n 30 || true
    for input in $found; do
      echo "!! input $input:"
      od -A x -t x1z -v "$input" | head -n 40
    done
    continue
  fi

  # Only inputs that add coverage stay; the smallest first when there are many.
  "$binary" -merge=1 -max_len=1024 "$work/merged" "$corpus" "$work/new" >"$work/merge.log" 2>&1
  count=$(find "$work/merged" -type f | wc -l)
  if [ "$count" -gt 0 ]; then
    find "$corpus" -type f -delete
    find "$work/merged" -type f -printf '%s %p\n' | sort -n | head -n "$keep" | cut -d' ' -f2- |
      while read -r f; do cp "$f" "$corpus/"; done
  fi
  echo "   $(find "$corpus" -type f | wc -l) corpus files kept"
done

for f in "${figures[@]}"; do
  echo "$f"
done
if [ "$crashes" -gt 0 ]; then
  echo "fuzz.sh: $crashes harness(es) found a fault; inputs are in $build/work/" >&2
  exit 3
fi
