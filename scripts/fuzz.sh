#!/usr/bin/env bash
# Fuzzes one entry point with libFuzzer: scripts/fuzz.sh LIB [MODULE/]NAME [SECONDS]
# (a module's entry point: scripts/fuzz.sh game traffic/graph/build). Builds fuzz-LIB-NAME (for a
# module fuzz-LIB-MODULE-NAME, the module's '/' as '-') with address and undefined-behaviour
# checks into build-fuzz/, starts from LIB/fuzz/corpus/NAME/ (LIB/fuzz/MODULE/corpus/NAME/) and
# keeps what it finds in build-fuzz/corpus/ under the target's name (crashes in build-fuzz/).
# A run fails on a crash, a hang over 10 s, or an allocation over 512 MiB.
#
# scripts/fuzz.sh all [SECONDS] builds every entry point and runs each in turn: for SECONDS each,
# or with 0 (the default) over its seed inputs once, as CI does. FUZZ_JOBS limits the build's
# parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

# Target name and seed folder of an entry point: "LIB [MODULE/]NAME" -> "TARGET SEEDS".
entry_point() {
  local lib=$1 entry=$2 name module
  name=$(basename "$entry")
  module=$(dirname "$entry")
  if [ "$module" = . ]; then
    echo "fuzz-$lib-$name $lib/fuzz/corpus/$name"
  else
    echo "fuzz-$lib-${module//\//-}-$name $lib/fuzz/$module/corpus/$name"
  fi
}

# Every entry point of the tree as "LIB [MODULE/]NAME": LIB/fuzz/[MODULE/]NAME.cpp.
all_entry_points() {
  find ./*/fuzz -name '*.cpp' -not -path '*/corpus/*' -not -path './cmake/*' | sort | while read -r file; do
    file=${file#./}
    local lib=${file%%/*} rest=${file#*/fuzz/}
    echo "$lib ${rest%.cpp}"
  done
}

configure() {
  cmake -S . -B build-fuzz -G Ninja -DBRENVIK_FUZZ=ON -DBRENVIK_TESTS=OFF -DBRENVIK_BENCHMARKS=OFF >/dev/null
}

build() {
  ninja -C build-fuzz ${FUZZ_JOBS:+-j "$FUZZ_JOBS"} "$@"
}

run() {
  local target=$1 seeds=$2 seconds=$3
  export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
  local limits=(-timeout=10 -malloc_limit_mb=512 -rss_limit_mb=2048 -artifact_prefix=build-fuzz/)
  if [ "$seconds" = 0 ]; then
    "build-fuzz/$target" -runs=0 "${limits[@]}" "$seeds"
    return
  fi
  local corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  "build-fuzz/$target" "$corpus" -max_total_time="$seconds" "${limits[@]}" -print_final_stats=1
}

if [ "$1" = all ]; then
  seconds=${2:-0}
  mapfile -t entries < <(all_entry_points)
  targets=()
  for entry in "${entries[@]}"; do
    read -r target _ < <(entry_point $entry)
    targets+=("$target")
  done
  configure
  build "${targets[@]}"
  for entry in "${entries[@]}"; do
    read -r target seeds < <(entry_point $entry)
    echo "== $target"
    run "$target" "$seeds" "$seconds"
  done
  exit 0
fi

read -r target seeds < <(entry_point "$1" "$2")
configure
build "$target"
run "$target" "$seeds" "${3:-60}"
