#!/usr/bin/env bash
# Builds from scratch and runs the whole test suite three times: a normal
# build, one under AddressSanitizer and UndefinedBehaviorSanitizer, and a
# cross build for 64-bit Windows (MinGW-w64) whose tests run under Wine.
# Each build's time is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
# libftdi1's development files let the build check the libftdi1 driver's
# declarations against its header; the programs never link it. libgcrypt
# (digests), expat (DAT files) and nlohmann-json (the run report) are linked
# into the programs. The Windows build needs the MinGW-w64 compilers,
# libgcrypt built for them, GoogleTest's sources and Wine (its DAT files go
# through the system's XmlLite, and it takes the JSON headers from the host).
scripts/ensure_tools.sh libftdi1-dev pkg-config libgcrypt20-dev libexpat1-dev nlohmann-json3-dev \
  g++-mingw-w64-x86-64-posix mingw-w64 libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev \
  googletest wine64 wine

jobs=$(nproc 2>/dev/null || echo 2)
timings=()

# Wine keeps its Windows installation in a folder of the run's own, removed
# at the end; its own messages stay out of the tests' output.
wine_prefix=$(mktemp -d)
cleanup() {
  WINEPREFIX=$wine_prefix wineserver -k >/dev/null 2>&1 || true
  rm -rf "$wine_prefix"
}
trap cleanup EXIT

for variant in normal sanitizers windows; do
  dir="build-tests/$variant"
  rm -rf "$dir"
  start=$SECONDS
  echo "== $variant build =="
  case $variant in
    normal) cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCARTRIDGE_WERROR=ON >/dev/null ;;
    sanitizers)
      cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCARTRIDGE_SANITIZERS=ON \
        -DCARTRIDGE_WERROR=ON >/dev/null ;;
    windows)
      export WINEPREFIX=$wine_prefix WINEDEBUG=-all
      wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
      # One persistent Wine server for the whole run, started before the
      # prefix is set up: a server a program starts leaves when its last
      # client does, and a test connecting just then fails with Wine's own
      # "recvmsg: Connection reset by peer". The first start sets the prefix
      # up (half a minute); the tests then find it ready.
      wineserver -p >/dev/null 2>&1 || true
      wineboot --init >/dev/null 2>&1 || true
      # The sweeps sync thousands of files: in memory, where Linux has a
      # tmpfs (Wine's drive Z: is the Linux root).
      if [ -d /dev/shm ] && [ -w /dev/shm ]; then
        export CARTRIDGE_TEST_MEMORY_FOLDER='Z:\dev\shm'
      fi
      cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCARTRIDGE_WERROR=ON \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" \
        >/dev/null ;;
  esac
  ninja -C "$dir"
  built=$SECONDS
  # Under Wine a test that fails is run once more: Wine's own server now and
  # then drops a starting program ("wine client error"), which says nothing
  # about ours. A test that fails twice fails the build.
  retry=()
  [ "$variant" = windows ] && retry=(--repeat until-pass:2)
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "${retry[@]}")
  timings+=("$variant: build $((built - start)) s, tests $((SECONDS - built)) s")
done
printf '%s\n' "${timings[@]}"
echo "All tests passed in all three builds."
