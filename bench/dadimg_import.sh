#!/usr/bin/env bash
# Times package-import-dadimg end to end on a full D600 image: 1472 tiles,
# the whole tile memory as template, every tile changed by one patch.
# Usage: bench/dadimg_import.sh [build-dir]
set -euo pipefail
build=$(realpath "${1:-build}")
out=$(dirname "$0")/out/dadimg
mkdir -p "$out"
cd "$out"
{
  echo "base 0x4c000"
  echo "template ramp 638976"
  for ((tile = 0; tile < 1472; ++tile)); do
    echo "tile"
    printf 'patch %d %02x%02x\n' $((tile * 400)) $((tile & 255)) $((tile >> 8))
  done
} > d600.txt
printf 'DAD-HOST-EXCHANGE 1\npage 0 4096\ncall run 1 1\n' > manifest.txt
"$build/bin/dadimg-writer" d600.txt -o d600.img
DAD_LOG=off hyperfine -w 1 -r 5 "$build/bin/tessel package-import-dadimg d600.img manifest.txt -o d600.pkg"
