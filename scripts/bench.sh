#!/usr/bin/env bash
# What the main operations cost, on the virtual programmer: builds Release
# (with the benchmarks) into build-bench/, runs each operation as a user
# would, several times, and prints two tables: per operation the host's CPU
# time without the simulator's own share and the peak memory (medians, and
# over the same program's bare run); and the device time the virtual board's
# clock shows, against the board model's own lower bound for it and split
# into pauses and other waits, with the latency timer the programs set and
# with the bridge's default. Then the board model's own throughput and the
# dump check's costs. Runs in a temporary folder.
#   scripts/bench.sh [RUNS]     (default 3 runs per operation)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}

scripts/ensure_tools.sh libbenchmark-dev python3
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

# Runs the command given after it and writes to descriptor 3 its CPU time,
# user and system, in seconds to the microsecond (time(1) gives hundredths,
# too coarse for the short runs), and its peak resident set in kB: the
# figures the kernel keeps for the child alone.
rusage='
import os, sys
pid = os.fork()
if pid == 0:
    try:
        os.execv(sys.argv[1], sys.argv[1:])
    finally:
        os._exit(127)
_, _, usage = os.wait4(pid, 0)
os.write(3, b"%.6f %.6f %d\n" % (usage.ru_utime, usage.ru_stime, usage.ru_maxrss))
'

# The median of the numbers on stdin.
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
med() { printf '%s\n' "$@" | median; }

# figure PATTERN: the number the device report in report.txt gives before
# PATTERN (a sed expression that ends the number).
figure() { sed -n "s/^virtual programmer:.*[ (]\([0-9.]*\) $1.*/\1/p" report.txt; }

# device_figures: "device_s bound_s pause_s" of the run in report.txt.
device_figures() {
  printf '%s %s %s\n' "$(figure 's of device time')" "$(sed -n 's/.*, bound \([0-9.]*\) s .*/\1/p' report.txt)" \
    "$(figure 's of idle pauses')"
}

# measure CART COMMAND...: runs the command $runs times against a copy of
# CART and prints "host_s model_s peak_kB device_s bound_s pause_s" (medians;
# host_s is the process's CPU time, user + system, less the simulator's own),
# then once more with the bridge at its 16 ms default latency (a driver that
# cannot set it): "device_s bound_s pause_s". The device figures do not
# depend on the machine, so one run of them is enough.
measure() {
  local cart=$1
  shift
  local host=() model=() peak=() device=() bound=() pause=()
  for ((i = 0; i < runs; i++)); do
    cp "$cart" run.vcart
    CARTLINK_VIRTUAL_CART=run.vcart CARTLINK_VIRTUAL_REPORT=1 \
      python3 -c "$rusage" "$@" >/dev/null 2>report.txt 3>time.txt
    read -r user sys kb <time.txt
    local simulator d b p
    simulator=$(figure 's of host CPU in the simulator')
    model+=("$simulator")
    host+=("$(awk -v u="$user" -v s="$sys" -v m="$simulator" 'BEGIN { printf "%.3f", u + s - m }')")
    peak+=("$kb")
    read -r d b p < <(device_figures)
    device+=("$d")
    bound+=("$b")
    pause+=("$p")
  done
  cp "$cart" run.vcart
  CARTLINK_VIRTUAL_CART=run.vcart CARTLINK_VIRTUAL_REPORT=1 CARTLINK_VIRTUAL_DEFAULT_LATENCY=1 \
    "$@" >/dev/null 2>report.txt || true
  printf '%s %s %s %s %s %s ' "$(med "${host[@]}")" "$(med "${model[@]}")" "$(med "${peak[@]}")" \
    "$(med "${device[@]}")" "$(med "${bound[@]}")" "$(med "${pause[@]}")"
  device_figures
}

# One line per operation in each table, kept until both are printed.
host_table=()
device_table=()

# row NAME BASE CART COMMAND...: measures the command; its host CPU and peak
# memory are set against the BASE row's ("" for none: a base row itself).
declare -A base_host base_kb
row() {
  local name=$1 base=$2 host model kb dev bound pause dev16 bound16 pause16
  shift 2
  read -r host model kb dev bound pause dev16 bound16 pause16 < <(measure "$@")
  base_host[$name]=$host
  base_kb[$name]=$kb
  if [[ -z $base ]]; then
    host_table+=("$(awk -v n="$name" -v h="$host" -v m="$model" -v k="$kb" \
      'BEGIN { printf "%-26s %8.3f %8s %8.3f %9.1f %9s", n, h, "", m, k / 1024, "" }')")
  else
    host_table+=("$(awk -v n="$name" -v h="$host" -v m="$model" -v k="$kb" \
      -v bh="${base_host[$base]}" -v bk="${base_kb[$base]}" \
      'BEGIN { printf "%-26s %8.3f %+8.3f %8.3f %9.1f %+9.1f", n, h, h - bh, m, k / 1024, (k - bk) / 1024 }')")
  fi
  device_table+=("$(awk -v n="$name" -v b="$bound" -v d="$dev" -v p="$pause" \
    -v d16="$dev16" -v b16="$bound16" -v p16="$pause16" \
    'BEGIN { printf "%-26s %8.3f | %9.3f %8.3f %8.3f | %9.3f %8.3f %8.3f", n, b, d, p, d - b - p, d16, p16, d16 - b16 - p16 }')")
}

bare="romwright -x (bare)"
bare_copy="decanter, no copy (bare)"
row "$bare" "" flash.vcart "$bin/romwright" -x
row "romwright -rf (4 MB)" "$bare" full.vcart "$bin/romwright" -rf dump.bin
row "  with --report (hashes)" "$bare" full.vcart "$bin/romwright" -rf dump.bin --report report.json
row "romwright -wf (4 MB)" "$bare" flash.vcart "$bin/romwright" -wf big.sfc
row "  --only-changed, 1 byte" "$bare" full.vcart "$bin/romwright" --only-changed -wf changed/big.sfc
row "  --only-changed, same" "$bare" full.vcart "$bin/romwright" --only-changed -wf big.sfc
row "romwright -we" "$bare" flash.vcart "$bin/romwright" -we
row "romwright -re" "$bare" flash.vcart "$bin/romwright" -re
row "$bare_copy" "" game.vcart "$bin/decanter" /m:D500 copy.sfc copy.srm
row "decanter (8 MB ExHiROM)" "$bare_copy" game.vcart "$bin/decanter" "${exhirom_patches[@]}" copy.sfc copy.srm

echo
echo "Host, medians of $runs runs on the virtual programmer:"
echo "  host s: the process's CPU time (user + system) less the simulator's own share;"
echo "  +: over the bare run of the same program (romwright -x; decanter reading only the header)"
echo "  model s: the simulator's own CPU time (its cartridge file and the board model)"
echo "  peak MiB: largest resident set (the simulator's included); +: over the same bare run"
echo "  flash cartridge chip: $chip, with its data sheet's erase and program times"
echo
printf '%-26s %8s %8s %8s %9s %9s\n' operation "host s" "+" "model s" "peak MiB" "+"
printf '%s\n' "${host_table[@]}"

echo
echo "Device time on the virtual board, with the latency timer the programs set (2 ms)"
echo "and with the bridge's 16 ms default (a driver that cannot set it):"
echo "  bound s: bytes on the wire at 1 MB/s plus the chips' own erase, program and"
echo "  EEPROM cycle times; device s: the board's clock at the end; the gap between the"
echo "  two is pause s, the host's own pauses beyond the chips' work (settle times, the"
echo "  last poll pause of an erase), and wait s, the rest: mostly replies held by the"
echo "  latency timer"
echo
printf '%-26s %8s | %-28s | %-28s\n' "" "" "latency timer 2 ms" "16 ms"
printf '%-26s %8s | %9s %8s %8s | %9s %8s %8s\n' operation "bound s" "device s" "pause s" "wait s" \
  "device s" "pause s" "wait s"
printf '%s\n' "${device_table[@]}"

echo
echo "The board model's own throughput (host time to push the traffic through it):"
"$root/build-bench/virtual_programmer/board_bench" --benchmark_min_time=0.5 2>/dev/null |
  awk '/^BM_/ { for (i = 1; i <= NF; i++) if ($i ~ /^bytes_per_second=/) { sub(/bytes_per_second=/, "", $i); printf "  %-18s %s of protocol traffic\n", $1, $i } }'

echo
echo "The dump check's own costs (a generated 4,000-game DAT of about 2 MB; the four digests):"
"$root/build-bench/dumpcheck/dumpcheck_bench" --benchmark_min_time=0.5 2>/dev/null |
  awk '/^BM_/ { printf "  %-18s %8s %s", $1, $2, $3; for (i = 4; i <= NF; i++) if ($i ~ /^bytes_per_second=/) { sub(/bytes_per_second=/, "", $i); printf "  (%s)", $i } printf "\n" }'
