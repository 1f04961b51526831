#!/usr/bin/env bash
# Installs what the build needs, checks the layering, builds everything, checks that no unity
# batch mixes file-local names, runs every test and prints what the build cost.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 scripts/check-layering
bash scripts/build.sh
python3 scripts/check-unity "${BUILD_DIR:-build}"
status=0
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure --timeout 600 -j "$(nproc)") || status=$?
python3 scripts/build-stats "${BUILD_DIR:-build}"
exit "$status"
