#!/usr/bin/env bash
# Builds the Debian package in build-deb/ with Debian's hardening flags and
# checks it with lintian. Prints the path of the .deb on its last line.
#   package.sh            build and check
#   package.sh --no-lint  build only
set -euo pipefail
cd "$(dirname "$0")/.."
lint=1
[ "${1:-}" = --no-lint ] && lint=0

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS=$(dpkg-buildflags --get CFLAGS)
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS

cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DTREVANTO_WERROR=ON -DTREVANTO_TESTS=OFF -DTREVANTO_BENCH=OFF -DTREVANTO_TREE_ICONS=OFF >/dev/null
cmake --build build-deb -j"$(nproc)" >/dev/null
rm -f build-deb/trevanto_*.deb
(cd build-deb && cpack -G DEB >/dev/null)
deb=$(ls "$PWD"/build-deb/trevanto_*.deb)

if [ $lint = 1 ]; then
  # Errors fail the build; warnings and notes are listed.
  lintian --fail-on error --info "$deb" >&2
fi
echo "$deb"
