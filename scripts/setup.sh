#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Run as root on Debian 12 (or with
# sudo available); safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git python3
  # libraries
  libzstd-dev zlib1g-dev libmeshoptimizer-dev libglm-dev libbullet-dev libtbb-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev libtinygltf-dev libstb-dev
  libxxhash-dev libicu-dev libzip-dev libpugixml-dev libcurl4-openssl-dev
  libsodium-dev libimgui-dev libglfw3-dev libgl-dev fonts-cabin fonts-dejavu-core fonts-droid-fallback zenity xdg-utils
  # the server mods runtime: wabt (interpreter, wasm2c and its wasm-rt runtime) and the C compiler
  # that builds the compiled mod code when the server runs
  wabt gcc
  # tests, fuzzing and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev xvfb nginx curl wrk openssl ca-certificates
  # driving the mod manager's window under Xvfb: clicks, window properties and screen shots
  xdotool x11-utils imagemagick libgl1-mesa-dri
  # outside checkers of the files the tests write (ISO images, glTF)
  xorriso genisoimage
  # remaking the server-mods fixtures built with the C library for WASI
  wasi-libc libclang-rt-14-dev-wasm32
  # building the example server mods (clang's wasm32 target and its linker; node, for jco, below)
  lld-14
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
else
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js with npm, for the glTF validator and jco: Debian's packages only where no node with its
# npm is installed already (a node from elsewhere brings its own npm, which Debian's would clash with).
if ! command -v npm >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing nodejs npm"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends nodejs npm
fi

# npm packages in the project's own cache folder (the tests look for them there, wherever the
# build folder lies): PACKAGE VERSION WHAT-FAILS-WITHOUT-IT.
node_dir="$(cd "$(dirname "$0")/.." && pwd)/.cache/node"
node_package() {
  local name=$1 version=$2 without=$3 manifest="$node_dir/node_modules/$1/package.json"
  if ! command -v npm >/dev/null; then
    echo "setup: npm not found; $without"
  elif [ -f "$manifest" ] && grep -q "\"version\": \"$version\"" "$manifest"; then
    echo "setup: $name $version present"
  else
    echo "setup: installing $name $version into $node_dir"
    mkdir -p "$node_dir"
    npm install --prefix "$node_dir" --no-audit --no-fund --silent --save-exact "$name@$version"
  fi
}

# The Khronos glTF validator, which the tests run over the glTF files they write.
node_package gltf-validator 2.0.0-dev.3.10 "the glTF validator tests will be skipped (and fail in CI)"
# meshoptimizer's own WebAssembly build of its simplifier (the one with attribute update, which
# Debian's meshoptimizer lacks), which the car pack library turns into C at build time.
node_package meshoptimizer 1.3.0 "the car pack library (gta5/) will not build"
# jco, which makes a server mod's component from its core module, for the example mods the tests
# build (server-mods/examples/build.sh finds it in the same folder).
node_package @bytecodealliance/jco 1.35.0 "the example server mod tests will fail"
