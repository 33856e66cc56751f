#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages, when it
# is missing, and builds the bench's engine from Debian's source package
# (scripts/engine.sh). Safe to run again; does nothing when all is there.
set -euo pipefail

# What each is for: the build; the tests (zlib their reference CRC-32); the arm images; the Windows build
# and its tests under Wine; the engine of the instruction-level boards (its
# version is the one built from source, and a test compares the two); the tests that read
# traces with outside tools; the fuzzing harnesses; manual pages and the
# Debian package; patch for the engine's source.
packages=(
  cmake ninja-build g++
  libgtest-dev libgmock-dev googletest python3 zlib1g-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  g++-mingw-w64-x86-64 wine wine64
  libunicorn-dev
  tshark python3-can can-utils
  clang
  help2man dpkg-dev patch
  nlohmann-json3-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

bash "$(dirname "$0")/engine.sh"
