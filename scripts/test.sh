#!/usr/bin/env bash
# Sets up a fresh machine and runs every test: the firmware images for the
# real chip, the Windows build of the PC tools (whose tests run under Wine
# from the host test suite), the host build and the sanitizer build.
# Every stage runs even when an earlier one failed, so one run shows every
# failure; the summary at the end names the stages that failed, and the exit
# status is non-zero if any did.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh || { echo "test: setup failed; nothing can be built" >&2; exit 1; }

jobs=$(nproc)
failed=()
started=$SECONDS

# stage NAME COMMAND...: runs the command, records NAME if it fails.
stage() {
  local name=$1
  shift
  local t0=$SECONDS
  if "$@"; then
    echo "== $name: passed ($((SECONDS - t0)) s)"
  else
    echo "== $name: FAILED ($((SECONDS - t0)) s)"
    failed+=("$name")
  fi
}

build_preset() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}

test_preset() {
  ctest --preset "$1" -j "$jobs"
}

echo "== arm: firmware images for the TM4C123 (linked and checked)"
stage "arm build" build_preset arm

echo "== windows: PC tools"
stage "windows build" build_preset windows

echo "== host: build and tests"
stage "host build" build_preset host
stage "host tests" test_preset host

echo "== host-asan: build and tests under address and undefined-behaviour sanitizers"
stage "host-asan build" build_preset host-asan
stage "host-asan tests" test_preset host-asan

echo "== packages: the Debian package of the Linux tools and the Windows ZIP (cpack)"
packages() {
  build_preset release &&
    rm -f build/release/canupdate-tools_*.deb build/windows/canupdate-tools-*.zip &&
    (cd build/release && cpack >/dev/null) &&
    (cd build/windows && cpack >/dev/null) &&
    bash scripts/check-packages.sh build/release build/windows
}
stage "packages" packages

echo
echo "== summary ($((SECONDS - started)) s)"
if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "FAILED: $name"
  done
  exit 1
fi
echo "all stages passed"
