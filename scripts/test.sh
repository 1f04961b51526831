#!/usr/bin/env bash
# Installs what the build needs, checks the layering and that docs/ covers every library and
# module target, builds everything (measuring the build's processor time), checks that no unity
# batch mixes file-local names and runs every test (the fuzz entry points' seed inputs among
# them); then builds every fuzz entry point as the fuzzing build makes it (instrumented, with
# libFuzzer) and runs each over its seed inputs once, so that a fuzz program that no longer
# builds or links fails CI.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 scripts/check-layering
python3 scripts/check-docs
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
python3 scripts/build-stats --build "$build_dir"
python3 scripts/check-unity "$build_dir"
(cd "$build_dir" && ctest --output-on-failure --timeout 600 -j "$(nproc)")
bash scripts/fuzz.sh all 0
