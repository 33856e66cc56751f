#!/usr/bin/env bash
# Sets up a fresh machine and runs every test: the host build, the sanitizer
# build, the firmware images for the real chip and the Windows build of the
# PC tools (whose tests run under Wine from the host test suite).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)

echo "== arm: firmware images for the TM4C123 (linked and checked)"
cmake --preset arm >/dev/null
cmake --build --preset arm -j "$jobs"

echo "== windows: PC tools"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

echo "== host: build and tests"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
ctest --preset host -j "$jobs"

echo "== host-asan: build and tests under address and undefined-behaviour sanitizers"
cmake --preset host-asan >/dev/null
cmake --build --preset host-asan -j "$jobs"
ctest --preset host-asan -j "$jobs"

echo "== packages: the Debian package of the Linux tools and the Windows ZIP (cpack)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
rm -f build/release/canupdate-tools_*.deb build/windows/canupdate-tools-*.zip
(cd build/release && cpack >/dev/null)
(cd build/windows && cpack >/dev/null)
bash scripts/check-packages.sh build/release build/windows
