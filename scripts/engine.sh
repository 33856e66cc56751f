#!/usr/bin/env bash
# Builds the emulation engine the instruction-level boards run on: Debian's
# source package of the engine installed on this machine (the same version
# as its libunicorn2), with the patches in bench/engine/patches applied in
# name order, arm only, into build/engine (lib/ and include/). The build
# looks there; the system's own library stays for the test that compares
# the two.
#
# Does nothing when build/engine already holds this version with these
# patches. The source comes through apt from the deb-src twins of this
# machine's own Debian sources, kept in build/engine/apt: the system's apt
# set-up is not touched.
set -euo pipefail
cd "$(dirname "$0")/.."

root=$PWD
out=$root/build/engine
package=unicorn-engine
version=$(dpkg-query -W -f='${source:Version}' libunicorn2 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "engine: libunicorn2 is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi

patches=()
while IFS= read -r p; do patches+=("$p"); done < <(find bench/engine/patches -name '*.patch' | sort)
stamp="$version $(cat scripts/engine.sh "${patches[@]}" | sha256sum | cut -d' ' -f1)"
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$stamp" ] && [ -e "$out/lib/libunicorn.so.2" ]; then
  exit 0
fi

echo "engine: building $package $version with ${#patches[@]} patch(es)"
rm -rf "$out"
mkdir -p "$out/apt/sources" "$out/apt/state/lists/partial" "$out/apt/cache/archives/partial" "$out/src"

# deb-src entries for the system's deb ones, in both formats apt reads.
shopt -s nullglob
for f in /etc/apt/sources.list.d/*.sources; do
  sed -e 's/^Types:.*\bdeb\b.*$/Types: deb-src/' "$f" > "$out/apt/sources/$(basename "$f")"
done
{
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
  done
} > "$out/apt/sources/system.list"
shopt -u nullglob

apt_opts=(
  -o "Dir::Etc::SourceList=$out/apt/sources/system.list"
  -o "Dir::Etc::SourceParts=$out/apt/sources"
  -o "Dir::State=$out/apt/state"
  -o "Dir::Cache=$out/apt/cache"
  -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=$(id -un)"
)
# A source of the machine's that has no deb-src twin fails its update alone:
# what counts is whether Debian's gives the package.
apt-get "${apt_opts[@]}" update >"$out/source.log" 2>&1 || true
(cd "$out/src" && apt-get "${apt_opts[@]}" source "$package=$version") >>"$out/source.log" 2>&1 ||
  { tail -n 30 "$out/source.log" >&2; echo "engine: could not fetch the source of $package $version" >&2; exit 1; }
src=$(find "$out/src" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
if [ -z "$src" ]; then
  echo "engine: apt-get source gave no $package folder" >&2
  exit 1
fi

for p in "${patches[@]}"; do
  patch -d "$src" -p1 --forward --quiet < "$p"
done

cmake -S "$src" -B "$out/obj" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUNICORN_ARCH=arm \
  -DBUILD_SHARED_LIBS=ON -DUNICORN_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$out" \
  -DCMAKE_INSTALL_LIBDIR=lib >"$out/configure.log" 2>&1 ||
  { tail -n 30 "$out/configure.log" >&2; exit 1; }
cmake --build "$out/obj" -j "$(nproc)" >"$out/build.log" 2>&1 || { tail -n 30 "$out/build.log" >&2; exit 1; }
cmake --install "$out/obj" >"$out/install.log" 2>&1 || { tail -n 30 "$out/install.log" >&2; exit 1; }
echo "$stamp" > "$out/stamp"
echo "engine: built into $out"
