#!/usr/bin/env bash
# Times the profile commands on a generated profile of 1472 tiles and reports
# their peak memory. Run from the source tree after a build:
#
#   bench/profile.sh [SAMPLES_PER_TILE]      (default 4096)
#
# (or through bench/run profile). The program is $TESSEL (default
# build/bin/tessel); the profile generator, profile-fixture, sits beside it.
# At the default size the script takes about a minute and a half and needs
# about 3 GiB of memory at its peak; RUNS sets hyperfine's runs (default 3).
#
# Three commands per size: "profile-inspect"; "profile-query" grouped by
# kernel listing 10 samples; and, as the cost of reading alone, a
# "profile-query" whose kernel filter rejects every sample at its first
# check. The query's own cost is its time less that baseline. Each is timed at
# the given size and at twice as many samples per tile.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tessel=${TESSEL:-$here/build/bin/tessel}
fixture=$(dirname "$tessel")/profile-fixture
samples=${1:-4096}
tiles=1472
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export DAD_LOG=off

peak_kib() {
  /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1
}

for per_tile in "$samples" $((2 * samples)); do
  profile=$work/profile-$per_tile.bin
  "$fixture" "$tiles" "$per_tile" "$profile"
  echo "== $tiles tiles x $per_tile samples ($(($(stat -c %s "$profile") / 1048576)) MiB)"
  read_only=("$tessel" profile-query "$profile" --kernel no-such-kernel --limit 0)
  inspect=("$tessel" profile-inspect "$profile")
  query=("$tessel" profile-query "$profile" --group-by kernel --samples 10)
  hyperfine --warmup 1 --runs "${RUNS:-3}" --style basic --export-json "$work/times-$per_tile.json" \
    -n read "${read_only[*]}" -n profile-inspect "${inspect[*]}" -n profile-query "${query[*]}" >/dev/null
  python3 - "$work/times-$per_tile.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
for name, r in results.items():
    print(f"{name:16} mean {r['mean']:.3f} s  (min {r['min']:.3f}, max {r['max']:.3f})")
read, query = results["read"]["mean"], results["profile-query"]["mean"]
print(f"query over reading: +{(query - read) / read * 100:.1f}%")
PY
  echo "peak memory: read $(peak_kib "${read_only[@]}") KiB," \
    "profile-inspect $(peak_kib "${inspect[@]}") KiB, profile-query $(peak_kib "${query[@]}") KiB"
  cp "$work/times-$per_tile.json" "$work/last-$per_tile.json"
done

python3 - "$work/last-$samples.json" "$work/last-$((2 * samples)).json" <<'PY'
import json, sys
def means(path):
    return {r["command"]: r["mean"] for r in json.load(open(path))["results"]}
small, large = means(sys.argv[1]), means(sys.argv[2])
for name in small:
    print(f"doubling the samples: {name} x{large[name] / small[name]:.2f}")
PY
