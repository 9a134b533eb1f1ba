#!/usr/bin/env bash
# Makes the packages in packages/: romwright-<version>-win64.zip (a cross
# build for 64-bit Windows) and romwright_<version>_amd64.deb, checked with
# lintian. Release builds without tests, in build-package/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure_tools.sh g++-mingw-w64-x86-64-posix mingw-w64 dpkg-dev lintian

out=$PWD/packages
mkdir -p "$out"

echo "== Debian package =="
cmake -S . -B build-package/linux -G Ninja -DCMAKE_BUILD_TYPE=Release -DCARTRIDGE_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCARTRIDGE_UDEV_RULES_DIR=/lib/udev/rules.d >/dev/null
ninja -C build-package/linux
(cd build-package/linux && cpack -G DEB -B "$out" >/dev/null)

echo "== Windows zip =="
cmake -S . -B build-package/windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DCARTRIDGE_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
ninja -C build-package/windows
(cd build-package/windows && cpack -G ZIP -B "$out" >/dev/null)

rm -rf "$out/_CPack_Packages"
deb=$(ls "$out"/romwright_*_amd64.deb)
echo "== lintian $deb =="
# Errors fail the script; warnings are shown.
lintian --fail-on error "$deb"
ls -l "$out"/romwright*
