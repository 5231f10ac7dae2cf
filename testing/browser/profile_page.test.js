// Opens rendered profile pages in headless chromium and checks what a person
// sees and does there: the flame graph, overview and timeline as drawn, the
// details panel, tooltips, focus, zoom, history and the filters.
//
// Run by ctest with TESSEL (the program), CAPNP, PROFILE_SCHEMA, CHROMIUM
// and BROWSER_WORK (a scratch directory) in the environment. Every wait has
// a time limit, and a watchdog ends the run should anything still hang.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const watchdog = setTimeout(() => {
  console.error('browser tests: still running after 240 s, giving up');
  process.exit(1);
}, 240_000);
watchdog.unref();

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`browser tests: ${name} is not set`);
  return value;
};
const FIXTURES = path.join(__dirname, 'fixtures');
const VIEWPORT = { width: 1280, height: 800 };

let work;
let profileDir;
let context;
const pages = {};
const outsideRequests = [];

// Encodes a fixture profile and renders its page with the program.
function render(name) {
  const profile = path.join(work, `${name}.bin`);
  const html = path.join(work, `${name}.html`);
  const text = fs.readFileSync(path.join(FIXTURES, `${name}.txt`));
  const encoded = execFileSync(env('CAPNP'), ['encode', env('PROFILE_SCHEMA'), 'Profile'], { input: text, timeout: 30_000 });
  fs.writeFileSync(profile, encoded);
  execFileSync(env('TESSEL'), ['profile-render', profile, '--output', html], {
    timeout: 30_000, env: { ...process.env, DAD_LOG: 'off' }, stdio: ['ignore', 'pipe', 'inherit'],
  });
  return html;
}

before(async () => {
  // The last run's pages and screenshot stay for a look afterwards.
  work = env('BROWSER_WORK');
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  for (const name of ['typical', 'empty', 'script', 'mixed']) pages[name] = render(name);
  profileDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-chromium-'));
  context = await chromium.launchPersistentContext(profileDir, {
    executablePath: env('CHROMIUM'),
    headless: true,
    timeout: 60_000,
    viewport: VIEWPORT,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  context.setDefaultTimeout(10_000);
  context.setDefaultNavigationTimeout(20_000);
  // The page must need nothing from outside itself.
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith('file:')) return route.continue();
    outsideRequests.push(url);
    return route.abort();
  });
});

after(async () => {
  if (context) await context.close();
  if (profileDir) fs.rmSync(profileDir, { recursive: true, force: true });
});

// Opens a rendered page with the canvas texts recorded as they are drawn.
async function open(name) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => { if (message.type() === 'error') problems.push(`console: ${message.text()}`); });
  await page.addInitScript(() => {
    window.drawnTexts = [];
    const fillText = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (text, x, y, ...rest) {
      window.drawnTexts.push({ canvas: this.canvas.id, text: String(text), x, y });
      return fillText.call(this, text, x, y, ...rest);
    };
  });
  await page.goto('file://' + pages[name]);
  await page.waitForFunction(() => typeof drawCount !== 'undefined' && drawCount > 0);
  page.problems = problems;
  return page;
}

async function closeClean(page) {
  assert.deepEqual(page.problems, []);
  await page.close();
}

// The texts of the flame graph's last drawing: from the last total line on.
async function flameTexts(page) {
  return page.evaluate(() => {
    const flame = window.drawnTexts.filter((t) => t.canvas === 'flame');
    let from = flame.length - 1;
    while (from > 0 && !(flame[from].x === 4 && flame[from].y === 13)) from--;
    return flame.slice(from).map((t) => t.text);
  });
}

async function boxes(page) {
  return page.evaluate(() => flameBoxes.map((b) => ({
    name: b.node.name, label: b.label, left: b.left, right: b.right, top: b.top,
    depth: (b.top - FLAME_TOP) / FLAME_ROW, value: b.node.value,
  })));
}
const namesAt = (all, depth) => all.filter((b) => b.depth === depth).map((b) => b.name);

async function pixel(page, id, x, y) {
  return page.evaluate(([id, x, y]) => {
    const d = document.getElementById(id).getContext('2d').getImageData(x, y, 1, 1).data;
    return '#' + [d[0], d[1], d[2]].map((v) => v.toString(16).padStart(2, '0')).join('');
  }, [id, x, y]);
}

async function rect(page, id) {
  return page.evaluate((id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  }, id);
}

// The pixel column of the timeline for `offset` in the current view.
async function timelineColumn(page, offset) {
  const { start, end } = await page.evaluate(() => state.view);
  const { width } = await rect(page, 'timeline');
  return Math.floor((offset - start) * width / (end - start));
}

async function details(page) {
  return page.evaluate(() => [...document.querySelectorAll('#details .item')]
    .map((item) => [item.querySelector('.label').textContent, item.querySelector('.value').textContent]));
}

async function tooltipLines(page) {
  return page.evaluate(() => {
    const tip = document.getElementById('tooltip');
    return tip.style.display === 'none' ? null : tip.textContent.split('\n');
  });
}

async function clickFlameBox(page, name, button = 'left') {
  const box = (await boxes(page)).find((b) => b.name === name);
  assert.ok(box, `flame box ${name}`);
  const flame = await rect(page, 'flame');
  await page.mouse.click(flame.left + (box.left + box.right) / 2, flame.top + box.top + 10, { button });
}

const view = (page) => page.evaluate(() => [state.view.start, state.view.end]);
const history = (page) => page.evaluate(() => state.history.map((w) => [w.start, w.end]));

test('the typical page shows its header, statistics, controls and details', async () => {
  const page = await open('typical');
  assert.equal(await page.title(), 'DAD Profile');
  assert.equal(await page.textContent('h1'), 'DAD Profile');
  assert.equal(await page.textContent('#stats'), '4 tiles, 9 samples, 0 / 600 range, 1.33 GHz');
  assert.deepEqual(await page.$$eval('header label', (l) => l.map((x) => x.firstChild.textContent.trim())), ['Search', 'Kind']);
  assert.equal(await page.getAttribute('#search', 'placeholder'), 'operation');
  assert.equal(await page.getAttribute('#search', 'type'), 'search');
  assert.deepEqual(await page.$$eval('#kind option', (o) => o.map((x) => x.textContent)),
                   ['all', 'compute', 'exchange', 'synchronization', 'idle']);
  assert.deepEqual(await page.$$eval('header button', (b) => b.map((x) => [x.textContent, x.title])), [
    ['-', 'Zoom out (-)'], ['+', 'Zoom in (+ or =)'],
    ['reset', 'Reset zoom and selection (0 or Esc); undo zoom (right click)'],
  ]);
  assert.deepEqual(await page.$$eval('section h2', (h) => h.map((x) => x.textContent)), ['Flamegraph', 'Tilewise Timeline']);
  assert.deepEqual(await details(page), [
    ['Selected samples', '9'], ['Selected total', '1 410'], ['Operations', '6'],
    ['Longest range', '100 / 500'], ['Longest owner', 'tile 7 matmul'],
  ]);
  const sizes = await page.evaluate(() => ['flame', 'overview', 'timeline'].map((id) => {
    const c = document.getElementById(id);
    return [c.width, c.height];
  }));
  assert.ok(sizes[0][0] >= 960 && sizes[1][0] >= 1024 && sizes[2][0] >= 1024, JSON.stringify(sizes));
  assert.equal(sizes[1][1], 96);
  assert.equal(sizes[2][1], 4, 'one pixel row per tile');
  await page.screenshot({ path: path.join(work, 'typical.png'), fullPage: true });
  await closeClean(page);
  assert.deepEqual(outsideRequests, []);
});

test('the flame graph stacks kind, kernel, phase and operation by value', async () => {
  const page = await open('typical');
  const all = await boxes(page);
  assert.deepEqual(namesAt(all, 0), ['profile']);
  // The compute gelu marked active: false is counted as idle.
  assert.deepEqual(namesAt(all, 1), ['compute', 'exchange', 'idle', 'synchronization']);
  assert.deepEqual(all.filter((b) => b.depth === 1).map((b) => b.value), [900, 250, 230, 30]);
  assert.deepEqual(namesAt(all, 2), ['mm_f32', 'softmax_k', 'phase 0 epoch 0', 'phase 2 epoch 0', 'gelu_k', 'phase 2 epoch 0']);
  assert.deepEqual(namesAt(all, 3), ['phase 1 epoch 0', 'phase 1 epoch 0', 'load.x', 'wait', 'phase 3 epoch 0', 'barrier']);
  const root = all[0];
  const compute = all.find((b) => b.name === 'compute');
  assert.ok(Math.abs((compute.right - compute.left + 1) - root.right * 900 / 1410) <= 2, JSON.stringify(compute));
  // Labels only on boxes wider than 54 pixels, long names cut with "...".
  assert.equal(all.find((b) => b.name === 'synchronization').label, '');
  assert.equal(all.find((b) => b.name === 'phase 3 epoch 0').label, 'phase 3 ...');
  const texts = await flameTexts(page);
  assert.equal(texts[0], '1 410 total shown');
  assert.ok(texts.includes('compute') && texts.includes('mm_f32') && !texts.includes('synchronization'));
  const colour = (name) => {
    const b = all.find((x) => x.name === name);
    return pixel(page, 'flame', b.right - 3, b.top + 10);
  };
  assert.equal(await colour('profile'), '#73808f');
  assert.equal(await colour('compute'), '#b00020');
  assert.equal(await colour('exchange'), '#006b3f');
  assert.equal(await colour('synchronization'), '#8a6500');
  assert.equal(await colour('gelu_k'), '#ffffff');
  await closeClean(page);
});

test('the timeline draws one row per tile in tile order and the overview stacks activity', async () => {
  const page = await open('typical');
  // Rows: tiles 2, 3, 5, 7.
  const at = async (offset, row) => pixel(page, 'timeline', await timelineColumn(page, offset) + 1, row);
  assert.equal(await at(75, 0), '#006b3f');
  assert.equal(await at(300, 0), '#b00020');
  assert.equal(await at(100, 1), '#b00020');
  assert.equal(await at(205, 1), '#8a6500');
  assert.equal(await at(100, 2), '#ffffff');
  assert.equal(await at(300, 3), '#b00020');
  assert.equal(await at(510, 3), '#8a6500');
  assert.equal(await pixel(page, 'timeline', 0, 2), '#777777', 'grid line at the left edge');
  // At offset 300 two of four tiles compute: 47 of the 94 pixels.
  const { width } = await rect(page, 'overview');
  const column = Math.floor(300 * width / 600) + 1;
  assert.equal(await pixel(page, 'overview', column, 96 - 40), '#b00020');
  assert.equal(await pixel(page, 'overview', column, 96 - 52), '#ffffff');
  // At offset 50 tiles 2 and 7 exchange and tile 3 computes: 24 pixels of
  // compute at the bottom, 47 of exchange above them.
  const early = Math.floor(50 * width / 600) + 1;
  assert.equal(await pixel(page, 'overview', early, 96 - 10), '#b00020');
  assert.equal(await pixel(page, 'overview', early, 96 - 40), '#006b3f');
  assert.equal(await pixel(page, 'overview', early, 96 - 80), '#ffffff');
  await closeClean(page);
});

test('a compute step marked active: false counts as idle everywhere', async () => {
  const page = await open('typical');
  await page.selectOption('#kind', 'idle');
  assert.deepEqual((await details(page)).slice(0, 3), [['Selected samples', '2'], ['Selected total', '230'], ['Operations', '2']]);
  assert.deepEqual(namesAt(await boxes(page), 1), ['idle']);
  const column = await timelineColumn(page, 560);
  assert.equal(await pixel(page, 'timeline', column, 3), '#ffffff', 'gelu drawn as idle');
  assert.equal(await pixel(page, 'timeline', await timelineColumn(page, 300) + 1, 3), '#9b9b9b', 'matmul greyed');
  // In the overview, whatever the filter: at 560 only idle work, nothing of compute.
  const { width } = await rect(page, 'overview');
  assert.equal(await pixel(page, 'overview', Math.floor(560 * width / 600), 96 - 5), '#ffffff');
  await page.selectOption('#kind', 'compute');
  assert.deepEqual((await details(page)).slice(0, 2), [['Selected samples', '3'], ['Selected total', '900']]);
  await closeClean(page);
});

test('tooltips describe the sample and the flame node under the pointer', async () => {
  const page = await open('typical');
  const timeline = await rect(page, 'timeline');
  const x = timeline.left + await timelineColumn(page, 300) + 0.5;
  await page.mouse.move(x, timeline.top + 3.25);
  assert.deepEqual(await tooltipLines(page), ['tile 7', 'mm_f32', 'compute phase 1 epoch 0', 'range 100 / 500', 'layer: 1, core: 0']);
  const [left, top] = await page.evaluate(() => [parseFloat(tooltip.style.left), parseFloat(tooltip.style.top)]);
  assert.ok(Math.abs(left - (x + 12)) <= 1 && Math.abs(top - (timeline.top + 3.25 + 12)) <= 1, `${left} ${top}`);
  // No kernel: the operation stands in its place; no metadata: an empty line.
  await page.mouse.move(timeline.left + await timelineColumn(page, 75) + 0.5, timeline.top + 0.25);
  assert.deepEqual(await tooltipLines(page), ['tile 2', 'load.x', 'exchange phase 0 epoch 0', 'range 0 / 150', '']);
  // The idle-marked compute step, its entry with empty name and value left out.
  await page.mouse.move(timeline.left + await timelineColumn(page, 560) + 0.5, timeline.top + 3.25);
  assert.deepEqual(await tooltipLines(page), ['tile 7', 'gelu_k', 'idle phase 3 epoch 0', 'range 520 / 600', 'active: false']);
  // The empty tile's row has nothing to tell.
  await page.mouse.move(timeline.left + 100.5, timeline.top + 2.25);
  assert.equal(await tooltipLines(page), null);

  const flame = await rect(page, 'flame');
  const compute = (await boxes(page)).find((b) => b.name === 'compute');
  await page.mouse.move(flame.left + compute.left + 20, flame.top + compute.top + 10);
  assert.deepEqual(await tooltipLines(page), ['compute', '900 total', '63.83% shown', 'compute']);
  // Kept 380 pixels clear of the window's right edge.
  const sync = (await boxes(page)).find((b) => b.name === 'synchronization');
  await page.mouse.move(flame.left + sync.left + 5, flame.top + sync.top + 10);
  assert.equal(await page.evaluate(() => parseFloat(tooltip.style.left)), VIEWPORT.width - 380);
  await closeClean(page);
});

test('clicking a flame node focuses it and a right click goes to its parent', async () => {
  const page = await open('typical');
  await clickFlameBox(page, 'matmul');
  let all = await boxes(page);
  // With an operation in focus, the metadata entries become levels.
  assert.deepEqual(namesAt(all, 0), ['matmul']);
  assert.deepEqual(namesAt(all, 1), ['layer: 1']);
  assert.deepEqual(namesAt(all, 2), ['core: 0', 'core: 1']);
  assert.deepEqual((await details(page)).slice(0, 2), [['Selected samples', '2'], ['Selected total', '700']]);
  assert.equal(await pixel(page, 'timeline', await timelineColumn(page, 200), 1), '#9b9b9b', 'softmax greyed');

  await clickFlameBox(page, 'core: 1');
  assert.deepEqual(namesAt(await boxes(page), 0), ['core: 1']);
  assert.deepEqual((await details(page))[0], ['Selected samples', '1']);

  const flame = await rect(page, 'flame');
  const parents = [];
  for (let i = 0; i < 5; i++) {
    await page.mouse.click(flame.left + 5, flame.top + 5, { button: 'right' });
    parents.push(namesAt(await boxes(page), 0)[0]);
  }
  assert.deepEqual(parents, ['matmul', 'phase 1 epoch 0', 'mm_f32', 'profile', 'profile']);
  assert.equal(await page.evaluate(() => state.focus), null);
  // The root takes no focus.
  await clickFlameBox(page, 'profile');
  assert.equal(await page.evaluate(() => state.focus), null);
  await closeClean(page);
});

test('keys and buttons zoom, reset records the window, right click goes back', async () => {
  const page = await open('typical');
  await page.keyboard.press('+');
  assert.deepEqual(await view(page), [78, 522]);
  await page.keyboard.press('=');
  assert.deepEqual(await view(page), [136, 465]);
  await page.click('#zoom-out');
  assert.deepEqual(await view(page), [79, 523]);
  await page.keyboard.press('-');
  await page.keyboard.press('-');
  assert.deepEqual(await view(page), [0, 600]);
  await page.keyboard.press('-');
  assert.deepEqual(await history(page), [[0, 600], [78, 522], [136, 465], [79, 523], [1, 600]]);
  await page.click('#zoom-in');
  await page.keyboard.press('0');
  assert.deepEqual(await view(page), [0, 600]);
  assert.deepEqual((await history(page)).slice(-2), [[0, 600], [78, 522]]);
  const timeline = await rect(page, 'timeline');
  await page.mouse.click(timeline.left + 50, timeline.top + 1, { button: 'right' });
  assert.deepEqual(await view(page), [78, 522]);
  await page.mouse.click(timeline.left + 50, timeline.top + 1, { button: 'right' });
  assert.deepEqual(await view(page), [0, 600]);
  // Escape resets; keys typed into the search field do not zoom.
  await page.keyboard.press('+');
  await page.keyboard.press('Escape');
  assert.deepEqual(await view(page), [0, 600]);
  await page.focus('#search');
  await page.keyboard.press('+');
  assert.deepEqual(await view(page), [0, 600]);
  assert.equal(await page.inputValue('#search'), '+');
  // Clicking the plot takes the input focus away from the field.
  await page.mouse.click(timeline.left + 50, timeline.top + 1);
  await page.keyboard.press('+');
  assert.notDeepEqual(await view(page), [0, 600]);
  await page.click('#reset');
  assert.equal(await page.inputValue('#search'), '');
  await closeClean(page);
});

test('shift and wheel zoom around the pointer, a drag zooms to its range', async () => {
  const page = await open('typical');
  const timeline = await rect(page, 'timeline');
  await page.mouse.move(timeline.left + timeline.width / 4, timeline.top + 1);
  await page.keyboard.down('Shift');
  await page.mouse.wheel(0, -100);
  await page.waitForFunction(() => state.view.end - state.view.start < 600);
  assert.deepEqual(await view(page), [25, 525]);
  await page.mouse.wheel(0, 100);
  await page.waitForFunction(() => state.view.end - state.view.start === 600);
  await page.keyboard.up('Shift');
  assert.deepEqual(await view(page), [0, 600]);
  // Without shift the wheel leaves the view alone.
  await page.mouse.wheel(0, -100);
  assert.deepEqual(await view(page), [0, 600]);

  const from = timeline.left + Math.round(timeline.width * 0.1), to = timeline.left + Math.round(timeline.width * 0.5);
  await page.mouse.move(from, timeline.top + 1);
  await page.mouse.down();
  await page.mouse.move(to, timeline.top + 1, { steps: 5 });
  await page.mouse.up();
  const expected = [Math.floor((from - timeline.left) / timeline.width * 600), Math.ceil((to - timeline.left) / timeline.width * 600)];
  assert.deepEqual(await view(page), expected);
  assert.equal(await page.evaluate(() => state.selected), null, 'the release is not a click');

  // The overview spans the whole profile whatever the view.
  const overview = await rect(page, 'overview');
  await page.mouse.move(overview.left + overview.width * 0.75, overview.top + 50);
  await page.mouse.down();
  await page.mouse.move(overview.left + overview.width * 0.75 - 40, overview.top + 50, { steps: 4 });
  await page.mouse.up();
  const [start, end] = await view(page);
  assert.ok(Math.abs(end - 450) <= 1 && Math.abs(start - (450 - 40 * 600 / overview.width)) <= 1, `${start} ${end}`);
  // A drag of six pixels or less is a click.
  await page.mouse.move(overview.left + 300, overview.top + 50);
  await page.mouse.down();
  await page.mouse.move(overview.left + 305, overview.top + 50);
  await page.mouse.up();
  assert.deepEqual(await view(page), [start, end]);
  assert.equal(await page.evaluate(() => state.selected), Math.round(305 * 600 / overview.width));
  await closeClean(page);
});

test('a click selects a time, the details list what is active then, a link focuses', async () => {
  const page = await open('typical');
  const timeline = await rect(page, 'timeline');
  const x = Math.round(timeline.width / 2);
  await page.mouse.click(timeline.left + x, timeline.top + 2);
  const time = Math.round(x / timeline.width * 600);
  assert.equal(await page.evaluate(() => state.selected), time);
  assert.deepEqual(await details(page), [
    ['Offset', String(time)], ['Active tiles', '2'], ['Active kinds', 'compute 2'],
    ['Top active ops', 'matmul (2)'], ['Top kernels', 'mm_f32 (2)'], ['Top metadata', 'layer: 1 (2), core: 0 (1), core: 1 (1)'],
    ['Selected samples', '9'], ['Selected total', '1 410'], ['Operations', '6'],
    ['Longest range', '100 / 500'], ['Longest owner', 'tile 7 matmul'],
  ]);
  assert.equal(await pixel(page, 'timeline', Math.round(time * timeline.width / 600), 0), '#0057ff');
  // Zooming anchors on the selected time.
  await page.keyboard.press('+');
  const [start, end] = await view(page);
  assert.equal(end - start, 444);
  assert.ok(Math.abs((time - start) / 444 - time / 600) < 0.01);
  await page.keyboard.press('0');
  assert.equal(await page.evaluate(() => state.selected), null);

  // Within the tolerance of the selected time a click clears it.
  await page.mouse.click(timeline.left + x, timeline.top + 2);
  await page.mouse.click(timeline.left + x + 1, timeline.top + 2);
  assert.equal(await page.evaluate(() => state.selected), null);
  assert.equal((await details(page))[0][0], 'Selected samples');

  await page.mouse.click(timeline.left + x, timeline.top + 2);
  await page.locator('#details a', { hasText: 'mm_f32 (2)' }).click();
  assert.deepEqual(await page.evaluate(() => state.focus), { kernel: 'mm_f32' });
  assert.deepEqual(namesAt(await boxes(page), 0), ['mm_f32']);
  assert.deepEqual(namesAt(await boxes(page), 1), ['phase 1 epoch 0']);
  await page.locator('#details a', { hasText: 'matmul (2)' }).click();
  assert.deepEqual(await page.evaluate(() => state.focus), { operation: 'matmul' });
  assert.deepEqual(namesAt(await boxes(page), 1), ['layer: 1']);
  await closeClean(page);
});

test('below a kernel or operation focus, levels of different kinds or kernels stay apart', async () => {
  const page = await open('mixed');
  const timeline = await rect(page, 'timeline');
  await page.mouse.click(timeline.left + 5, timeline.top + 1);
  await page.locator('#details a', { hasText: 'k1 (2)' }).click();
  let all = await boxes(page);
  assert.deepEqual(all.filter((b) => b.depth === 1).map((b) => [b.name, b.value]), [['phase 0 epoch 0', 100], ['phase 0 epoch 0', 50]]);
  const idle = all.filter((b) => b.depth === 1)[1];
  const flame = await rect(page, 'flame');
  assert.equal(await pixel(page, 'flame', idle.right - 3, idle.top + 10), '#ffffff');
  await page.mouse.click(flame.left + (idle.left + idle.right) / 2, flame.top + idle.top + 10);
  assert.deepEqual(await page.evaluate(() => state.focus), { kind: 'idle', kernel: 'k1', phase: 0, epoch: 0 });
  assert.deepEqual((await details(page)).slice(-5, -3), [['Selected samples', '1'], ['Selected total', '50']]);

  await page.locator('#details a', { hasText: 'conv (3)' }).click();
  all = await boxes(page);
  assert.deepEqual(all.filter((b) => b.depth === 1).map((b) => [b.name, b.value]),
                   [['core: 0', 100], ['active: false', 50], ['core: 0', 30]]);
  const small = all.filter((b) => b.depth === 1)[2];
  await page.mouse.click(flame.left + (small.left + small.right) / 2, flame.top + small.top + 10);
  assert.deepEqual((await details(page)).slice(-5, -3), [['Selected samples', '1'], ['Selected total', '30']]);
  await closeClean(page);
});

test('search and the kind filter clear the focus and filter the samples', async () => {
  const page = await open('typical');
  await clickFlameBox(page, 'load.x');
  assert.notEqual(await page.evaluate(() => state.focus), null);
  await page.fill('#search', '  SOFT ');
  assert.equal(await page.evaluate(() => state.focus), null);
  assert.deepEqual((await details(page)).slice(0, 2), [['Selected samples', '1'], ['Selected total', '200']]);
  await page.fill('#search', 'nothing like it');
  assert.deepEqual(await flameTexts(page), ['No samples match']);
  assert.deepEqual((await details(page)).slice(3), [['Longest range', 'none'], ['Longest owner', 'none']]);
  await page.fill('#search', '');
  await clickFlameBox(page, 'load.x');
  await page.selectOption('#kind', 'synchronization');
  assert.equal(await page.evaluate(() => state.focus), null);
  assert.deepEqual((await details(page)).slice(0, 3), [['Selected samples', '2'], ['Selected total', '30'], ['Operations', '1']]);
  await closeClean(page);
});

test('an empty profile shows "No samples match" and still responds', async () => {
  const page = await open('empty');
  assert.equal(await page.textContent('#stats'), '0 tiles, 0 samples, 0 / 1 range, clock unknown');
  assert.deepEqual(await flameTexts(page), ['No samples match']);
  assert.deepEqual(await boxes(page), []);
  assert.deepEqual(await details(page), [
    ['Selected samples', '0'], ['Selected total', '0'], ['Operations', '0'], ['Longest range', 'none'], ['Longest owner', 'none'],
  ]);
  assert.equal(await page.evaluate(() => profileEnd), 1);
  await page.keyboard.press('+');
  await page.keyboard.press('-');
  const timeline = await rect(page, 'timeline');
  await page.mouse.click(timeline.left + 10, timeline.top);
  assert.equal((await details(page))[2][1], 'none', 'Active kinds');
  await closeClean(page);
});

test('a script-closing operation name stays text and cannot end the script', async () => {
  const page = await open('script');
  assert.equal(await page.evaluate(() => window.injected), undefined);
  assert.equal(await page.evaluate(() => steps[0].operation), '</script><script>window.injected = 1;</script>');
  assert.equal(await page.evaluate(() => document.scripts.length), 1);
  assert.equal(await page.textContent('#stats'), '1 tiles, 1 samples, 0 / 40 range, 2.0 MHz');
  assert.deepEqual((await details(page))[4], ['Longest owner', 'tile 1 </script><script>window.injected = 1;</script>']);
  const timeline = await rect(page, 'timeline');
  await page.mouse.click(timeline.left + 100, timeline.top);
  assert.deepEqual((await details(page)).slice(3, 6), [
    ['Top active ops', '</script><script>window.injected = 1;</script> (1)'],
    ['Top kernels', 'k<b>&amp;\'" (1)'], ['Top metadata', '<!--: -->&lt; (1)'],
  ]);
  assert.equal(await page.$$eval('#details b, #details script', (e) => e.length), 0);
  await page.mouse.move(timeline.left + 100, timeline.top + 0.25);
  assert.deepEqual(await tooltipLines(page), ['tile 1', 'k<b>&amp;\'"', 'compute phase 0 epoch 0', 'range 0 / 40', '<!--: -->&lt;']);
  assert.match(await page.innerHTML('#tooltip'), /k&lt;b&gt;&amp;amp;'"/);
  await page.click('#details a[data-field="kernel"]');
  assert.deepEqual(await page.evaluate(() => state.focus), { kernel: 'k<b>&amp;\'"' });
  await closeClean(page);
});

test('numbers are grouped by threes, the clock in GHz, MHz or Hz', async () => {
  const page = await open('empty');
  const formats = await page.evaluate(() => [
    formatCount(1000000), formatCount(999), formatCount(1234.6), formatCount(4294967295), formatRange(0, 12345),
    formatClock(1330000000), formatClock(1e9), formatClock(2000000), formatClock(999999), formatClock(0),
  ]);
  assert.deepEqual(formats, ['1 000 000', '999', '1 235', '4 294 967 295', '0 / 12 345',
                             '1.33 GHz', '1.00 GHz', '2.0 MHz', '999999 Hz', 'clock unknown']);
  await closeClean(page);
});

test('a narrow window stacks the header and shows the details in two columns', async () => {
  const page = await open('typical');
  const before = await page.evaluate(() => drawCount);
  await page.setViewportSize({ width: 700, height: 800 });
  await page.waitForFunction((count) => drawCount > count, before);
  const layout = await page.evaluate(() => [getComputedStyle(document.querySelector('header')).flexDirection,
    getComputedStyle(document.getElementById('details')).gridTemplateColumns.split(' ').length,
    document.getElementById('flame').width, document.getElementById('timeline').width]);
  assert.deepEqual(layout, ['column', 2, 960, 1024]);
  await closeClean(page);
});
