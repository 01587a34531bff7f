#!/usr/bin/env bash
# LocalQuery of 100,000 questions of one specialty against the sqlite3 shell printing the same
# query to /dev/null (best of five each), then 10,000 inserts through SaveDatasetRow.
# Targets: query ratio <= 1.5; inserts <= 3 s.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${BUILD_DIR:-build}
ninja -C "$B" bench_localstore >/dev/null
command -v sqlite3 >/dev/null || { echo "the sqlite3 shell is needed (apt-get install sqlite3)"; exit 1; }
out=bench/out/localstore; mkdir -p "$out"
db="$out/query/data/mydb.db"
if [ ! -f "$db" ]; then
  mkdir -p "$out/query"
  "$B/bench/bench_localstore" make "$out/query" 100000
fi
sql="select * from questions where Spec='jsj'"
cat "$db" > /dev/null   # warm the page cache for both
best=999
for i in 1 2 3 4 5; do
  s=$(date +%s.%N); sqlite3 "$db" "$sql" > /dev/null; e=$(date +%s.%N)
  best=$(echo "$e - $s" | bc -l | awk -v b="$best" '{print ($1 < b) ? $1 : b}')
done
read -r ours bytes ourstring < <("$B/bench/bench_localstore" query "$out/query" "$sql" 5)
echo "100000 rows: sqlite3 shell ${best}s  LocalQuery ${ours}s (snapshot ${bytes} bytes)  ratio: $(echo "$ours / $best" | bc -l | cut -c1-5)"
echo "  (into a std::string, one more copy: ${ourstring}s)"
rm -rf "$out/inserts"; mkdir -p "$out/inserts"
"$B/bench/bench_localstore" inserts "$out/inserts" 10000
rm -rf "$out/inserts"
