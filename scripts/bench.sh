#!/usr/bin/env bash
# The update chain on the simulated bench, from a fresh machine. The boards
# run the arm images themselves, instruction by instruction, on one CAN bus:
#   1. canbench starts the relay adapter (relaybox) and a node (flashgate
#      with hopper); the adapter's UART0 is a pseudo-terminal and virtual
#      time is paced to the wall clock,
#   2. targetpick sends the select packet: hopper hands over to its boot loader,
#   3. imagepush sends pulsar's application image through the adapter,
#   4. the node resets and runs pulsar, whose counting frames (identifier 1)
#      appear on the bus and whose console lines appear under node1.
# The boards' log, the bus trace (candump log and pcap) and the tools'
# output are kept in the work folder it prints.
#
# Exit codes: 0 the node runs the new image, 1 bad command line, 2 the set-up
# or the build failed (its log is shown), 3 a step of the chain failed.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 0 ]; then
  echo "usage: scripts/bench.sh   (it takes no arguments)" >&2
  exit 1
fi

work=$(mktemp -d /tmp/canbench.XXXXXX)
port=$work/relay
echo "== work folder: $work"

# The set-up and the build write to a log; only a failure shows it.
quietly() {
  if ! "$@" >>"$work/build.log" 2>&1; then
    echo "bench: '$*' failed; the end of $work/build.log:" >&2
    tail -n 40 "$work/build.log" >&2
    exit 2
  fi
}
echo "== building the arm images and the bench (log: $work/build.log)"
jobs=$(nproc)
quietly bash scripts/setup.sh
quietly cmake --preset arm
quietly cmake --build --preset arm -j "$jobs"
quietly cmake --preset host
quietly cmake --build --preset host -j "$jobs" --target canbench targetpick imagepush

build=build/host
images=build/arm/images
canbench=$build/bench/apps/canbench/canbench
targetpick=$build/host/targetpick/targetpick
imagepush=$build/host/imagepush/imagepush

"$canbench" --images "$images" --uart "relay=$port" --seconds 900 \
  --candump "$work/bus.log" --pcap "$work/bus.pcap" > "$work/canbench.log" 2>&1 &
bench_pid=$!
tail -n +1 -f "$work/canbench.log" --pid "$bench_pid" &
tail_pid=$!
cleanup() {
  kill "$bench_pid" 2>/dev/null || true
  wait "$bench_pid" 2>/dev/null || true
  kill "$tail_pid" 2>/dev/null || true
}
trap cleanup EXIT

count() { grep -cF "$1" "$work/canbench.log" || true; }
wait_for() {  # wait_for SECONDS TEXT [COUNT]: until the log holds TEXT COUNT times
  local deadline=$((SECONDS + $1)) want=${3:-1}
  until [ "$(count "$2")" -ge "$want" ]; do
    if [ $SECONDS -ge $deadline ] || ! kill -0 "$bench_pid" 2>/dev/null; then
      echo "bench: gave up waiting for \"$2\"" >&2
      exit 3
    fi
    sleep 0.2
  done
}

wait_for 60 "node1: enters hopper"
[ -e "$port" ] || { echo "bench: no pseudo-terminal at $port" >&2; exit 3; }
visits=$(count "node1: enters flashgate")

echo "== targetpick: select the node (identifier 0x1F028000, data 0x02)"
"$targetpick" "$port" 0x1F028000 0x02 || { echo "bench: targetpick ended with $?" >&2; exit 3; }
wait_for 30 "node1: enters flashgate" $((visits + 1))

echo "== imagepush: send pulsar's application image"
"$imagepush" "$port" "$images/pulsar_app.bin" || { echo "bench: imagepush ended with $?" >&2; exit 3; }

wait_for 60 "node1: Sending msg: 0x02"
kill -INT "$bench_pid"
wait "$bench_pid" || { echo "bench: canbench ended with $?" >&2; exit 3; }
trap - EXIT
kill "$tail_pid" 2>/dev/null || true

frames=$(wc -l < "$work/bus.log")
echo "== the node runs pulsar; the bus carried $frames frames"
echo "   pulsar's counting frames (identifier 1) in $work/bus.log:"
grep -F ' can0 001#' "$work/bus.log" | sed 's/^/   /'
echo "   pcap (SocketCAN link type) for the usual tools: $work/bus.pcap"
