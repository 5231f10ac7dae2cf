#!/usr/bin/env bash
# Prints how the in-process link's time grows with the number of objects, as
# ratios of median times for 4x the objects: 2000/500 and 8000/2000 (goal: at
# most 4.4 each). build/bench/link_bench measures them two ways.
#
# In turns: links of 500, 2000 and 8000 objects take turns, link by link, so
# that a change in the machine's load falls on all sizes alike and every link
# follows a link of other inputs.
#
# Repeated: each size linked over and over, the sizes taken in a new random
# order on every repetition. Each link then follows a link of the same
# inputs, and one small enough for the cache finds much of its inputs and
# tables left there by the last, which a larger one cannot and "tessel
# object-link", linking once, never does: this flatters the smaller sizes,
# and the ratios come out higher.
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
repeated, in_turns, whole, quarters = {}, {}, [], []
for run in json.load(sys.stdin)["benchmarks"]:
    if run.get("run_type") != "iteration":
        continue
    name = run["run_name"]
    if name.startswith("link_objects/"):
        repeated.setdefault(int(name.split("/")[1]), []).append(run["real_time"])
    elif name.startswith("link_sizes_in_turns"):
        for objects in (500, 2000, 8000):
            in_turns.setdefault(objects, []).append(run[str(objects)])
    else:
        whole.append(run["whole"])
        quarters.append(run["quarters"])
for way, times in (("in turns", in_turns), ("repeated", repeated)):
    median = {objects: statistics.median(t) for objects, t in times.items()}
    print(f"{way}: " + ", ".join(f"{objects} objects {median[objects]:.2f} ms" for objects in sorted(median))
          + f" (medians of {len(times[2000])} repetitions)")
    print(f"{way}: 2000/500 {median[2000] / median[500]:.2f}, 8000/2000 {median[8000] / median[2000]:.2f}")
whole, quarters = statistics.median(whole), statistics.median(quarters)
print(f"8000 objects in one link {whole:.2f} ms, in four links of 2000 {quarters:.2f} ms: {whole / quarters:.2f}")
'
