#!/usr/bin/env bash
# Fuzzes one entry point with libFuzzer: scripts/fuzz.sh LIB [MODULE/]NAME [SECONDS]
# (a module's entry point: scripts/fuzz.sh game traffic/graph/build). Builds fuzz-LIB-NAME (for a
# module fuzz-LIB-MODULE-NAME, the module's '/' as '-') with address and undefined-behaviour
# checks into build-fuzz/, starts from LIB/fuzz/corpus/NAME/ (LIB/fuzz/MODULE/corpus/NAME/) and
# keeps what it finds in build-fuzz/corpus/ under the target's name (crashes in build-fuzz/).
# A run fails on a crash, a hang over 10 s, or an allocation over 512 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
lib=$1 entry=$2 seconds=${3:-60}
name=$(basename "$entry")
module=$(dirname "$entry")
if [ "$module" = . ]; then
  target=fuzz-$lib-$name
  seeds=$lib/fuzz/corpus/$name
else
  target=fuzz-$lib-${module//\//-}-$name
  seeds=$lib/fuzz/$module/corpus/$name
fi
cmake -S . -B build-fuzz -G Ninja -DBRENVIK_FUZZ=ON -DBRENVIK_TESTS=OFF -DBRENVIK_BENCHMARKS=OFF >/dev/null
ninja -C build-fuzz "$target"
corpus=build-fuzz/corpus/$target
mkdir -p "$corpus"
cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
  "build-fuzz/$target" "$corpus" -max_total_time="$seconds" -timeout=10 \
  -malloc_limit_mb=512 -rss_limit_mb=2048 -artifact_prefix=build-fuzz/ -print_final_stats=1
