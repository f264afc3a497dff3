// How long a visitor waits, from pressing Enter to the decoded page being
// shown, in headless Chromium and Firefox, for pages of ordinary HTML locked
// by the built program. The floor is the same HTML held in the page as a
// plain JavaScript string and written into the document on Enter with no
// decoding at all: rendering costs the same in both, so the ratio is what
// the decoder adds.
//
//   npm run bench:templates [-- --browsers=chromium,firefox --sizes=1,16 --runs=15,7
//                              --template="Plain Password" --decoder=FILE --enter=ready|at-once]
//
// --runs gives the measured openings of each page, per size (the last
//   number serves the sizes after it); floor and locked page alternate.
// --enter=ready (the default) presses Enter once the decoder has read the
//   list in the background, as it does while a visitor types; at-once
//   presses it as soon as the password is typed, which leaves the reading
//   in the wait.
// --decoder puts another sealdex-decoder.js beside the locked page, to
//   compare two versions of it.
// --steps-only times the decoder's own steps alone, without the openings.
//
// Reported for each browser and size: the medians of wall time and of the
// page's main-thread CPU time from Enter to the page shown, for the floor
// and the locked page, and their ratios; the decoder's own steps, timed
// inside the locked page (reading the list, the XOR, the text decoding);
// and how long the background reading took after the page had loaded.
// Main-thread CPU is the renderer's thread time in Chromium and the tab
// process's main thread in Firefox (from /proc), which the load of a shared
// machine disturbs far less than wall time.
//
// Needs the built program (SEALDEX_BUILD_DIR, default build/ in the
// repository), Debian's chromium and firefox-esr.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { pathToFileURL } = require('node:url');
const puppeteer = require('puppeteer-core');
const { ordinaryHtml } = require('./OrdinaryHtml.js');

const SOURCE_DIR = process.env.SEALDEX_SOURCE_DIR || path.resolve(__dirname, '..', '..');
const BUILD_DIR = process.env.SEALDEX_BUILD_DIR || path.join(SOURCE_DIR, 'build');
const SEALDEX = path.join(BUILD_DIR, 'sealdex');
const PASSWORD = 'correct horse battery staple';
const TARGET = 1.10;
const MiB = 1024 * 1024;

const BROWSERS = {
  chromium: {
    name: 'Chromium',
    options: {
      browser: 'chrome',
      executablePath: process.env.SEALDEX_CHROMIUM || '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    },
  },
  firefox: {
    name: 'Firefox',
    options: {
      browser: 'firefox',
      executablePath: process.env.SEALDEX_FIREFOX || '/usr/bin/firefox-esr',
    },
  },
};

function option(name, fallback) {
  const arg = process.argv.find((a) => a.startsWith(`--${name}=`));
  return arg ? arg.slice(name.length + 3) : fallback;
}

// ---- The two pages ----------------------------------------------------------

function lockedPage(dir, html, template, decoder) {
  const page = path.join(dir, 'locked.html');
  fs.writeFileSync(page, html);
  execFileSync(SEALDEX, [template, page, path.join(dir, 'locked.bak'), PASSWORD], {
    input: '', stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' },
  });
  if (decoder) fs.copyFileSync(decoder, path.join(dir, 'sealdex-decoder.js'));
  return page;
}

function floorPage(dir, html) {
  // The page's text as a JavaScript string literal that is safe inside a
  // script element.
  const literal = JSON.stringify(html.toString('utf8'))
    .replace(/<\//g, '<\\/').replace(/<!--/g, '<\\!--')
    .replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
  const page = path.join(dir, 'floor.html');
  fs.writeFileSync(page, '<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Floor</title></head><body>\n' +
    '<form id="unlock"><label for="password">Password</label> <input id="password" type="password" autofocus>' +
    ' <button>Open page</button></form>\n<script>\n(function () {\nvar text = ' + literal + ';\n' +
    'document.getElementById("unlock").addEventListener("submit", function (event) {\n' +
    '  event.preventDefault();\n  document.open();\n  document.write(text);\n  document.close();\n});\n' +
    '})();\n</script>\n</body></html>\n');
  return page;
}

// ---- Main-thread CPU time ---------------------------------------------------

// The processes under `root`, from /proc.
function descendants(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch (e) {
      // gone meanwhile
    }
  }
  const found = [];
  const queue = [root];
  while (queue.length > 0) {
    for (const child of children.get(queue.pop()) || []) {
      found.push(child);
      queue.push(child);
    }
  }
  return found;
}

// Firefox: the CPU time, in ms, of the main thread of each of its tab
// processes (the first field of schedstat, in ns).
function firefoxThreadTimes(browser) {
  const times = new Map();
  for (const pid of descendants(browser.process().pid)) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('-isForBrowser')) continue;
      times.set(pid, Number(fs.readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]) / 1e6);
    } catch (e) {
      // gone meanwhile
    }
  }
  return times;
}

// A function that returns the page's main-thread CPU time so far, in ms.
async function threadClock(browser, kind, page) {
  if (kind === 'chromium') {
    const cdp = await page.createCDPSession();
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    return async () => (await cdp.send('Performance.getMetrics')).metrics
      .find((m) => m.name === 'ThreadTime').value * 1000;
  }
  // The tab's process is the one whose main thread worked: the largest
  // difference between two readings.
  return async () => firefoxThreadTimes(browser);
}

function cpuSpent(before, after) {
  if (typeof before === 'number') return after - before;
  let most = 0;
  for (const [pid, time] of after) most = Math.max(most, time - (before.get(pid) || 0));
  return most;
}

// ---- Measuring --------------------------------------------------------------

// Opens `file`, types the password, presses Enter and returns, in ms, the
// time from the key press to the page being shown as the page's own clock
// reads it (`wall`), and the CPU time that the page's main thread spent in
// between (`cpu`). With `waitForReading`, Enter waits until the decoder has
// read the list in the background, which it reports as `reading`.
async function timeOpening(browser, kind, file, waitForReading) {
  const page = await browser.newPage();
  try {
    await page.setViewport({ width: 1280, height: 800 });
    const clock = await threadClock(browser, kind, page);
    await page.goto(pathToFileURL(file).href, { waitUntil: 'load', timeout: 300000 });
    await page.focus('#password');
    await page.keyboard.type(PASSWORD);
    let reading = null;
    if (waitForReading) {
      // (A decoder without background reading has nothing to wait for.)
      await page.waitForFunction(() => !window.SealdexDecoder.preparationState ||
        window.SealdexDecoder.preparationState().finished !== null, { timeout: 300000, polling: 50 });
      reading = await page.evaluate(() => {
        if (!window.SealdexDecoder.preparationState) return null;
        const state = window.SealdexDecoder.preparationState();
        return state.finished - state.started;
      });
    }
    await page.evaluate(() => {
      window.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') window.__enterAt = performance.now();
      }, true);
    });
    const cpuBefore = await clock();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__shownAt !== undefined, { timeout: 300000, polling: 100 });
    const cpu = cpuSpent(cpuBefore, await clock());
    const wall = await page.evaluate(() => window.__shownAt - window.__enterAt);
    return { wall, cpu, reading };
  } finally {
    await page.close();
  }
}

// The decoder's own steps, timed inside the locked page (medians of three):
// reading the payload block, reading the list, the XOR and the text
// decoding. A decoder without a list reader does the list and the XOR in
// one step, reported as `list`. The page's own block may already have been
// read and emptied in the background, so the list goes into a block of its
// own first.
async function timeDecoding(browser, file) {
  const page = await browser.newPage();
  try {
    await page.goto(pathToFileURL(file).href, { waitUntil: 'load', timeout: 300000 });
    const text = fs.readFileSync(file, 'latin1');
    const list = text.slice(text.indexOf('SealdexPage('), text.indexOf('//Page End'));
    await page.evaluate(() => { window.__list = []; });
    for (let at = 0; at < list.length; at += 1 << 22) {
      await page.evaluate((piece) => { window.__list.push(piece); }, list.slice(at, at + (1 << 22)));
    }
    await page.evaluate(() => {
      const block = document.createElement('script');
      block.type = 'text/plain';
      block.id = 'bench-payload';
      block.textContent = window.__list.join('');
      window.__list = null;
      document.body.appendChild(block);
    });
    const runs = [];
    for (let i = 0; i < 3; i++) {
      runs.push(await page.evaluate((password) => {
        const D = window.SealdexDecoder;
        const key = D.passwordBytes(password);
        const t0 = performance.now();
        const payload = D.readPayload(document.getElementById('bench-payload'));
        const t1 = performance.now();
        let bytes;
        let t2;
        if (payload.reader) {
          const values = payload.reader.finish();
          t2 = performance.now();
          bytes = D.decipher(values, payload.reader.count, key);
        } else {
          bytes = D.decodeList(payload.text, payload.next, key);
          t2 = performance.now();
        }
        const t3 = performance.now();
        const text = D.pageText(bytes);
        const t4 = performance.now();
        return { block: t1 - t0, list: t2 - t1, xor: t3 - t2, text: t4 - t3, bytes: bytes.length, chars: text.length };
      }, PASSWORD));
    }
    const middle = (key) => +median(runs.map((run) => run[key])).toFixed(1);
    return { block: middle('block'), list: middle('list'), xor: middle('xor'), text: middle('text'),
      bytes: Math.min(...runs.map((run) => run.bytes)), chars: Math.min(...runs.map((run) => run.chars)) };
  } finally {
    await page.close();
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// A headless browser with a fresh profile under `work`, patient enough for
// the largest pages.
function launchBench(kind, work) {
  return puppeteer.launch({
    ...BROWSERS[kind].options,
    headless: true,
    userDataDir: fs.mkdtempSync(path.join(work, `${kind}-profile-`)),
    protocolTimeout: 600000,
  });
}

async function measureSteps(kind, pages, work) {
  const browser = await launchBench(kind, work);
  const results = [];
  try {
    for (const { mib, locked } of pages) {
      const steps = await timeDecoding(browser, locked);
      results.push({ browser: BROWSERS[kind].name, size: `${mib} MiB`, decoderMs: steps });
      console.log(`${BROWSERS[kind].name}, ${mib} MiB: decoder steps (medians of 3): payload block ${steps.block} ms, ` +
        `list ${steps.list} ms, XOR ${steps.xor} ms, text ${steps.text} ms`);
    }
  } finally {
    await browser.close();
  }
  return results;
}

async function measureBrowser(kind, pages, runsPerSize, waitForReading, work) {
  const browser = await launchBench(kind, work);
  const results = [];
  try {
    for (const [index, { mib, html, locked, floor }] of pages.entries()) {
      const runs = runsPerSize[Math.min(index, runsPerSize.length - 1)];
      // One opening of each to warm the browser's caches, then alternate
      // which goes first, so that neither gains from the order or the drift.
      await timeOpening(browser, kind, floor, false);
      await timeOpening(browser, kind, locked, waitForReading);
      const floorRuns = [];
      const lockedRuns = [];
      for (let i = 0; i < runs; i++) {
        if (i % 2 === 0) {
          floorRuns.push(await timeOpening(browser, kind, floor, false));
          lockedRuns.push(await timeOpening(browser, kind, locked, waitForReading));
        } else {
          lockedRuns.push(await timeOpening(browser, kind, locked, waitForReading));
          floorRuns.push(await timeOpening(browser, kind, floor, false));
        }
      }
      const decoding = await timeDecoding(browser, locked);
      if (decoding.bytes !== html.length || decoding.chars !== html.toString('utf8').length) {
        throw new Error(`the locked ${mib} MiB page decoded to ${decoding.bytes} bytes, not ${html.length}`);
      }
      const wall = (list) => median(list.map((r) => r.wall));
      const cpu = (list) => median(list.map((r) => r.cpu));
      const result = {
        browser: BROWSERS[kind].name,
        size: `${mib} MiB`,
        runs,
        floorMs: +wall(floorRuns).toFixed(1),
        lockedMs: +wall(lockedRuns).toFixed(1),
        ratio: +(wall(lockedRuns) / wall(floorRuns)).toFixed(3),
        floorCpuMs: +cpu(floorRuns).toFixed(1),
        lockedCpuMs: +cpu(lockedRuns).toFixed(1),
        cpuRatio: +(cpu(lockedRuns) / cpu(floorRuns)).toFixed(3),
        backgroundReadingMs: waitForReading && lockedRuns[0].reading !== null
          ? +median(lockedRuns.map((r) => r.reading)).toFixed(1) : null,
        decoderMs: { block: decoding.block, list: decoding.list, xor: decoding.xor, text: decoding.text },
        floorRuns: floorRuns.map((r) => [+r.wall.toFixed(1), +r.cpu.toFixed(1)]),
        lockedRuns: lockedRuns.map((r) => [+r.wall.toFixed(1), +r.cpu.toFixed(1)]),
      };
      results.push(result);
      console.log(`${result.browser}, ${result.size} (medians of ${runs}): Enter to shown: ` +
        `floor ${result.floorMs} ms, locked ${result.lockedMs} ms, ratio ${result.ratio}; ` +
        `main-thread CPU: floor ${result.floorCpuMs} ms, locked ${result.lockedCpuMs} ms, ` +
        `ratio ${result.cpuRatio}; target <= ${TARGET}. Decoder steps: payload block ${decoding.block} ms, ` +
        `list ${decoding.list} ms, XOR ${decoding.xor} ms, text ${decoding.text} ms` +
        (result.backgroundReadingMs !== null ? `; list read in the background in ${result.backgroundReadingMs} ms after load` : ''));
    }
  } finally {
    await browser.close();
  }
  return results;
}

async function main() {
  const kinds = option('browsers', 'chromium,firefox').split(',');
  for (const kind of kinds) if (!BROWSERS[kind]) throw new Error(`unknown browser ${kind}`);
  const sizes = option('sizes', '1,16').split(',').map(Number);
  const runsPerSize = option('runs', '15,7').split(',').map(Number);
  const template = option('template', 'Plain Password');
  const decoder = option('decoder', null);
  const enter = option('enter', 'ready');
  if (enter !== 'ready' && enter !== 'at-once') throw new Error('--enter is ready or at-once');
  if (!fs.existsSync(SEALDEX)) throw new Error(`${SEALDEX} is missing: build sealdex first`);

  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'sealdex-bench-'));
  const results = [];
  try {
    const pages = sizes.map((mib) => {
      const dir = fs.mkdtempSync(path.join(work, `${mib}MiB-`));
      const html = ordinaryHtml(Math.round(mib * MiB));
      return { mib, html, locked: lockedPage(dir, html, template, decoder), floor: floorPage(dir, html) };
    });
    for (const kind of kinds) {
      results.push(...(process.argv.includes('--steps-only') ? await measureSteps(kind, pages, work)
        : await measureBrowser(kind, pages, runsPerSize, enter === 'ready', work)));
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(JSON.stringify({ template, decoder, enter, results }, null, 2));
  if (process.argv.includes('--steps-only')) return;
  const missed = results.filter((r) => r.ratio > TARGET || r.cpuRatio > TARGET);
  console.log(missed.length === 0 ? `target met: every ratio <= ${TARGET}`
    : `target missed: ${missed.map((r) => `${r.browser} ${r.size}`).join(', ')}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
