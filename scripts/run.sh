#!/usr/bin/env bash
# Installs what the build needs, builds everything and starts the main program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
echo "run: built; no program to start yet"
