#!/usr/bin/env bash
# One table of what the main operations cost, on the virtual programmer:
# builds Release (with the benchmarks) into build-bench/, runs each operation
# as a user would, several times, and prints per operation the host's CPU time
# and peak memory (medians, and over a bare power-off run), the device time
# the virtual board's clock shows and the board model's own lower bound for
# it; then the board model's own throughput. Runs in a temporary folder.
#   scripts/bench.sh [RUNS]     (default 3 runs per operation)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}

scripts/ensure_tools.sh libbenchmark-dev time
echo "Building Release into build-bench/ ..." >&2
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCARTRIDGE_BENCHMARKS=ON \
  -DCARTRIDGE_TESTS=ON >/dev/null
ninja -C build-bench romwright decanter cartsim board_bench dumpcheck_bench >/dev/null
root=$PWD
bin=$root/build-bench/bin

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$bin/cartsim" demo-rom big.sfc --hirom --size 4096 --sram 8 >/dev/null
# The flash cartridge's chip: a flash write's device time is mostly its own
# erase and program times, so the table names it.
chip="Atmel AT49BV322D"
"$bin/cartsim" new flash.vcart --flash --chip "$chip" --sram 8 >/dev/null
# A cartridge already holding the 4 MB image, for the dump.
CARTLINK_VIRTUAL_CART=flash.vcart "$bin/romwright" -wf big.sfc >/dev/null
cp flash.vcart full.vcart
# The same image rebuilt with one byte changed, under the same name, for a
# re-flash of the cartridge that holds it.
mkdir changed
cp big.sfc changed/big.sfc
byte=$(od -An -tu1 -j $((0x123456)) -N1 big.sfc)
printf "\\$(printf %03o $((byte ^ 1)))" | dd of=changed/big.sfc bs=1 seek=$((0x123456)) conv=notrunc 2>/dev/null
# An 8 MB ExHiROM game: two 4 MB demo images of different titles one after
# the other, so that no half mirrors the other. The header the cartridge
# shows in bank 0 is the second image's, a HiROM one of 4 MB; the copy
# patches it to say ExHiROM (0x25) of 8 MB (code 0x0D). Its bare run patches
# the map mode to one the copy tool does not know, so that it opens the same
# cartridge, reads the header and reads nothing more.
"$bin/cartsim" demo-rom low.sfc --hirom --size 4096 --sram 8 --title "EXHIROM LOW" >/dev/null
"$bin/cartsim" demo-rom high.sfc --hirom --size 4096 --sram 8 --title "EXHIROM HIGH" >/dev/null
cat low.sfc high.sfc > ex.sfc
"$bin/cartsim" new game.vcart --game ex.sfc --map exhirom --sram 8 >/dev/null
exhirom_patches=(/m:D525 /m:D70D)

# The median of the numbers on stdin.
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# measure NAME CART COMMAND...: runs the command $runs times against a copy
# of CART and prints "cpu_s peak_kB device_s bound_s" (medians).
measure() {
  local cart=$1
  shift
  local cpu=() peak=() device=() bound=()
  for ((i = 0; i < runs; i++)); do
    cp "$cart" run.vcart
    CARTLINK_VIRTUAL_CART=run.vcart CARTLINK_VIRTUAL_REPORT=1 \
      /usr/bin/time -f 'host %U %S %M' -o time.txt "$@" >/dev/null 2>report.txt || true
    # A run that exits with a non-zero status gets a line about it first.
    read -r _ user sys kb < <(grep "^host " time.txt)
    cpu+=("$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')")
    peak+=("$kb")
    device+=("$(sed -n 's/^virtual programmer: \([0-9.]*\) s of device time.*/\1/p' report.txt)")
    bound+=("$(sed -n 's/.*, bound \([0-9.]*\) s .*/\1/p' report.txt)")
  done
  printf '%s %s %s %s\n' \
    "$(printf '%s\n' "${cpu[@]}" | median)" "$(printf '%s\n' "${peak[@]}" | median)" \
    "$(printf '%s\n' "${device[@]}" | median)" "$(printf '%s\n' "${bound[@]}" | median)"
}

read -r base_cpu base_kb base_dev base_bound < <(measure flash.vcart "$bin/romwright" -x)

row() {
  local name=$1 cpu kb dev bound
  shift
  read -r cpu kb dev bound < <(measure "$@")
  awk -v n="$name" -v c="$cpu" -v k="$kb" -v bc="$base_cpu" -v bk="$base_kb" -v d="$dev" -v b="$bound" \
    'BEGIN { printf "%-26s %8.3f %+8.3f %9.1f %+9.1f %10.3f %10.3f\n", n, c, c - bc, k / 1024, (k - bk) / 1024, d, b }'
}

echo
echo "Per operation, medians of $runs runs on the virtual programmer:"
echo "  cpu s: host CPU time (user + system) of the whole process; +: over a bare -x run"
echo "  peak MiB: largest resident set; +: over a bare -x run"
echo "  device s: the virtual board's clock at the end; bound s: bytes on the wire at"
echo "  1 MB/s plus the chips' own erase, program and EEPROM cycle times"
echo "  flash cartridge chip: $chip, with its data sheet's erase and program times"
echo
printf '%-26s %8s %8s %9s %9s %10s %10s\n' operation "cpu s" "+" "peak MiB" "+" "device s" "bound s"
awk -v c="$base_cpu" -v k="$base_kb" -v d="$base_dev" -v b="$base_bound" \
  'BEGIN { printf "%-26s %8.3f %8s %9.1f %9s %10.3f %10.3f\n", "romwright -x (bare)", c, "", k / 1024, "", d, b }'
row "romwright -rf (4 MB)" full.vcart "$bin/romwright" -rf dump.bin
row "  with --report (hashes)" full.vcart "$bin/romwright" -rf dump.bin --report report.json
row "romwright -wf (4 MB)" flash.vcart "$bin/romwright" -wf big.sfc
row "  --only-changed, 1 byte" full.vcart "$bin/romwright" --only-changed -wf changed/big.sfc
row "  --only-changed, same" full.vcart "$bin/romwright" --only-changed -wf big.sfc
row "romwright -we" flash.vcart "$bin/romwright" -we
row "romwright -re" flash.vcart "$bin/romwright" -re
row "decanter, no copy (bare)" game.vcart "$bin/decanter" /m:D500 copy.sfc copy.srm
row "decanter (8 MB ExHiROM)" game.vcart "$bin/decanter" "${exhirom_patches[@]}" copy.sfc copy.srm

echo
echo "The board model's own throughput (host time to push the traffic through it):"
"$root/build-bench/virtual_programmer/board_bench" --benchmark_min_time=0.5 2>/dev/null |
  awk '/^BM_/ { for (i = 1; i <= NF; i++) if ($i ~ /^bytes_per_second=/) { sub(/bytes_per_second=/, "", $i); printf "  %-18s %s of protocol traffic\n", $1, $i } }'

echo
echo "The dump check's own costs (a generated 4,000-game DAT of about 2 MB; the four digests):"
"$root/build-bench/dumpcheck/dumpcheck_bench" --benchmark_min_time=0.5 2>/dev/null |
  awk '/^BM_/ { printf "  %-18s %8s %s", $1, $2, $3; for (i = 4; i <= NF; i++) if ($i ~ /^bytes_per_second=/) { sub(/bytes_per_second=/, "", $i); printf "  (%s)", $i } printf "\n" }'
