#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: packages already present are skipped; `apt-get update` runs once,
# only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libvtk9-dev libeigen3-dev
  libprotobuf-dev protobuf-compiler
  libboost-program-options-dev libboost-filesystem-dev libboost-system-dev
  libboost-regex-dev libboost-timer-dev
  libjsoncpp-dev zlib1g-dev libminizip-dev libsnappy-dev
  libstb-dev libutfcpp-dev uuid-dev
  unzip
  calculix-ccx
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
