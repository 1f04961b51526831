#!/usr/bin/env bash
# Fuzzes one entry point with libFuzzer: scripts/fuzz.sh LIB NAME [SECONDS]
# Builds fuzz-LIB-NAME with address and undefined-behaviour checks into build-fuzz/, starts from
# LIB/fuzz/corpus/NAME/ and keeps what it finds in build-fuzz/corpus/NAME/ (crashes in build-fuzz/).
# A run fails on a crash, a hang over 10 s, or an allocation over 512 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
lib=$1 name=$2 seconds=${3:-60}
cmake -S . -B build-fuzz -G Ninja -DBRENVIK_FUZZ=ON -DBRENVIK_TESTS=OFF -DBRENVIK_BENCHMARKS=OFF >/dev/null
ninja -C build-fuzz "fuzz-$lib-$name"
corpus=build-fuzz/corpus/$name
mkdir -p "$corpus"
cp -n "$lib/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
  "build-fuzz/fuzz-$lib-$name" "$corpus" -max_total_time="$seconds" -timeout=10 \
  -malloc_limit_mb=512 -rss_limit_mb=2048 -artifact_prefix=build-fuzz/ -print_final_stats=1
