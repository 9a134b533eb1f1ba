#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (under ASan and UBSan) into
# build-fuzz/ and runs each for the given number of seconds (default 60), one
# after the other, then prints per target the executions and what was found.
#
#   scripts/fuzz.sh [seconds] [target...]
#
# The seeds in fuzz/corpus/<target>/ are only read; what the fuzzer learns
# collects in build-fuzz/corpus/<target>/ and carries over to the next run.
# An input that crashed, leaked, hung or broke a promise of the code under
# test lands in build-fuzz/findings/<target>/; rerun one with
#   build-fuzz/bin/fuzz/<target>_fuzzer FILE
# and, once the fault is fixed, copy it into fuzz/corpus/<target>/ so that
# the corpus replay in the ordinary tests keeps it fixed.
# Exit status 1 when anything was found.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(rom_image cart_file run_options device_replies)
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [seconds] [target...]" >&2
  exit 2
fi

scripts/ensure_tools.sh clang-14 libclang-rt-14-dev

build=build-fuzz
jobs=$(nproc 2>/dev/null || echo 2)
echo "Building the fuzz targets into $build/ ..." >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARTRIDGE_FUZZERS=ON -DCARTRIDGE_WERROR=ON \
  -DCARTRIDGE_TESTS=OFF >/dev/null
ninja -C "$build" -j "$jobs" >/dev/null

# What a target needs beyond the defaults. The ROM loader only reaches the
# HiROM header place with files past 64 KB.
extra_options() {
  case $1 in
    rom_image) echo "-max_len=70000" ;;
    *) echo "" ;;
  esac
}

total_findings=0
summary=()
for target in "${targets[@]}"; do
  fuzzer=$build/bin/fuzz/${target}_fuzzer
  seeds=fuzz/corpus/$target
  if [ ! -x "$fuzzer" ] || [ ! -d "$seeds" ]; then
    echo "unknown fuzz target: $target" >&2
    exit 2
  fi
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  log=$build/logs/$target.log
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  before=$(find "$findings" -type f | wc -l)

  echo "Fuzzing $target for $seconds s (log: $log) ..." >&2
  # stdout of the code under test (dots, "Reading ROM...") goes nowhere;
  # a run that takes 10 s on one input counts as a hang.
  # shellcheck disable=SC2046
  "$fuzzer" "$corpus" "$seeds" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -close_fd_mask=1 -artifact_prefix="$findings/" \
    $(extra_options "$target") >"$log" 2>&1 || true

  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log" | tail -n 1)
  rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$log" | tail -n 1)
  after=$(find "$findings" -type f | wc -l)
  found=$((after - before))
  total_findings=$((total_findings + found))
  summary+=("$(printf '%-16s %12s executions %8s/s %4d findings' \
    "$target" "${execs:-?}" "${rate:-?}" "$found")")
done

for line in "${summary[@]}"; do echo "$line"; done
if [ "$total_findings" -ne 0 ]; then
  echo "Findings are in $build/findings/; the logs in $build/logs/ show what happened."
  exit 1
fi
