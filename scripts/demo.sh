#!/usr/bin/env bash
# The main jobs on the virtual programmer, no board needed: builds the tools,
# makes a demo ROM and a blank virtual flash cartridge in a temporary folder,
# programs the ROM into the cartridge, shows the settings record, reads the
# cartridge back and compares it with the ROM; then copies a virtual HiROM
# game cartridge and its save RAM with decanter and compares the copies with
# what the cartridge holds. --keep keeps the folder.
set -euo pipefail
cd "$(dirname "$0")/.."

keep=false
[ "${1:-}" = "--keep" ] && keep=true

scripts/ensure_tools.sh
echo "Building into build-demo/ ..."
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DCARTRIDGE_TESTS=OFF >/dev/null
ninja -C build-demo >/dev/null
bin=$PWD/build-demo/bin

work=$(mktemp -d)
if $keep; then
  echo "Working in $work (kept)"
else
  trap 'rm -rf "$work"' EXIT
  echo "Working in $work (removed at the end; --keep keeps it)"
fi
cd "$work"
cart=$work/cart.vcart

failures=0

# Runs a command after printing it; a non-zero status is reported and
# counted, and the demo goes on so that the cartridge can still be shown.
step() {
  local title=$1
  shift
  printf '\n== %s\n$ %s\n' "$title" "$*"
  local status=0
  "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "-> exit status $status"
    failures=$((failures + 1))
  fi
  return 0
}

romwright() { CARTLINK_VIRTUAL_CART=$cart "$bin/romwright" "$@"; }

step "A 256 KB LoROM demo ROM with 8 KB of save RAM" \
  "$bin/cartsim" demo-rom demo.sfc --size 256 --sram 8
step "A blank virtual flash cartridge" \
  "$bin/cartsim" new cart.vcart --flash --chip "Spansion S29JL032H-22" --sram 32
echo "(romwright runs below with CARTLINK_VIRTUAL_CART=$cart)"

step "Program demo.sfc into the flash cartridge" romwright -wf demo.sfc
step "Show the settings record it wrote" romwright -re
step "Read the ROM back (its size found by romwright)" romwright -rf dump.bin

printf '\n== Compare the read-back with demo.sfc\n'
if [ -f dump.bin ] && cmp -s demo.sfc dump.bin; then
  echo "dump.bin and demo.sfc are identical ($(stat -c %s demo.sfc) bytes)"
else
  echo "dump.bin differs from demo.sfc"
  failures=$((failures + 1))
fi

step "What the virtual cartridge holds now" "$bin/cartsim" show cart.vcart

# Compares two files, reporting and counting a difference.
same() {
  local what=$1 copy=$2 original=$3
  if [ -f "$copy" ] && cmp -s "$copy" "$original"; then
    echo "$what: $copy and $original are identical ($(stat -c %s "$original") bytes)"
  else
    echo "$what: $copy differs from $original"
    failures=$((failures + 1))
  fi
}

game=$work/game.vcart
decanter() { CARTLINK_VIRTUAL_CART=$game "$bin/decanter" "$@"; }

step "A 1 MB HiROM game ROM with 8 KB of save RAM" \
  "$bin/cartsim" demo-rom game.sfc --hirom --size 1024 --sram 8 --title "DECANTER DEMO"
step "A virtual game cartridge holding it" \
  "$bin/cartsim" new game.vcart --game game.sfc --map hirom --sram 8
echo "(decanter runs below with CARTLINK_VIRTUAL_CART=$game)"
step "Copy the cartridge's ROM and save RAM to files" decanter copy.sfc copy.srm
step "Export the save RAM the cartridge holds, for the comparison" \
  "$bin/cartsim" export game.vcart --sram cart.srm

printf '\n== Compare the copies with the cartridge\n'
same "ROM" copy.sfc game.sfc
same "Save RAM" copy.srm cart.srm

echo
if [ "$failures" -ne 0 ]; then
  echo "Demo failed: $failures step(s) went wrong."
  exit 1
fi
echo "Demo done: demo.sfc was programmed, read back and found identical;"
echo "the game cartridge was copied with its save RAM and the copies match."
