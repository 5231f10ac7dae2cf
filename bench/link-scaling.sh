#!/usr/bin/env bash
# Prints how the in-process link's time grows with the number of objects:
# build/bench/link_bench links 500, 2000 and 8000 objects, the sizes taken in
# a new random order on every repetition, so that a change in the machine's
# load falls on all of them alike. The figures are the median times and the
# ratios of the medians for 4x the objects, 2000/500 and 8000/2000 (goal: at
# most 4.4 each).
#
# Last comes one link of 8000 objects against four links of 2000, which take
# turns within one run: what the whole costs beyond the quarters is what its
# passes over all 8000 objects cost, the quarters reading as much memory.
#
#   bench/link-scaling.sh [repetitions] [build-dir]     (defaults: 10, build)
set -euo pipefail
cd "$(dirname "$0")/.."
repetitions=${1:-10}
build=${2:-build}
"$build/bench/link_bench" --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
  --benchmark_format=json 2>/dev/null | python3 -c '
import json, statistics, sys
times, whole, quarters = {}, [], []
for run in json.load(sys.stdin)["benchmarks"]:
    if run.get("run_type") != "iteration":
        continue
    if run["run_name"].startswith("link_objects/"):
        times.setdefault(int(run["run_name"].split("/")[1]), []).append(run["real_time"])
    else:
        whole.append(run["whole"])
        quarters.append(run["quarters"])
median = {objects: statistics.median(t) for objects, t in times.items()}
for objects in sorted(median):
    print(f"{objects} objects: median {median[objects]:.2f} ms over {len(times[objects])} repetitions")
for small, large in ((500, 2000), (2000, 8000)):
    print(f"{large}/{small}: {median[large] / median[small]:.2f}")
whole, quarters = statistics.median(whole), statistics.median(quarters)
print(f"8000 objects in one link {whole:.2f} ms, in four links of 2000 {quarters:.2f} ms: {whole / quarters:.2f}")
'
