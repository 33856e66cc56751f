#!/usr/bin/env bash
# The bench's patched build of the engine gives the results the system's
# own build gives: an update through the adapter (trace to the picosecond,
# flash, counts), and the demos, the probes and the thread switcher on one
# bus (console, report, trace). The system's library is put first with
# LD_PRELOAD: it then stands for the library the programs were linked with.
# usage: same_results_test.sh UPDATE_DIGEST CANBENCH IMAGES SYSTEM_ENGINE BUILT_ENGINE
set -uo pipefail
digest=$1 canbench=$2 images=$3 system_engine=$4 built_engine=$5
work=$(mktemp -d)
# A sanitizer build wants its runtime first; the preload comes after it.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

# A failed run keeps its outputs for a look.
fail() {
  echo "FAIL: $* (outputs kept in $work)" >&2
  exit 1
}

# run NAME [LD_PRELOAD value]: both programs, outputs under $work/NAME.
run() {
  local name=$1 preload=${2:-}
  mkdir -p "$work/$name"
  LD_PRELOAD=$preload "$digest" "$images" >"$work/$name/update" 2>"$work/$name/update.err" ||
    fail "the update on the $name engine: $(tail -n 3 "$work/$name/update.err")"
  LD_PRELOAD=$preload "$canbench" --images "$images" --fast --seconds 3 --report \
    --board "p=$images/pulsar.elf" --board "h=$images/hearken.elf" --board "t=$images/threads.elf" \
    --board "u=$images/probe_uart.elf" \
    --board "f=$images/probe_faults.elf" --board "c=$images/probe_can1.elf" --candump "$work/$name/bus.log" \
    >"$work/$name/canbench" 2>&1 || fail "canbench on the $name engine: $(tail -n 3 "$work/$name/canbench")"
}

run system "$system_engine"
run built

engine_of() { head -n 1 "$work/$1/update"; }
[ "$(readlink -f "$(engine_of system | cut -d' ' -f2-)")" = "$(readlink -f "$system_engine")" ] ||
  fail "the first run did not take the system's engine: $(engine_of system)"
[ "$(readlink -f "$(engine_of built | cut -d' ' -f2-)")" = "$(readlink -f "$built_engine")" ] ||
  fail "the second run did not take the built engine: $(engine_of built)"

grep -q "^relay: " "$work/built/update" || fail "the update printed no counts"
[ "$(grep -c delivered "$work/built/update")" -gt 100 ] || fail "the update put next to nothing on the bus"
grep -q "Msg ID=0x00000001" "$work/built/canbench" || fail "the demos' frames were not heard"
grep -q "threads done" "$work/built/canbench" || fail "the thread switcher did not finish"

# What may differ: the engine line, and how fast the host ran.
comparable() {
  case $2 in
    update) tail -n +2 "$work/$1/update" ;;
    canbench) sed -e 's/, [0-9.]* x real time$//' "$work/$1/canbench" ;;
    # The log's times start at the wall clock's: compare them from the first frame.
    bus.log) awk '{ split(substr($1, 2, length($1) - 2), t, "."); us = t[1] * 1000000 + t[2];
                    if (NR == 1) first = us; $1 = us - first; print }' "$work/$1/bus.log" ;;
  esac
}
for f in update canbench bus.log; do
  if ! diff <(comparable system $f) <(comparable built $f) >"$work/diff" 2>&1; then
    echo "the two engines part in $f (< system, > built):" >&2
    head -n 20 "$work/diff" >&2
    fail "different results"
  fi
done
echo "same results on both engines: update ($(wc -l <"$work/built/update") lines), canbench ($(wc -l <"$work/built/canbench") lines), bus ($(wc -l <"$work/built/bus.log") frames)"
rm -rf "$work"
