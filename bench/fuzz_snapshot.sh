#!/usr/bin/env bash
# Builds the snapshot reader's libFuzzer target with clang (ASan + UBSan) and runs it.
#   bench/fuzz_snapshot.sh [SECONDS]      default 600
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-600}"
out=bench/out/fuzz
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc bench/fuzz_snapshot.cpp src/data/dataset.cpp src/data/snapshot.cpp src/app/utilities.cpp \
  -o "$out/fuzz_snapshot"
# Seed corpus: small valid snapshots written by the tests' own shapes.
if [ -x build/tools/examtool ] && [ -z "$(ls -A "$out/corpus")" ]; then
  for f in bench/fuzz_seeds/*.json; do
    build/tools/examtool snapshot build "$f" "$out/corpus/$(basename "$f" .json).bin"
  done
fi
"$out/fuzz_snapshot" "$out/corpus" -max_total_time="$secs" -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$out/" 2>&1 | tail -n 25
