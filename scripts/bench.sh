#!/usr/bin/env bash
# The update chain on the simulated bench, from a fresh machine:
#   1. the bench starts the relay adapter (relaybox) and a node (flashgate
#      with hopper) as boards on one CAN bus; the adapter's UART0 is a
#      pseudo-terminal,
#   2. targetpick sends the select packet: hopper hands over to its boot loader,
#   3. imagepush sends a new application image through the adapter,
#   4. the node resets and starts the new image.
# The boards' log, the bus trace (candump log and pcap) and the tools'
# output are kept in the work folder it prints.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)" --target update_chain targetpick imagepush

build=build/host
chain=$build/bench/apps/update_chain/update_chain
targetpick=$build/host/targetpick/targetpick
imagepush=$build/host/imagepush/imagepush

work=$(mktemp -d /tmp/canbench.XXXXXX)
port=$work/adapter
echo "== work folder: $work"

"$chain" --write-image "$work/update.bin"

"$chain" --adapter-pty "$port" --seconds 300 --stop-after-entry "hopper (update image)" \
  --candump "$work/bus.log" --pcap "$work/bus.pcap" > "$work/chain.log" 2>&1 &
chain_pid=$!
tail -n +1 -f "$work/chain.log" --pid "$chain_pid" &
tail_pid=$!
cleanup() {
  kill "$chain_pid" 2>/dev/null || true
  wait "$chain_pid" 2>/dev/null || true
  kill "$tail_pid" 2>/dev/null || true
}
trap cleanup EXIT

wait_for() {  # wait_for SECONDS TEXT: until the chain's log holds TEXT
  local deadline=$((SECONDS + $1))
  until grep -qF "$2" "$work/chain.log"; do
    if [ $SECONDS -ge $deadline ] || ! kill -0 "$chain_pid" 2>/dev/null; then
      echo "bench: gave up waiting for \"$2\"" >&2
      return 1
    fi
    sleep 0.2
  done
}

wait_for 30 "node: enters hopper (factory image)"
[ -e "$port" ] || { echo "bench: no pseudo-terminal at $port" >&2; exit 1; }

echo "== targetpick: select the node (identifier 0x1F028000, data 0x02)"
"$targetpick" "$port" 0x1F028000 0x02
wait_for 30 "node: enters flashgate AppUpdaterCAN"

echo "== imagepush: send the update image"
"$imagepush" "$port" "$work/update.bin"

wait_for 60 "node: enters hopper (update image)"
wait "$chain_pid"
trap - EXIT
kill "$tail_pid" 2>/dev/null || true

frames=$(wc -l < "$work/bus.log")
echo "== the node runs the update image; the bus carried $frames frames"
echo "   first frames of $work/bus.log:"
head -n 6 "$work/bus.log" | sed 's/^/   /'
echo "   pcap (SocketCAN link type) for the usual tools: $work/bus.pcap"
