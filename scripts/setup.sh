#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build clang clang-format
  qt6-base-dev qt6-serialport-dev libcurl4-openssl-dev libmcrypt-dev libsimpleini-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-svg-dev
  python3 python3-pyftpdlib socat ser2net
  dpkg-dev lintian desktop-file-utils librsvg2-bin man-db groff-base systemd
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
