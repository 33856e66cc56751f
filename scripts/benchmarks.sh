#!/usr/bin/env bash
# Builds what the benchmarks need (the arm images and the optimised host
# tree) and runs every benchmark; each prints its figures as
# "figure: NAME = VALUE UNIT" lines after its other output.
#   bash scripts/benchmarks.sh            every benchmark
#   bash scripts/benchmarks.sh NAME...    only those (see the list below)
set -euo pipefail
cd "$(dirname "$0")/.."

# name: the program (a CMake target of the same name) and its arguments.
declare -A programs=(
  [twinpipe_throughput]="bench/apps/twinpipe_throughput/twinpipe_throughput"
  [isa_speed]="bench/apps/isa_speed/isa_speed"
  [fleet_speed]="bench/apps/fleet_speed/fleet_speed"
  [power_cuts]="bench/apps/power_cuts/power_cuts"
  [canbench_memory]="bench/apps/canbench_memory/canbench_memory"
)
order=(twinpipe_throughput isa_speed fleet_speed power_cuts canbench_memory)

# A name that is no benchmark is a bad command line: said before any build.
if [ $# -gt 0 ]; then
  order=("$@")
fi
for name in "${order[@]}"; do
  if [ -z "${programs[$name]+set}" ]; then
    echo "benchmarks: no benchmark called $name (known: ${!programs[*]})" >&2
    exit 1
  fi
done

bash scripts/setup.sh
jobs=$(nproc)

cmake --preset arm >/dev/null
cmake --build --preset arm -j "$jobs"
cmake --preset release >/dev/null
release=build/release

cmake --build --preset release -j "$jobs" --target "${order[@]}"
for name in "${order[@]}"; do
  echo "== $name"
  "$release/${programs[$name]}"
done

# The boot loader's size is a figure of the arm build itself.
if [ $# -eq 0 ]; then
  echo "== flashgate"
  echo "figure: flashgate.bytes = $(stat -c %s build/arm/images/flashgate.bin) bytes"
fi
