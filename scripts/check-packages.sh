#!/usr/bin/env bash
# Checks the packages that cpack made:
#   - the Debian package of the Linux tools holds exactly the files the
#     README lists (its indented lines that start with /usr/), its programs
#     stripped;
#   - the Windows ZIP holds the three tools, stripped, and its README.
#
#   bash scripts/check-packages.sh [LINUX_BUILD [WINDOWS_BUILD]]
#   (default build/release and build/windows, where cpack was run)
# Exit codes: 0 both are as listed, 1 bad command line, 2 a package is
# missing, 3 a package's content is wrong.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 2 ]; then
  echo "usage: scripts/check-packages.sh [LINUX_BUILD [WINDOWS_BUILD]]" >&2
  exit 1
fi
linux=${1:-build/release}
windows=${2:-build/windows}

only() {  # only PATTERN...: the one file that matches, or exit 2
  local found=("$@")
  if [ ${#found[@]} -ne 1 ] || [ ! -f "${found[0]}" ]; then
    echo "check-packages: expected one package, found: ${found[*]}" >&2
    exit 2
  fi
  echo "${found[0]}"
}
deb=$(only "$linux"/canupdate-tools_*.deb)
zip=$(only "$windows"/canupdate-tools-*-windows-x86_64.zip)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "check-packages: $*" >&2; failed=1; }

# The .deb: its files against the README's list.
grep -E '^    /usr/' README.md | sed 's/^    //' | sort > "$work/listed"
[ -s "$work/listed" ] || fail "README.md lists no files of the Debian package"
dpkg-deb -x "$deb" "$work/deb"
(cd "$work/deb" && find . -type f | sed 's/^\.//' | sort) > "$work/packed"
if ! diff -u "$work/listed" "$work/packed" > "$work/deb.diff"; then
  fail "$deb does not hold the files README.md lists (- listed, + in the package):"
  cat "$work/deb.diff" >&2
fi
for program in "$work"/deb/usr/bin/*; do
  nm "$program" 2>&1 | grep -q 'no symbols' || fail "$(basename "$program") in $deb is not stripped"
done

# The ZIP: README.txt and the three tools, stripped.
python3 - "$zip" "$work/zip" <<'PY'
import sys, zipfile
zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])
PY
(cd "$work/zip" && find . -type f | sed 's|^\./[^/]*/||' | sort) > "$work/zipped"
printf '%s\n' README.txt bin/imagepush.exe bin/imagestamp.exe bin/targetpick.exe > "$work/wanted"
if ! diff -u "$work/wanted" "$work/zipped" > "$work/zip.diff"; then
  fail "$zip does not hold the tools and README.txt (- wanted, + in the ZIP):"
  cat "$work/zip.diff" >&2
fi
for program in "$work"/zip/*/bin/*.exe; do
  x86_64-w64-mingw32-nm "$program" 2>&1 | grep -q 'no symbols' ||
    fail "$(basename "$program") in $zip is not stripped"
done

if [ "$failed" -ne 0 ]; then exit 3; fi
echo "check-packages: $(basename "$deb") and $(basename "$zip") hold what they should"
