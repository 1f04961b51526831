#!/usr/bin/env bash
# Installs what the build needs, checks the layering, builds everything (measuring the build's
# processor time), checks that no unity batch mixes file-local names and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 scripts/check-layering
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
python3 scripts/build-stats --build "$build_dir"
python3 scripts/check-unity "$build_dir"
(cd "$build_dir" && ctest --output-on-failure --timeout 600 -j "$(nproc)")
