#!/usr/bin/env bash
# Times package-elf-directory and package-inspect on a full D600 directory of
# tile images beside the plain tools doing the same core work on the same
# segment bytes:
#   build:   zstd -3 -T1 over the segment bytes, plus sha256sum over them
#   inspect: zstd -d of those compressed bytes, plus sha256sum of the result
# and reports each command's time as a ratio to its pipeline (goal: <= 1.0),
# and the peak memory of package-inspect against the file size plus the
# blob bytes plus 64 MiB.
#
# Each tile image has a shared code segment (the same bytes on every tile)
# and about 60 KiB of data of its own: a run of zeros, a table of repeating
# records, and random weights, so that its compressibility is mixed.
#
# Usage: bench/package.sh [build-dir] [work-dir]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=${2:-$(mktemp -d)}
tessel=$build/bin/tessel
[[ -x $tessel ]] || { echo "no tessel at $tessel; build first" >&2; exit 1; }
mkdir -p "$work/tiles"

# Tile images and the concatenated segment bytes the pipelines work on.
python3 - "$work" <<'EOF'
import os, random, struct, sys

work = sys.argv[1]
rng = random.Random(600)
tiles = 1472
code_base, data_base = 0x4C010, 0x70000

# Code: instruction-like words drawn from a small vocabulary, shared by all.
vocabulary = [rng.getrandbits(32) for _ in range(512)]
code = b"".join(struct.pack("<I", rng.choice(vocabulary)) for _ in range(40 * 1024 // 4))

def tile_data(tile):
    zeros = bytes(16 * 1024)
    record = struct.pack("<IIHH", tile, tile * 3, 7, 1)
    table = b"".join(record[:8] + struct.pack("<Q", i) for i in range(1024))  # 16 KiB
    weights = rng.randbytes(28 * 1024)
    return zeros + table + weights

def elf(segments, entry):
    # 32-bit little-endian executable: header, program headers, then the
    # segment bytes one after another.
    header_size, phdr_size = 52, 32
    offset = header_size + phdr_size * len(segments)
    phdrs, blobs = b"", b""
    for address, data in segments:
        phdrs += struct.pack("<IIIIIIII", 1, offset + len(blobs), address, address, len(data), len(data), 7, 1)
        blobs += data
    ident = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
    header = ident + struct.pack("<HHIIIIIHHHHHH", 2, 0, 1, entry, header_size, 0, 0,
                                 header_size, phdr_size, len(segments), 40, 0, 0)
    return header + phdrs + blobs

with open(os.path.join(work, "segments.bin"), "wb") as segments:
    for tile in range(tiles):
        data = tile_data(tile)
        with open(os.path.join(work, "tiles", f"t_{tile}.elf"), "wb") as f:
            f.write(elf([(0x4C000, b"\0" * 16), (code_base, code), (data_base, data)], code_base))
        segments.write(code)
        segments.write(data)
EOF

zstd -q -3 -T1 -f "$work/segments.bin" -o "$work/segments.zst"
"$tessel" package-elf-directory "$work/tiles" -o "$work/package.pkg" >/dev/null

export DAD_LOG=off
hyperfine --warmup 1 --runs 5 --style basic --export-json "$work/times.json" \
  -n package-elf-directory "$tessel package-elf-directory $work/tiles -o $work/bench.pkg" \
  -n build-pipeline "zstd -q -3 -T1 -c $work/segments.bin > /dev/null; sha256sum $work/segments.bin > /dev/null" \
  -n package-inspect "$tessel package-inspect $work/package.pkg" \
  -n inspect-pipeline "zstd -q -d -c $work/segments.zst | sha256sum > /dev/null"

peak_kib=$(python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$tessel" package-inspect "$work/package.pkg")
blob_bytes=$("$tessel" package-inspect "$work/package.pkg" | sed -n 's/.*uncompressedBytes=\([0-9]*\).*/\1/p')
file_bytes=$(stat -c %s "$work/package.pkg")

jq -r --argjson peak "$peak_kib" --argjson blobs "$blob_bytes" --argjson file "$file_bytes" '
  (.results | map({key: .command, value: .mean}) | from_entries) as $t |
  "segment bytes: \($blobs) in blobs, package file \($file) bytes",
  "package-elf-directory \($t["package-elf-directory"] * 1000 | floor) ms / pipeline \($t["build-pipeline"] * 1000 | floor) ms = ratio \(($t["package-elf-directory"] / $t["build-pipeline"] * 100 | round) / 100)",
  "package-inspect \($t["package-inspect"] * 1000 | floor) ms / pipeline \($t["inspect-pipeline"] * 1000 | floor) ms = ratio \(($t["package-inspect"] / $t["inspect-pipeline"] * 100 | round) / 100)",
  "package-inspect peak memory \($peak / 1024 | floor) MiB; limit (file + blobs + 64 MiB) \(($file + $blobs) / 1048576 + 64 | floor) MiB"
' "$work/times.json"
echo "work directory: $work"
