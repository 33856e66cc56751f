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
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)
cmake --preset arm >/dev/null
cmake --build --preset arm -j "$jobs"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs" --target canbench targetpick imagepush

build=build/host
images=build/arm/images
canbench=$build/bench/apps/canbench/canbench
targetpick=$build/host/targetpick/targetpick
imagepush=$build/host/imagepush/imagepush

work=$(mktemp -d /tmp/canbench.XXXXXX)
port=$work/relay
echo "== work folder: $work"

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
      return 1
    fi
    sleep 0.2
  done
}

wait_for 60 "node1: enters hopper"
[ -e "$port" ] || { echo "bench: no pseudo-terminal at $port" >&2; exit 1; }
visits=$(count "node1: enters flashgate")

echo "== targetpick: select the node (identifier 0x1F028000, data 0x02)"
"$targetpick" "$port" 0x1F028000 0x02
wait_for 30 "node1: enters flashgate" $((visits + 1))

echo "== imagepush: send pulsar's application image"
"$imagepush" "$port" "$images/pulsar_app.bin"

wait_for 60 "node1: Sending msg: 0x02"
kill -INT "$bench_pid"
wait "$bench_pid"
trap - EXIT
kill "$tail_pid" 2>/dev/null || true

frames=$(wc -l < "$work/bus.log")
echo "== the node runs pulsar; the bus carried $frames frames"
echo "   pulsar's counting frames (identifier 1) in $work/bus.log:"
grep -F ' can0 001#' "$work/bus.log" | sed 's/^/   /'
echo "   pcap (SocketCAN link type) for the usual tools: $work/bus.pcap"
