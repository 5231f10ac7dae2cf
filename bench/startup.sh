# Process start-up through the parser: version, help, and a refused line
# (no handler runs in any of them).
set -euo pipefail
tessel=${TESSEL:-build/bin/tessel}
hyperfine --warmup 20 --runs 200 -N \
  "$tessel --version" \
  "$tessel help profile-query" \
  --ignore-failure "$tessel profile-query p --kind Compute"
