#!/usr/bin/env bash
# Times "tessel load" of a 1472-tile package on the simulated device, then
# splits one run into package read, framing and handshakes from the log's
# time stamps, runs the framing-against-memcpy benchmark, and last prints
# end-to-end framing as a fraction of memcpy bandwidth: in each of 5 traced
# loads, the time from each "observed HSP mark" to the next "submitting
# application tile batch" frames that batch; right after each load, a
# memcpy of every batch's frame bytes from a streaming source is timed, and
# the run's ratio is the copies' total time over the framing's. The median
# of the 5 is the figure. It is a cautious one: the copies write into one
# destination that stays cached, while the frames go out to memory (the
# load streams them past the caches, since the device reads the transport
# and the host never does). A second ratio pairs the framing with copies
# made after reading the rest of the destination, as the simulated device
# reads the whole 42 MB transport after every batch.
#
#   bench/load.sh [build-dir]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tessel=$build/bin/tessel
simdev=$build/lib/libsimdev.so
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dev"

"$build/bin/simdev-package" write "$work/app.pkg" --tiles 1472 --sizes 16864,40000,2000 --entry main:1
/usr/lib/llvm-14/bin/yaml2obj tessel/tests/lit/device/Inputs/bootloader.yaml --docnum 1 -o "$work/boot.elf"
printf 'DADCFG1\000\000\000\000\000' > "$work/empty.cfg"
run=(env SIMDEV_DIR="$work/dev" LD_PRELOAD="$simdev" "$tessel" load "$work/app.pkg" "$work/boot.elf"
     "$work/empty.cfg" --device "$work/dev/dad0")

echo "== end to end (1472 tiles, 23 batches; package $(stat -c %s "$work/app.pkg") bytes)"
hyperfine --warmup 2 --runs 10 -N "$(printf '%q ' "${run[@]}") " --export-json "$work/hyperfine.json" \
  --command-name load | grep -v '^$'

echo "== split of one run"
env DAD_LOG=tessel=info,dad_driver=trace,dad_package=info NO_COLOR=1 "${run[@]}" > "$work/trace.log"
python3 - "$work/trace.log" <<'PY'
import re, sys
from datetime import datetime
events = []
for line in open(sys.argv[1]):
    m = re.match(r'(\S+Z)\s+\w+ [^:]*: (.*)', line)
    if m:
        t = datetime.strptime(m.group(1), '%Y-%m-%dT%H:%M:%S.%fZ').timestamp()
        events.append((t, m.group(2)))
def first(text):
    return next(t for t, m in events if m.startswith(text))
start, opened = first('starting command'), first('opening DAD device')
loading, loaded = first('loading application'), first('application loaded')
handshake = framing = 0.0
waiting = None
last_observed = None
setup = 0.0
transport = 0
for t, m in events:
    if m.startswith('waiting for HSP mark'):
        waiting = t
    elif m.startswith('observed HSP mark') and waiting is not None:
        handshake += t - waiting
        last_observed = t
    elif m.startswith('submitting application tile batch'):
        transport += int(re.search(r'transport_bytes=(\d+)', m).group(1)) - 4096
        if last_observed is None:
            setup = t - loading      # bootloader, transport allocation, batch 0
        else:
            framing += t - last_observed
total = loaded - start
print(f"package read          {1000 * (opened - start):8.2f} ms")
print(f"bring-up + setup      {1000 * (loading - opened + setup):8.2f} ms  (open, initialise, replay; bootloader, transport allocation, batch 0)")
print(f"framing (batches 1+)  {1000 * framing:8.2f} ms  ({transport / 23 * 22 / framing / 1e9:.2f} GB/s of frames)")
print(f"handshakes            {1000 * handshake:8.2f} ms  (simulated device checks each batch)")
print(f"total to loaded       {1000 * total:8.2f} ms")
PY

echo "== framing against memcpy in process (per batch of 64 tiles; FrameBatch streams its stores to memory"
echo "   as the load does, FrameTiles and MemcpyBatch write into the caches)"
"$build/bench/load_bench" --benchmark_min_time=0.5 2>/dev/null | grep -E '^(Frame|Memcpy)'

# Prints "bytes microseconds" for each batch framed after the first handshake.
framing_intervals() {
  python3 - "$1" <<'PY'
import re, sys
from datetime import datetime, timedelta
observed = None
for line in open(sys.argv[1]):
    m = re.match(r'(\S+Z)\s+\w+ [^:]*: (.*)', line)
    if not m:
        continue
    t = datetime.strptime(m.group(1), '%Y-%m-%dT%H:%M:%S.%fZ')
    if m.group(2).startswith('observed HSP mark'):
        observed = t
    elif m.group(2).startswith('submitting application tile batch') and observed is not None:
        frames = int(re.search(r'transport_bytes=(\d+)', m.group(2)).group(1)) - 4096
        print(frames, (t - observed) / timedelta(microseconds=1))
        observed = None
PY
}

echo "== end-to-end framing against a streaming memcpy of the same batches (5 paired runs)"
for pair in 1 2 3 4 5; do
  env DAD_LOG=tessel=info,dad_driver=trace NO_COLOR=1 "${run[@]}" > "$work/trace.log"
  framing_intervals "$work/trace.log" > "$work/framing.$pair"
  sizes=$(cut -d' ' -f1 "$work/framing.$pair" | paste -sd,)
  "$build/bench/load_bench" --streaming-memcpy "$sizes" > "$work/memcpy.$pair"
done
python3 - "$work" <<'PY'
import statistics, sys
ratios, swept_ratios = [], []
for pair in range(1, 6):
    batches = [line.split() for line in open(f'{sys.argv[1]}/framing.{pair}')]
    frame_bytes = sum(int(b) for b, _ in batches)
    framing_us = sum(float(us) for _, us in batches)
    copies = [line.split() for line in open(f'{sys.argv[1]}/memcpy.{pair}')]
    memcpy_us = sum(int(cached) for cached, _ in copies) / 1000
    swept_us = sum(int(swept) for _, swept in copies) / 1000
    ratios.append(memcpy_us / framing_us)
    swept_ratios.append(swept_us / framing_us)
    print(f"run {pair}: {len(batches)} batches, {frame_bytes / 1e6:.1f} MB of frames: framing {framing_us / 1000:6.2f} ms"
          f" ({frame_bytes / framing_us / 1000:.2f} GB/s), memcpy {memcpy_us / 1000:6.2f} ms"
          f" ({frame_bytes / memcpy_us / 1000:.2f} GB/s), ratio {ratios[-1]:.2f};"
          f" after the device's read {swept_us / 1000:6.2f} ms, ratio {swept_ratios[-1]:.2f}")
print(f"framing / memcpy after the device's read of the transport (median of 5): {statistics.median(swept_ratios):.2f}x")
print(f"framing / memcpy bandwidth (median of 5): {statistics.median(ratios):.2f}x")
PY
