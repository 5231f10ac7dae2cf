#!/usr/bin/env bash
# Renders a generated cycle profile of 1472 tiles x 700 samples (about a
# million samples) into the HTML report, then opens the page in headless
# chromium. Reports the rendering time (hyperfine), the page size, the time
# to the page's first complete draw and the time of a zoom redraw. Run from
# the source tree after a build (and scripts/install-deps):
#
#   bench/profile-render.sh [SAMPLES_PER_TILE]      (default 700)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bin=${TESSEL_BIN:-$here/build/bin}
tessel=${TESSEL:-$bin/tessel}
per_tile=${1:-700}
tiles=1472
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export DAD_LOG=off

"$bin/profile-fixture" "$tiles" "$per_tile" "$work/profile.bin"
echo "== $tiles tiles x $per_tile samples ($(($(stat -c %s "$work/profile.bin") / 1048576)) MiB profile)"
hyperfine --warmup 1 --runs "${RUNS:-5}" --style basic \
  -n profile-render "$tessel profile-render $work/profile.bin --output $work/page.html"
size=$(stat -c %s "$work/page.html")
echo "page size: $size bytes ($((size / 1048576)) MiB), $(gzip -c "$work/page.html" | wc -c) bytes gzipped"

# First complete draw: the page script draws synchronously before the
# document is interactive, so domInteractive bounds it from above. A zoom
# redraw: the "+" key handler (zoom and full redraw), then the next frame.
NODE_PATH="$here/testing/browser/node_modules" timeout 600 node - "$work/page.html" "${CHROMIUM:-/usr/bin/chromium}" <<'JS'
const { chromium } = require('playwright-core');
const fs = require('fs'), os = require('os'), path = require('path');
const [page_file, executable] = process.argv.slice(2);
const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
(async () => {
  const context = await chromium.launchPersistentContext(fs.mkdtempSync(path.join(os.tmpdir(), 'bench-chromium-')), {
    executablePath: executable, headless: true, timeout: 60_000, viewport: { width: 1280, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await context.newPage();
  const loads = [], interactive = [], zooms = [], frames = [];
  for (let run = 0; run < 5; run++) {
    const start = Date.now();
    await page.goto('file://' + page_file, { timeout: 120_000 });
    await page.waitForFunction(() => typeof drawCount !== 'undefined' && drawCount > 0, null, { timeout: 120_000 });
    loads.push(Date.now() - start);
    interactive.push(await page.evaluate(() => performance.getEntriesByType('navigation')[0].domInteractive));
    for (let zoom = 0; zoom < 3; zoom++) {
      const [handler, frame] = await page.evaluate(() => new Promise((resolve) => {
        const start = performance.now();
        document.dispatchEvent(new KeyboardEvent('keydown', { key: '+' }));
        const handled = performance.now() - start;
        requestAnimationFrame(() => resolve([handled, performance.now() - start]));
      }));
      zooms.push(handler);
      frames.push(frame);
    }
  }
  const ms = (value) => `${value.toFixed(0)} ms`;
  console.log(`first complete draw: ${ms(median(interactive))} after navigation start (median of 5; ` +
              `${ms(median(loads))} from goto until drawn)`);
  console.log(`zoom redraw: ${ms(median(zooms))} in the key handler, ${ms(median(frames))} to the next frame (median of 15)`);
  await context.close();
})().catch((error) => { console.error(error); process.exit(1); });
JS
