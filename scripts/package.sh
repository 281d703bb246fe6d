#!/usr/bin/env bash
# Builds the Debian package of Korvanta Net: a Release build of the programs in build-pkg/ with
# Debian's hardening flags, then cpack. Result: build-pkg/korvanta-net_<version>_amd64.deb,
# checked with lintian when it is installed.
# Install it with: sudo apt install ./build-pkg/korvanta-net_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh package
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1
# The compiler and linker flags Debian builds its own packages with (fortify, stack
# protector, relro and immediate binding).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# -Wno-restrict: GCC 12 at -O3 warns about std::string concatenations that cannot overlap
# (a known false positive of its string inlining).
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS) -Wno-restrict"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build build-pkg -j"$(nproc)" --target kvnet kvnetd kvhub kvtool kvpackagedocs
rm -f build-pkg/korvanta-net_*.deb
(cd build-pkg && cpack -G DEB >/dev/null)
deb=$(ls build-pkg/korvanta-net_*.deb)
echo "Package: $deb"
if command -v lintian >/dev/null; then
  lintian --info "$deb" || true
fi
