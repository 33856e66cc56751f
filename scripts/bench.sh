#!/usr/bin/env bash
# Sets up a fresh machine, builds the host tree and runs the simulated bench.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)"

bin=build/host/bench/apps
ran=0
for demo in pulsar hearken selfecho; do
  exe=$(find "$bin" -type f -name "$demo" -perm -u+x 2>/dev/null | head -n 1)
  if [ -n "$exe" ]; then
    echo "== $demo (3 s of its console)"
    "$exe" --seconds 3
    ran=1
  fi
done
if [ "$ran" -eq 0 ]; then
  echo "bench: no bench programs were built" >&2
  exit 1
fi
