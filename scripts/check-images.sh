#!/usr/bin/env bash
# Checks a linked firmware image for the TM4C123 before it goes to a board:
#   - the image (as objcopy -O binary writes it) starts at BASE and the vector
#     table symbol is stored there;
#   - word 0 is __STACK_TOP, 8-byte aligned, in SRAM;
#   - word 1, the reset vector, is odd and points into the image;
#   - every N=HANDLER given holds the stored address of HANDLER with the Thumb bit;
#   - a RAM vector table (.vtable), if the image has one, is 1 KB aligned in SRAM;
#   - with --header, the image CRC header right after the 155-word vector
#     table (word 155): its markers, and either its length (the image's size
#     up to a whole word) and CRC-32 filled in correctly (stamped) or both still 0xFFFFFFFF
#     (reserved); no earlier marker pair that the boot loader would take;
#   - with --select-code, the select code tag at word 159 holds that code.
# Exits non-zero, naming each failed check, when any fails.
#
# usage: check-images.sh [--table SYMBOL] [--header stamped|reserved]
#                        [--select-code N] IMAGE.elf BASE [N=HANDLER ...]
#   --table SYMBOL  the vector table's symbol (default g_sAppVectors)
#   BASE            flash address the image is linked for (0x0, 0x1000, ...)
#   N=HANDLER       vector number and the function it must lead to; C++
#                   functions by their plain name (CANIntHandler)
# Tools: $NM, $OBJDUMP and $OBJCOPY, by default the arm-none-eabi ones;
# $PYTHON (default python3) computes the CRC-32.
set -euo pipefail

NM=${NM:-arm-none-eabi-nm}
OBJDUMP=${OBJDUMP:-arm-none-eabi-objdump}
OBJCOPY=${OBJCOPY:-arm-none-eabi-objcopy}
PYTHON=${PYTHON:-python3}

readonly SRAM_START=$((0x20000000))
readonly SRAM_END=$((0x20008000))  # 32 KB

readonly HEADER_WORD=155     # right after the 155 vectors
readonly TAG_WORD=159        # right after the header
readonly FLASH_BOUND=$((0x3F000))  # the longest image from 0x1000

usage() {
  echo "usage: $0 [--table SYMBOL] [--header stamped|reserved] [--select-code N] IMAGE.elf BASE [N=HANDLER ...]" >&2
  exit 2
}

table=g_sAppVectors
header=""
select_code=""
while [[ ${1:-} == --* ]]; do
  [[ $# -ge 2 ]] || usage
  case $1 in
    --table) table=$2 ;;
    --header)
      [[ $2 == stamped || $2 == reserved ]] || usage
      header=$2 ;;
    --select-code)
      [[ $2 =~ ^[0-9]+$ ]] && (( $2 <= 255 )) || { echo "check-images: bad select code: $2" >&2; exit 2; }
      select_code=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[[ $# -ge 2 ]] || usage
elf=$1
base_arg=$2
shift 2
[[ -f $elf ]] || { echo "check-images: no such image: $elf" >&2; exit 2; }
[[ $base_arg =~ ^(0x[0-9a-fA-F]+|[0-9]+)$ ]] || { echo "check-images: bad base address: $base_arg" >&2; exit 2; }
base=$((base_arg))
name=$(basename "$elf")

failures=0
fail() {
  echo "check-images: $name: $*" >&2
  failures=$((failures + 1))
}
hex() { printf '0x%08x' "$1"; }

# Loadable sections as "name vma lma size", from the section headers.
sections=$("$OBJDUMP" -h "$elf" | awk '
  $1 ~ /^[0-9]+$/ { name = $2; size = $3; vma = $4; lma = $5; next }
  name != "" && /ALLOC/ && /LOAD/ && /CONTENTS/ && size !~ /^0+$/ {
    print name, "0x" vma, "0x" lma, "0x" size
  }
  { name = "" }')
all_sections=$("$OBJDUMP" -h "$elf" | awk '$1 ~ /^[0-9]+$/ { print $2, "0x" $4, "0x" $5, "0x" $3 }')

# The flash address a symbol's bytes are stored at: its address, moved from
# the section's run address to its load address (they differ in an image
# that runs from SRAM).
load_address() {
  local address=$1 sname vma lma size
  while read -r sname vma lma size; do
    if (( address >= vma && address < vma + size )); then
      echo $((address - vma + lma))
      return
    fi
  done <<<"$sections"
  echo "$address"
}

# The address of a defined symbol, by its plain name or as a C++ function
# without parameters; empty if there is none, "many" if it is ambiguous.
symbols=$("$NM" -C --defined-only "$elf")
symbol_address() {
  local matches
  matches=$(awk -v want="$1" '{
      sym = $0; sub(/^[0-9a-fA-F]+ [A-Za-z] /, "", sym)
      if (sym == want || sym == want "()") print "0x" $1
    }' <<<"$symbols" | sort -u)
  if [[ -z $matches ]]; then
    echo ""
  elif [[ $(wc -l <<<"$matches") -gt 1 ]]; then
    echo many
  else
    echo $((matches))
  fi
}

# The image as it is flashed.
bin=$(mktemp)
trap 'rm -f "$bin"' EXIT
"$OBJCOPY" -O binary "$elf" "$bin"
image_size=$(stat -c %s "$bin")
# The boot loader fills up the last word with erased bytes.
padded_size=$(( (image_size + 3) / 4 * 4 ))

# The first 262 words of the flashed image (vectors, header and tag), read once.
read -r -d '' -a head_bytes < <(od -An -v -tx1 -N $((262 * 4)) "$bin") || true

# Little-endian word N of the flashed image.
word() {
  local offset=$(($1 * 4)) b
  if (( offset + 4 > image_size )); then
    echo ""
    return
  fi
  if (( offset + 4 <= ${#head_bytes[@]} )); then
    b=("${head_bytes[@]:offset:4}")
  else
    read -ra b < <(od -An -v -tx1 -j "$offset" -N4 "$bin")
  fi
  echo $((0x${b[3]}${b[2]}${b[1]}${b[0]}))
}

# The image starts at BASE, the vector table first.
lowest=""
while read -r sname vma lma size; do
  [[ -n $sname ]] || continue
  if [[ -z $lowest ]] || (( lma < lowest )); then
    lowest=$((lma))
  fi
done <<<"$sections"
if [[ -z $lowest ]]; then
  fail "no loadable section"
  exit 1
fi
if (( lowest != base )); then
  fail "image starts at $(hex "$lowest"), not at its base $(hex "$base")"
fi
table_address=$(symbol_address "$table")
if [[ -z $table_address || $table_address == many ]]; then
  fail "vector table symbol $table ${table_address:+is ambiguous}${table_address:-not found}"
elif (( $(load_address "$table_address") != base )); then
  fail "vector table $table is stored at $(hex "$(load_address "$table_address")"), not at $(hex "$base")"
fi
# The table's length in words, when its symbol records a size.
table_words=$("$NM" -S --defined-only "$elf" | awk -v want="$table" 'NF == 4 && $4 == want { print "0x" $2 }')
[[ -z $table_words ]] || table_words=$((table_words / 4))

# Word 0: the initial stack pointer.
stack=$(word 0)
stack_top=$(symbol_address __STACK_TOP)
if [[ -z $stack ]]; then
  fail "image too short for a vector table"
  exit 1
fi
if (( stack < SRAM_START || stack > SRAM_END )); then
  fail "word 0 (stack pointer) $(hex "$stack") is not in SRAM"
fi
if (( stack % 8 != 0 )); then
  fail "word 0 (stack pointer) $(hex "$stack") is not 8-byte aligned"
fi
if [[ -z $stack_top || $stack_top == many ]]; then
  fail "no single __STACK_TOP symbol"
elif (( stack != stack_top )); then
  fail "word 0 $(hex "$stack") is not __STACK_TOP $(hex "$stack_top")"
fi

# Word 1: the reset vector, a Thumb address inside the image.
reset=$(word 1)
if [[ -z $reset ]]; then
  fail "image too short for a reset vector"
elif (( reset % 2 == 0 )); then
  fail "word 1 (reset vector) $(hex "$reset") is even: not a Thumb address"
elif (( reset - 1 < base || reset - 1 >= base + image_size )); then
  fail "word 1 (reset vector) $(hex "$reset") is outside the image $(hex "$base")-$(hex $((base + image_size)))"
fi

# Named vectors lead to their handlers.
for pair in "$@"; do
  if [[ ! $pair =~ ^([0-9]+)=([A-Za-z_][A-Za-z0-9_:]*)$ ]]; then
    echo "check-images: bad vector argument: $pair (want N=HANDLER)" >&2
    exit 2
  fi
  vector=${BASH_REMATCH[1]}
  handler=${BASH_REMATCH[2]}
  entry=$(word "$vector")
  address=$(symbol_address "$handler")
  if [[ -n $table_words ]] && (( vector >= table_words )); then
    fail "vector $vector is past the end of $table ($table_words words)"
  elif [[ -z $entry ]]; then
    fail "vector $vector is past the end of the image"
  elif [[ -z $address ]]; then
    fail "vector $vector: no symbol $handler in the image"
  elif [[ $address == many ]]; then
    fail "vector $vector: more than one symbol $handler"
  elif (( entry % 2 == 0 )); then
    fail "vector $vector $(hex "$entry") is even: not a Thumb address"
  elif (( entry - 1 != $(load_address "$address") )); then
    fail "vector $vector holds $(hex "$entry"), not $handler at $(hex "$(load_address "$address")")"
  fi
done

# The RAM vector table that IntRegister fills, if the image has one.
while read -r sname vma lma size; do
  [[ $sname == .vtable ]] || continue
  if (( vma < SRAM_START || vma + size > SRAM_END )); then
    fail ".vtable $(hex "$vma") is not in SRAM"
  elif (( vma % 1024 != 0 )); then
    fail ".vtable $(hex "$vma") is not 1 KB aligned"
  fi
done <<<"$all_sections"

# The image CRC header after the vector table, and the select code tag.
header_note=""
if [[ -n $header ]]; then
  first=""
  for ((k = 0; k <= 256 && k + 1 < image_size / 4; k++)); do
    if (( $(word "$k") == 0xFF01FF02 && $(word $((k + 1))) == 0xFF03FF04 )); then
      first=$k
      break
    fi
  done
  if [[ -z $first ]]; then
    fail "no image CRC header (0xFF01FF02 0xFF03FF04) in words 0-256"
  elif (( first != HEADER_WORD )); then
    fail "the first image CRC header marker pair is at word $first, not at word $HEADER_WORD"
  elif (( image_size < (HEADER_WORD + 4) * 4 )); then
    fail "image too short for its CRC header"
  else
    length=$(word $((HEADER_WORD + 2)))
    stored_crc=$(word $((HEADER_WORD + 3)))
    if [[ $header == reserved ]]; then
      if (( length != 0xFFFFFFFF || stored_crc != 0xFFFFFFFF )); then
        fail "CRC header length $(hex "$length") and CRC $(hex "$stored_crc") should both be 0xffffffff (not filled in)"
      fi
      header_note=", CRC header at word $HEADER_WORD (not filled in)"
    elif (( length != padded_size )); then
      fail "CRC header length $(hex "$length") is not the image size $(hex "$image_size") filled up to whole words $(hex "$padded_size")"
    elif (( length > FLASH_BOUND )); then
      fail "image size $(hex "$length") is over the flash bound $(hex "$FLASH_BOUND")"
    else
      # The CRC-32 of the image without its CRC word.
      crc=$("$PYTHON" -c 'import sys, zlib
data = open(sys.argv[1], "rb").read()
data += b"\xff" * (-len(data) % 4)
at = int(sys.argv[2]) * 4 + 12
print(zlib.crc32(data[:at] + data[at + 4:]) & 0xFFFFFFFF)' "$bin" "$HEADER_WORD")
      if (( crc != stored_crc )); then
        fail "CRC header holds CRC $(hex "$stored_crc"), the image's CRC-32 is $(hex "$crc")"
      fi
      header_note=", CRC header at word $HEADER_WORD: length $(hex "$length"), CRC $(hex "$stored_crc")"
    fi
  fi
fi
if [[ -n $select_code ]]; then
  if [[ -z $(word $((TAG_WORD + 2))) ]]; then
    fail "image too short for its select code tag"
  elif (( $(word "$TAG_WORD") != 0xFF05FF06 || $(word $((TAG_WORD + 1))) != 0xFF07FF08 )); then
    fail "no select code tag (0xFF05FF06 0xFF07FF08) at word $TAG_WORD"
  elif (( $(word $((TAG_WORD + 2))) != select_code )); then
    fail "select code word $(hex "$(word $((TAG_WORD + 2)))") is not the code $select_code"
  else
    header_note+=", select code $select_code"
  fi
fi

if (( failures > 0 )); then
  exit 1
fi
echo "check-images: $name: vector table at $(hex "$base"), stack $(hex "$stack"), reset $(hex "$reset")${*:+, $*}${header_note}: ok"
