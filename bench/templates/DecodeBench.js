// How long a visitor waits, from pressing Enter to the decoded page being
// shown, in headless Chromium, for pages of ordinary HTML locked by the built
// program. The floor is the same HTML held in the page as a plain JavaScript
// string and written into the document on Enter with no decoding at all:
// rendering costs the same in both, so the ratio is what the decoder adds.
//
//   npm run bench:templates [-- --sizes=1,16 --runs=15,3 --template="Plain Password"]
//
// --runs gives the measured openings of each page, per size (the last
// number serves the sizes after it).
//
// Needs the built program (SEALDEX_BUILD_DIR, default build/ in the
// repository) and Debian's chromium.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { pathToFileURL } = require('node:url');
const { chromium } = require('playwright-core');
const { ordinaryHtml } = require('./OrdinaryHtml.js');

const SOURCE_DIR = process.env.SEALDEX_SOURCE_DIR || path.resolve(__dirname, '..', '..');
const BUILD_DIR = process.env.SEALDEX_BUILD_DIR || path.join(SOURCE_DIR, 'build');
const SEALDEX = path.join(BUILD_DIR, 'sealdex');
const CHROMIUM = process.env.SEALDEX_CHROMIUM || '/usr/bin/chromium';
const PASSWORD = 'correct horse battery staple';
const TARGET = 1.25;
const MiB = 1024 * 1024;

function option(name, fallback) {
  const arg = process.argv.find((a) => a.startsWith(`--${name}=`));
  return arg ? arg.slice(name.length + 3) : fallback;
}

// ---- The two pages ----------------------------------------------------------

function lockedPage(dir, html, template) {
  const page = path.join(dir, 'locked.html');
  fs.writeFileSync(page, html);
  execFileSync(SEALDEX, [template, page, path.join(dir, 'locked.bak'), PASSWORD], {
    input: '', stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' },
  });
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

// ---- Measuring --------------------------------------------------------------

// Opens `file`, types the password, presses Enter and returns, in ms, the
// time from the key press to the page being shown as the page's own clock
// reads it (`wall`), and the CPU time that the page's main thread spent in
// between (`cpu`), which the load of a shared machine disturbs far less.
async function timeOpening(context, file) {
  const page = await context.newPage();
  try {
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    const threadTime = async () =>
      (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value;
    await page.goto(pathToFileURL(file).href, { waitUntil: 'load' });
    await page.focus('#password');
    await page.keyboard.type(PASSWORD);
    await page.evaluate(() => {
      window.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') window.__enterAt = performance.now();
      }, true);
    });
    const cpuBefore = await threadTime();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__shownAt !== undefined, null, { timeout: 300000, polling: 100 });
    const cpu = (await threadTime() - cpuBefore) * 1000;
    const wall = await page.evaluate(() => window.__shownAt - window.__enterAt);
    return { wall, cpu };
  } finally {
    await page.close();
  }
}

// The decoder's own share, measured inside the locked page: reading the
// list, decoding it and turning the bytes into text (medians of three).
async function timeDecoding(context, file) {
  const page = await context.newPage();
  try {
    await page.goto(pathToFileURL(file).href, { waitUntil: 'load' });
    const runs = [];
    for (let i = 0; i < 3; i++) {
      runs.push(await page.evaluate((password) => {
        const D = window.SealdexDecoder;
        const t0 = performance.now();
        const payload = D.readPayload(document.getElementById('sealdex-payload'));
        const t1 = performance.now();
        const bytes = D.decodeList(payload.text, payload.next, D.passwordBytes(password));
        const t2 = performance.now();
        const text = D.pageText(bytes);
        const t3 = performance.now();
        return { read: t1 - t0, decode: t2 - t1, text: t3 - t2, bytes: bytes.length, chars: text.length };
      }, PASSWORD));
    }
    const middle = (key) => median(runs.map((run) => run[key]));
    return { read: middle('read'), decode: middle('decode'), text: middle('text'), bytes: runs[0].bytes,
      chars: runs[0].chars };
  } finally {
    await page.close();
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

async function main() {
  const sizes = option('sizes', '1,16').split(',').map(Number);
  const runsPerSize = option('runs', '15,3').split(',').map(Number);
  const template = option('template', 'Plain Password');
  if (!fs.existsSync(SEALDEX)) throw new Error(`${SEALDEX} is missing: build sealdex first`);

  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'sealdex-bench-'));
  const context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  context.setDefaultTimeout(300000);
  const results = [];
  try {
    for (const mib of sizes) {
      const dir = fs.mkdtempSync(path.join(work, `${mib}MiB-`));
      const html = ordinaryHtml(Math.round(mib * MiB));
      const locked = lockedPage(dir, html, template);
      const floor = floorPage(dir, html);

      const runs = runsPerSize[Math.min(results.length, runsPerSize.length - 1)];
      // One opening of each to warm the browser's caches (the big pages need
      // none), then alternate so that drift affects both alike.
      if (mib <= 4) {
        await timeOpening(context, floor);
        await timeOpening(context, locked);
      }
      const floorRuns = [];
      const lockedRuns = [];
      for (let i = 0; i < runs; i++) {
        // Each goes first in every other pair, so that neither gains from
        // the order.
        if (i % 2 === 0) {
          floorRuns.push(await timeOpening(context, floor));
          lockedRuns.push(await timeOpening(context, locked));
        } else {
          lockedRuns.push(await timeOpening(context, locked));
          floorRuns.push(await timeOpening(context, floor));
        }
      }
      const decoding = await timeDecoding(context, locked);
      if (decoding.bytes !== html.length || decoding.chars !== html.toString('utf8').length) {
        throw new Error(`the locked ${mib} MiB page decoded to ${decoding.bytes} bytes, not ${html.length}`);
      }
      const decoderMs = decoding.read + decoding.decode + decoding.text;
      const wall = (list) => median(list.map((r) => r.wall));
      const cpu = (list) => median(list.map((r) => r.cpu));
      const result = {
        size: `${mib} MiB`,
        runs,
        lockedFileBytes: fs.statSync(locked).size,
        floorMs: +wall(floorRuns).toFixed(1),
        lockedMs: +wall(lockedRuns).toFixed(1),
        ratio: +(wall(lockedRuns) / wall(floorRuns)).toFixed(3),
        floorCpuMs: +cpu(floorRuns).toFixed(1),
        lockedCpuMs: +cpu(lockedRuns).toFixed(1),
        cpuRatio: +(cpu(lockedRuns) / cpu(floorRuns)).toFixed(3),
        floorRuns: floorRuns.map((r) => [+r.wall.toFixed(1), +r.cpu.toFixed(1)]),
        lockedRuns: lockedRuns.map((r) => [+r.wall.toFixed(1), +r.cpu.toFixed(1)]),
        decoderMs: { read: +decoding.read.toFixed(1), decode: +decoding.decode.toFixed(1), text: +decoding.text.toFixed(1) },
        decodeMiBps: +((decoding.bytes / MiB) / (decoding.decode / 1000)).toFixed(0),
      };
      results.push(result);
      console.log(`${result.size} (medians of ${runs}): Enter to shown: floor ${result.floorMs} ms, ` +
        `locked ${result.lockedMs} ms, ratio ${result.ratio}; main-thread CPU: floor ${result.floorCpuMs} ms, ` +
        `locked ${result.lockedCpuMs} ms, ratio ${result.cpuRatio}; target <= ${TARGET}. Decoder alone: ` +
        `read ${result.decoderMs.read} ms, decode ${result.decoderMs.decode} ms (${result.decodeMiBps} MiB/s), ` +
        `text ${result.decoderMs.text} ms (${decoderMs.toFixed(0)} ms in all)`);
    }
  } finally {
    await context.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(JSON.stringify({ template, results }, null, 2));
  const missed = results.filter((r) => r.ratio > TARGET || r.cpuRatio > TARGET);
  console.log(missed.length === 0 ? `target met: every ratio <= ${TARGET}`
    : `target missed at ${missed.map((r) => r.size).join(', ')}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
