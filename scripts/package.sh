#!/usr/bin/env bash
# Builds the Debian packages in build-package/: optimised, without sanitizers,
# with Debian's hardening flags. With --test it then checks them (contents,
# control fields, lintian, desktop entries, man pages, installation into a
# throwaway root).
set -euo pipefail
cd "$(dirname "$0")/.."
test=""
case "${1:-}" in
  "") ;;
  --test) test=1 ;;
  *) echo "usage: scripts/package.sh [--test]" >&2; exit 2 ;;
esac
./scripts/setup.sh

# Debian's flags without -g: the programs are stripped for the package anyway.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake -S . -B build-package -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DORLIX_TESTS=OFF -DORLIX_BENCHMARKS=OFF -DORLIX_PACKAGE_TESTS=ON -DORLIX_WERROR=ON >/dev/null
cmake --build build-package
rm -f build-package/*.deb
if [ -n "$test" ]; then
  # The first test makes the packages, the others check them.
  ctest --test-dir build-package/packaging --output-on-failure
else
  (cd build-package && cpack -G DEB)
fi
ls -1 build-package/*.deb
