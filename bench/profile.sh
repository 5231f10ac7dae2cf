#!/usr/bin/env bash
# Times the profile commands on a generated profile of 1472 tiles, against
# sha256sum of the same file, and reports their peak memory over the file's
# size. Run from the source tree after a build:
#
#   bench/profile.sh [SAMPLES_PER_TILE]      (default 4096)
#
# (or through bench/run profile). The program is $TESSEL (default
# build/bin/tessel); the profile generator, profile-fixture, sits beside it.
# Each size is measured at the given samples per tile and at twice as many.
# RUNS (default 5) sets the runs per command. BASELINE=/path/to/tessel adds
# the same commands run by another build, for a before-and-after comparison.
# At the default size the script takes about two and a half minutes (twice
# that with a baseline) and needs about 1.2 GiB of disk in the temporary
# directory.
#
# Commands: "profile-inspect"; "profile-query" grouped by kernel listing 10
# samples; "read", a profile-query whose kernel filter rejects every sample
# at its first check (the cost of reading alone); and "profile-render".
# Other programs may be running: each run starts every command once, in
# turn, so that a busy spell weighs on all of them alike, and each figure is
# the median over the runs; a ratio to sha256sum is taken run by run, then
# its median. The load average is printed before and after.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tessel=${TESSEL:-$here/build/bin/tessel}
fixture=$(dirname "$tessel")/profile-fixture
samples=${1:-4096}
tiles=1472
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export DAD_LOG=off

for per_tile in "$samples" $((2 * samples)); do
  profile=$work/profile-$per_tile.bin
  "$fixture" "$tiles" "$per_tile" "$profile"
  python3 - "$profile" "$work" "${RUNS:-5}" "$tiles" "$per_tile" "$tessel" "${BASELINE:-}" <<'PY'
import os, statistics, subprocess, sys, time

profile, work, runs, tiles, per_tile, tessel, baseline = sys.argv[1:]
runs = int(runs)
size = os.path.getsize(profile)

def commands(binary, label):
    return [
        (f"{label}profile-inspect", [binary, "profile-inspect", profile]),
        (f"{label}profile-query", [binary, "profile-query", profile, "--group-by", "kernel", "--samples", "10"]),
        (f"{label}read", [binary, "profile-query", profile, "--kernel", "no-such-kernel", "--limit", "0"]),
        (f"{label}profile-render", [binary, "profile-render", profile, "--output", os.path.join(work, "page.html")]),
    ]

table = [("sha256sum", ["sha256sum", profile])] + commands(tessel, "")
if baseline:
    table += commands(baseline, "baseline ")

def run(argv):
    """Wall seconds and peak resident bytes of one run."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(argv)}")
    return wall, usage.ru_maxrss * 1024

print(f"== {tiles} tiles x {per_tile} samples: {size} bytes ({size / 2**20:.0f} MiB), "
      f"{runs} runs, load average {os.getloadavg()[0]:.1f}")
for name, argv in table:  # warm-up, and the file into the page cache
    run(argv)
walls = {name: [] for name, _ in table}
peaks = {name: [] for name, _ in table}
for _ in range(runs):
    for name, argv in table:
        wall, peak = run(argv)
        walls[name].append(wall)
        peaks[name].append(peak)

print(f"{'command':26} {'wall s':>7} {'/sha256sum':>10} {'peak MiB':>9} {'/file':>6}")
for name, _ in table:
    ratio = statistics.median(w / s for w, s in zip(walls[name], walls["sha256sum"]))
    peak = max(peaks[name])
    print(f"{name:26} {statistics.median(walls[name]):7.3f} {ratio:10.2f} {peak / 2**20:9.0f} {peak / size:6.2f}")
print(f"load average after: {os.getloadavg()[0]:.1f}")
PY
  rm -f "$profile"
done
