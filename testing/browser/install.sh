#!/usr/bin/env bash
# Installs the pinned browser driver (playwright-core, which brings no
# browser of its own) into testing/browser/node_modules. The tests drive the
# system's chromium. Does nothing when the pinned version is already there;
# a failed or stalled install fails loudly.
set -euo pipefail
cd "$(dirname "$0")"
want=$(node -p 'require("./package-lock.json").packages["node_modules/playwright-core"].version')
have=$(node -p 'try { require("./node_modules/playwright-core/package.json").version } catch { "" }')
[[ $have == "$want" ]] && exit 0
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
if ! timeout 600 npm ci --no-audit --no-fund --fetch-timeout=60000 --fetch-retries=2; then
  echo "install.sh: npm ci of playwright-core $want failed; the browser tests cannot run" >&2
  exit 1
fi
