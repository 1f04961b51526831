#!/usr/bin/env bash
# Builds an example server mod: build.sh SOURCE.c OUT.wasm. clang (14, with its wasm32 target)
# compiles the C file to a core WebAssembly module without a C library; jco, installed by
# scripts/setup.sh, makes the component around it from server-mods/wit/host.wit.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
source="$1"
out="$2"
modules=""
for candidate in "${BRENVIK_NODE_MODULES:-}" "$repo/.cache/node/node_modules" \
                 "${XDG_CACHE_HOME:-$HOME/.cache}/brenvik/server-mods-fixtures/node_modules"; do
  if [ -n "$candidate" ] && [ -f "$candidate/@bytecodealliance/jco/package.json" ]; then
    modules="$candidate"
    break
  fi
done
if [ -z "$modules" ]; then
  echo "build.sh: jco not found; run scripts/setup.sh" >&2
  exit 1
fi
clang="$(command -v clang-14 || command -v clang)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$clang" --target=wasm32 -mbulk-memory -O2 -nostdlib -Wl,--no-entry -Wall -Wextra -Werror -o "$work/core.wasm" "$source"
node "$here/make-component.mjs" "$work/core.wasm" "$repo/server-mods/wit/host.wit" "$out" "$modules"
