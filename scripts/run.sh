#!/usr/bin/env bash
# Installs what the build needs, builds everything and starts the blob mirror on a small sample
# blob folder (build/sample-blobs) at http://127.0.0.1:7778.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}

# The mirror serves the blobs subfolder of its folder: one file per blob, named by the SHA-256
# of its contents.
sample=$build_dir/sample-blobs
mkdir -p "$sample/blobs"
add_sample_blob() {
  local tmp="$sample/blob.tmp" name
  printf '%s' "$1" >"$tmp"
  name=$(sha256sum "$tmp" | cut -c1-64)
  mv "$tmp" "$sample/blobs/$name"
  echo "  curl http://127.0.0.1:7778/blobs/$name"
}
echo "sample blobs in $sample/blobs; fetch them with:"
add_sample_blob $'a sample blob served by brenvik-mirror\n'
add_sample_blob "$(seq 1 2000)"

exec "$build_dir/mirror/brenvik-mirror" --bind 127.0.0.1:7778 --dir "$sample"
