// The Strong Password template in headless Chromium and Firefox: from pressing Enter to
// the page being shown, for pages of ordinary HTML locked by the built
// program in batch mode (build/sealdex), against the floor of the same HTML held as a
// plain JavaScript string and written into the document on Enter. The
// Argon2id key derivation is measured on its own and taken out, so that the
// ratio is what the rest of the opening (base64, AES-GCM, text) adds; the goal
// for that ratio is 1.10. Also measured in the page: the derivation in
// WebAssembly, and the AES-GCM of all chunks through WebCrypto and through the
// JavaScript fallback that serves plain-HTTP sites.
//
//   node bench/templates/StrongBench.js [--sizes=1,16] [--runs=9,3] [--browsers=Chromium,Firefox]
//
// The main thread's CPU time is read through Chromium's DevTools protocol;
// Firefox has no such reading, so its CPU figures are null and its ratios
// rest on wall time.
//
// A size of 64 or more only checks that such a page opens, and how long it
// takes (--sizes=100).
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { pathToFileURL } = require('node:url');
const puppeteer = require('puppeteer-core');
const { ordinaryHtml } = require('./OrdinaryHtml.js');
const { BROWSERS } = require('../../tests/templates/Support.js');

const SOURCE_DIR = process.env.SEALDEX_SOURCE_DIR || path.resolve(__dirname, '..', '..');
const BUILD_DIR = process.env.SEALDEX_BUILD_DIR || path.join(SOURCE_DIR, 'build');
const SEALDEX = path.join(BUILD_DIR, 'sealdex');
const TEMPLATE_DIR = path.join(BUILD_DIR, 'Templates', 'Strong Password');
const PASSWORD = 'correct horse battery staple';
const GOAL = 1.10;
const MiB = 1024 * 1024;

function option(name, fallback) {
  const arg = process.argv.find((a) => a.startsWith(`--${name}=`));
  return arg ? arg.slice(name.length + 3) : fallback;
}

// Locks `html` as dir/locked.html with the built program in batch mode; the
// backup goes to a folder of its own, so that only the locked page and the
// template's files are in `dir`.
function lockedPage(dir, html) {
  const page = path.join(dir, 'locked.html');
  fs.writeFileSync(page, html);
  const backups = fs.mkdtempSync(path.join(os.tmpdir(), 'sealdex-strong-backup-'));
  try {
    execFileSync(SEALDEX, ['Strong Password', page, path.join(backups, 'locked.html'), PASSWORD],
      { input: '', env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' }, stdio: ['pipe', 'pipe', 'pipe'] });
  } finally {
    fs.rmSync(backups, { recursive: true, force: true });
  }
  return page;
}

function floorPage(dir, html) {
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

// A reader of the main thread's CPU time in seconds, or null where the
// browser offers none.
async function threadTimer(page) {
  if (page.browser().protocol !== 'cdp') return null;
  const cdp = await page.createCDPSession();
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  return async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value;
}

async function newPage(browser) {
  const page = await browser.newPage();
  page.setDefaultTimeout(600000);
  await page.setViewport({ width: 1280, height: 800 });
  return page;
}

// Enter to shown, in ms, as the page's own clock reads it (`wall`), and the
// CPU time of the page's main thread in between (`cpu`), which the load of a
// shared machine disturbs far less.
async function timeOpening(context, file) {
  const page = await newPage(context);
  try {
    const threadTime = await threadTimer(page);
    await page.goto(pathToFileURL(file).href, { waitUntil: 'load' });
    await page.focus('#password');
    await page.keyboard.type(PASSWORD);
    await page.evaluate(() => {
      window.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') window.__enterAt = performance.now();
      }, true);
    });
    const cpuBefore = threadTime && await threadTime();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__shownAt !== undefined, { timeout: 600000, polling: 100 });
    const cpu = threadTime ? (await threadTime() - cpuBefore) * 1000 : null;
    return { wall: await page.evaluate(() => window.__shownAt - window.__enterAt), cpu };
  } finally {
    await page.close();
  }
}

// The parts of an opening, inside the locked page (medians of `count`);
// `withPlain` also times the JavaScript AES-GCM.
async function timeParts(context, file, count, withPlain) {
  const page = await newPage(context);
  try {
    const threadTime = await threadTimer(page);
    await page.goto(pathToFileURL(file).href, { waitUntil: 'load' });
    const runs = [];
    for (let i = 0; i < count; i++) {
      // The derivation's CPU time on the main thread, on its own.
      const before = threadTime && await threadTime();
      await page.evaluate(async (password) => {
        const parsed = window.SealdexStrong.parsePayload(document.getElementById('sealdex-payload').textContent);
        await window.SealdexStrong.derivePasswordKey(parsed, password, window.SealdexStrongCrypto.argon2id);
      }, PASSWORD);
      const deriveCpu = threadTime ? (await threadTime() - before) * 1000 : null;
      runs.push(await page.evaluate(async ([password, withPlain]) => {
        const S = window.SealdexStrong;
        const C = window.SealdexStrongCrypto;
        const t0 = performance.now();
        const parsed = S.parsePayload(document.getElementById('sealdex-payload').textContent);
        const t1 = performance.now();
        const passwordKey = await S.derivePasswordKey(parsed, password, C.argon2id);
        const t2 = performance.now();
        const web = S.webCryptoAes(crypto.subtle);
        const contentKey = await S.unsealContentKey(parsed, passwordKey.slice(), web);
        const t3 = performance.now();
        const bytes = await S.openChunks(parsed, contentKey, web);
        const t4 = performance.now();
        const text = window.SealdexDecoder.pageText(bytes);
        const t5 = performance.now();
        let chunksJavaScript = null;
        if (withPlain) {
          const plain = S.plainAes(C.gcm);
          const plainKey = await S.unsealContentKey(parsed, passwordKey, plain);
          const t6 = performance.now();
          await S.openChunks(parsed, plainKey, plain);
          chunksJavaScript = performance.now() - t6;
        }
        return { parse: t1 - t0, derive: t2 - t1, chunksWebCrypto: t4 - t3, text: t5 - t4,
          chunksJavaScript, bytes: bytes.length, chars: text.length };
      }, [PASSWORD, withPlain]));
      runs[runs.length - 1].deriveCpu = deriveCpu;
    }
    const result = {};
    for (const key of Object.keys(runs[0])) {
      result[key] = runs[0][key] === null ? null : +median(runs.map((r) => r[key])).toFixed(1);
    }
    return result;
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
  const runsPerSize = option('runs', '9,3').split(',').map(Number);
  for (const needed of [SEALDEX, path.join(TEMPLATE_DIR, 'sealdex-strong-crypto.js')]) {
    if (!fs.existsSync(needed)) throw new Error(`${needed} is missing: build sealdex first`);
  }
  const names = option('browsers', BROWSERS.map((b) => b.name).join(',')).split(',');
  const results = [];
  for (const kind of BROWSERS.filter((b) => names.includes(b.name))) {
    console.log(`${kind.name}:`);
    results.push({ browser: kind.name, sizes: await benchBrowser(kind, sizes, runsPerSize) });
  }
  console.log(JSON.stringify(results, null, 2));
}

const fixed = (value) => (value === null ? null : +value.toFixed(1));

async function benchBrowser(kind, sizes, runsPerSize) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'sealdex-strong-bench-'));
  const context = await puppeteer.launch({
    ...kind.options,
    executablePath: kind.executable,
    headless: true,
    userDataDir: path.join(work, 'profile'),
    protocolTimeout: 600000,
  });
  const results = [];
  try {
    for (const [index, mib] of sizes.entries()) {
      const dir = fs.mkdtempSync(path.join(work, `${mib}MiB-`));
      const html = ordinaryHtml(Math.round(mib * MiB));
      const locked = lockedPage(dir, html);
      const floor = mib >= 64 ? null : floorPage(dir, html);
      const big = mib >= 64;
      if (big) {
        // A page this big is only checked to open: once, through the prompt,
        // and its parts once, without the JavaScript AES-GCM.
        const opening = await timeOpening(context, locked);
        const parts = await timeParts(context, locked, 1, false);
        if (parts.bytes !== html.length) throw new Error(`the ${mib} MiB page opened to ${parts.bytes} bytes`);
        const result = { size: `${mib} MiB`, opened: true, lockedFileBytes: fs.statSync(locked).size,
          lockedMs: +opening.wall.toFixed(1), lockedCpuMs: fixed(opening.cpu), parts };
        results.push(result);
        console.log(`${result.size}: opened through the prompt in ${result.lockedMs} ms ` +
          `(main-thread CPU ${result.lockedCpuMs} ms), Argon2id ${parts.derive} ms`);
        fs.rmSync(dir, { recursive: true, force: true });
        continue;
      }
      const runs = runsPerSize[Math.min(index, runsPerSize.length - 1)];
      if (mib <= 4) {
        await timeOpening(context, floor);
        await timeOpening(context, locked);
      }
      const floorRuns = [];
      const lockedRuns = [];
      for (let i = 0; i < runs; i++) {
        if (i % 2 === 0) {
          floorRuns.push(await timeOpening(context, floor));
          lockedRuns.push(await timeOpening(context, locked));
        } else {
          lockedRuns.push(await timeOpening(context, locked));
          floorRuns.push(await timeOpening(context, floor));
        }
      }
      const parts = await timeParts(context, locked, 3, true);
      if (parts.bytes !== html.length || parts.chars !== html.toString('utf8').length) {
        throw new Error(`the ${mib} MiB page opened to ${parts.bytes} bytes, not ${html.length}`);
      }
      const floorMs = median(floorRuns.map((r) => r.wall));
      const lockedMs = median(lockedRuns.map((r) => r.wall));
      const cpuKnown = floorRuns[0].cpu !== null;
      const floorCpu = cpuKnown ? median(floorRuns.map((r) => r.cpu)) : null;
      const lockedCpu = cpuKnown ? median(lockedRuns.map((r) => r.cpu)) : null;
      const result = {
        size: `${mib} MiB`,
        runs,
        lockedFileBytes: fs.statSync(locked).size,
        floorMs: +floorMs.toFixed(1),
        lockedMs: +lockedMs.toFixed(1),
        deriveMs: parts.derive,
        withoutDeriveMs: +(lockedMs - parts.derive).toFixed(1),
        ratioWithoutDerive: +((lockedMs - parts.derive) / floorMs).toFixed(3),
        floorCpuMs: fixed(floorCpu),
        lockedCpuMs: fixed(lockedCpu),
        cpuRatioWithoutDerive: cpuKnown ? +((lockedCpu - parts.deriveCpu) / floorCpu).toFixed(3) : null,
        // What the opener adds beside the derivation, timed inside the page,
        // against the floor: the least noisy of the three ratios.
        partsRatio: +((floorMs + parts.parse + parts.chunksWebCrypto + parts.text) / floorMs).toFixed(3),
        parts,
      };
      results.push(result);
      console.log(`${result.size} (medians of ${runs}): Enter to shown: floor ${result.floorMs} ms, ` +
        `strong ${result.lockedMs} ms, of which Argon2id ${result.deriveMs} ms; without it ` +
        `${result.withoutDeriveMs} ms, ratio ${result.ratioWithoutDerive}; main-thread CPU: floor ` +
        `${result.floorCpuMs} ms, strong ${result.lockedCpuMs} ms, Argon2id ${parts.deriveCpu} ms, ratio without ` +
        `it ${result.cpuRatioWithoutDerive}; floor plus the opener's own parts ${result.partsRatio} ` +
        `(goal <= ${GOAL}). In the page: ` +
        `parse ${parts.parse} ms, AES-GCM WebCrypto ${parts.chunksWebCrypto} ms, JavaScript ` +
        `${parts.chunksJavaScript} ms, text ${parts.text} ms`);
      fs.rmSync(dir, { recursive: true, force: true });
    }
  } finally {
    await context.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
  return results;
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
