#!/usr/bin/env bash
# Makes sure the build tools are there: installs the missing Debian packages
# when run as root, otherwise says what to install. Extra packages (for
# instance libbenchmark-dev) can be named as arguments. Of wine64 and wine,
# either one installed is enough: Debian's wine package runs 64-bit programs
# through wine64.
set -euo pipefail

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
# The manual pages are checked by rendering them.
command -v groff >/dev/null 2>&1 || missing+=(groff-base)
# Linked into the programs: digests, the DAT files' XML, the run report.
[ -f /usr/include/gcrypt.h ] || missing+=(libgcrypt20-dev)
[ -f /usr/include/expat.h ] || missing+=(libexpat1-dev)
[ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
for package in "$@"; do
  case $package in
    wine | wine64)
      command -v wine >/dev/null 2>&1 || command -v wine64 >/dev/null 2>&1 ||
        [ -x /usr/lib/wine/wine64 ] || missing+=("$package") ;;
    *) dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package") ;;
  esac
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing ${missing[*]} ..." >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2
  apt-get install -y -qq "${missing[@]}" >&2
else
  echo "Missing: ${missing[*]}. Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
