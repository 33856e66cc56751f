#!/bin/bash
# Links a host-compiled firmware program's archives into one object in which
# every strong global definition is local, but for the entry points named,
# which are renamed. Programs that share names (InitCan, g_ui32SysClock,
# CANIntHandler) then live in one executable, each with globals of its own.
#
# usage: isolate-program.sh OUT.o SYMBOL=NEWNAME... -- ARCHIVE...
# LD, NM and OBJCOPY name the tools (default ld, nm, objcopy).
set -euo pipefail
LD=${LD:-ld}
NM=${NM:-nm}
OBJCOPY=${OBJCOPY:-objcopy}

if [ $# -lt 3 ]; then
  echo "usage: isolate-program.sh OUT.o SYMBOL=NEWNAME... -- ARCHIVE..." >&2
  exit 1
fi
out=$1
shift
renames=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  renames+=("$1")
  shift
done
if [ $# -lt 2 ] || [ ${#renames[@]} -eq 0 ]; then
  echo "isolate-program.sh: needs SYMBOL=NEWNAME entries, then -- and the archives" >&2
  exit 1
fi
shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$LD" -r -o "$work/linked.o" --whole-archive "$@" --no-whole-archive

: > "$work/keep"
redefine=()
for r in "${renames[@]}"; do
  symbol=${r%%=*}
  if ! "$NM" --defined-only -g "$work/linked.o" | awk '{print $NF}' | grep -qxF "$symbol"; then
    echo "isolate-program.sh: $symbol is not defined in $*" >&2
    exit 1
  fi
  echo "$symbol" >> "$work/keep"
  redefine+=(--redefine-sym "$r")
done
# Strong definitions only: weak ones (inline functions, templates) are the
# same in every program and stay shared.
"$NM" --defined-only -g "$work/linked.o" | awk 'NF == 3 && $2 ~ /^[TDBR]$/ {print $3}' |
  grep -vxF -f "$work/keep" > "$work/local" || true
"$OBJCOPY" --localize-symbols="$work/local" "$work/linked.o" "$work/local.o"
"$OBJCOPY" "${redefine[@]}" "$work/local.o" "$out"
