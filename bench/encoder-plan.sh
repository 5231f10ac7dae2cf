#!/bin/sh
# Times "tessel encoder-plan" at several tile counts with hyperfine and
# reports each run's peak resident memory from /usr/bin/time -v.
# The encoder's layouts span at most 64 tiles, so the planning work is the
# same at every count; the figures show what the tile count alone costs.
# The program is $TESSEL (default build/bin/tessel).
set -eu

tessel=${TESSEL:-build/bin/tessel}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export DAD_LOG=off

for tiles in 64 256 1024 1472; do
  hyperfine -N --warmup 5 --min-runs 50 --style none \
    --export-json "$work/time-$tiles.json" \
    "$tessel encoder-plan -o $work/plan-$tiles.json --tiles $tiles" >/dev/null 2>&1
  mean=$(sed -n 's/.*"mean": *\([0-9.e-]*\).*/\1/p' "$work/time-$tiles.json" | head -n 1)
  stddev=$(sed -n 's/.*"stddev": *\([0-9.e-]*\).*/\1/p' "$work/time-$tiles.json" | head -n 1)
  peak=$(/usr/bin/time -v "$tessel" encoder-plan -o "$work/plan-$tiles.json" --tiles "$tiles" 2>&1 >/dev/null |
    sed -n 's/.*Maximum resident set size (kbytes): *//p')
  bytes=$(wc -c < "$work/plan-$tiles.json")
  awk -v t="$tiles" -v m="$mean" -v s="$stddev" -v p="$peak" -v b="$bytes" \
    'BEGIN { printf "tiles=%-5s mean=%.2fms stddev=%.2fms peak_rss=%sKiB document=%sB\n", t, m * 1000, s * 1000, p, b }'
done
