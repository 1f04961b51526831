#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Run as root on Debian 12 (or with
# sudo available); safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # libraries
  libzstd-dev zlib1g-dev libmeshoptimizer-dev libglm-dev libbullet-dev libtbb-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev libtinygltf-dev libstb-dev
  libxxhash-dev libicu-dev libzip-dev libpugixml-dev libcurl4-openssl-dev
  libsodium-dev libimgui-dev libglfw3-dev libgl-dev fonts-cabin zenity wabt
  # tests, fuzzing and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev xvfb nginx curl openssl ca-certificates
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && { echo "setup: all packages present"; exit 0; }

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
