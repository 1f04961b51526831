#!/usr/bin/env bash
# Installs what the build needs, builds everything, writes the sample disc (build/sample.iso) and
# starts brenvik-server on it in this terminal, on 127.0.0.1:7777 with four bots, two of them
# driving; type `quit` or press Ctrl-C to stop it. Arguments after the command are passed on to
# the server (`bash scripts/run.sh --name "My server"`).
#
#   bash scripts/run.sh mirror   starts the blob mirror on a small sample blob folder
#                                (build/sample-blobs) at http://127.0.0.1:7778 instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}

if [[ ${1:-} == mirror ]]; then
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
fi

# The sample disc is a small made-up world (a BIG2 world, so the bots need --bots-at); written
# to a temporary name first so that a failed run leaves no half-written image.
"$build_dir/tools/make-sample-disc" "$build_dir/sample.iso.tmp" >/dev/null
mv "$build_dir/sample.iso.tmp" "$build_dir/sample.iso"
echo "brenvik-server on 127.0.0.1:7777; commands: players, mods, say <text>, quit"
exec "$build_dir/server/brenvik-server" --iso "$build_dir/sample.iso" --bind 127.0.0.1:7777 \
  --bots 4 --driving-bots 2 --bots-at 0,0 "$@"
