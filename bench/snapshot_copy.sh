#!/usr/bin/env bash
# Snapshot load + save (examtool snapshot copy) against cp of the same file, and peak memory.
# Target: copy time <= 3 x cp time, peak RSS <= 1.5 x file size.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${BUILD_DIR:-build}
ninja -C "$B" examtool make_questions >/dev/null
out=bench/out; mkdir -p "$out"
f="$out/questions.bin"
[ -f "$f" ] || "$B/bench/make_questions" "$f" 40000
size=$(stat -c %s "$f")
cat "$f" > /dev/null   # warm the page cache for both
best() {  # best of 5 wall-clock runs, in seconds
  local b=999
  for i in 1 2 3 4 5; do
    local s=$(date +%s.%N); "$@"; local e=$(date +%s.%N)
    b=$(echo "$e - $s" | bc -l | awk -v b="$b" '{print ($1 < b) ? $1 : b}')
  done
  echo "$b"
}
tcp=$(best cp "$f" "$out/cp.bin")
tcopy=$(best "$B/tools/examtool" snapshot copy "$f" "$out/copy.bin")
cmp "$f" "$out/copy.bin"
rss=$(/usr/bin/time -f %M "$B/tools/examtool" snapshot copy "$f" "$out/copy.bin" 2>&1 >/dev/null | tail -1)
echo "file: $size bytes ($((size / 1048576)) MiB), 40000 rows"
echo "cp: ${tcp}s  examtool snapshot copy: ${tcopy}s  ratio: $(echo "$tcopy / $tcp" | bc -l | cut -c1-5)"
echo "peak RSS: ${rss} KiB  ratio to file size: $(echo "$rss * 1024 / $size" | bc -l | cut -c1-5)"
rm -f "$out/cp.bin" "$out/copy.bin"
