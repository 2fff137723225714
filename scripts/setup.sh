#!/usr/bin/env bash
# Installs the Debian packages the launcher needs to build, test and run its demo; skips what is there.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git ca-certificates
  qt6-base-dev qcoro-qt6-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libisal-dev libdeflate-dev libzstd-dev libdivsufsort-dev rapidjson-dev libmd4c-dev
  libgtest-dev libcpp-httplib-dev libbenchmark-dev
  openssl curl nginx-light xvfb xauth procps libxcb1-dev libxcb-xtest0-dev
  clang libclang-rt-14-dev llvm-14
  desktop-file-utils appstream dpkg-dev debootstrap lintian
  btrfs-progs xfsprogs strace clang-format
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Run as root (or install sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
