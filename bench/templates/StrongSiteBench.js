// A Strong Password site in headless Chromium and Firefox over
// http://127.0.0.1: the time from Enter to the first page shown (the key
// derivation included), and from a remembered second page's address to the
// page shown (no typing, no derivation). Also the visitor's derivation alone
// with the defaults, in a fresh tab (the WebAssembly set-up included), for the
// ratio of the attacker's cost per guess (bench_lock's
// BM_StrongKeyDerivation, CPU time on one core) over the visitor's time.
//
//   node bench/templates/StrongSiteBench.js [--runs=5] [--browsers=Chromium,Firefox] [--attacker-ms=N]
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const puppeteer = require('puppeteer-core');
const { ordinaryHtml } = require('./OrdinaryHtml.js');
const { BROWSERS, serveFolder } = require('../../tests/templates/Support.js');

const SOURCE_DIR = process.env.SEALDEX_SOURCE_DIR || path.resolve(__dirname, '..', '..');
const BUILD_DIR = process.env.SEALDEX_BUILD_DIR || path.join(SOURCE_DIR, 'build');
const SEALDEX = path.join(BUILD_DIR, 'sealdex');
const PASSWORD = 'correct horse battery staple';

function option(name, fallback) {
  const arg = process.argv.find((a) => a.startsWith(`--${name}=`));
  return arg ? arg.slice(name.length + 3) : fallback;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function makeSite() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'sealdex-sitebench-'));
  const site = path.join(root, 'site');
  fs.mkdirSync(site);
  const html = ordinaryHtml(64 * 1024).toString('utf8');
  for (const name of ['first', 'second']) {
    fs.writeFileSync(path.join(site, `${name}.html`), html.replace(/<title>[^<]*<\/title>/, `<title>${name}</title>`));
  }
  execFileSync(SEALDEX, ['--site', 'Strong Password', site, path.join(root, 'backups'), PASSWORD],
    { input: '', env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' }, stdio: ['pipe', 'pipe', 'pipe'] });
  return { root, site };
}

const shown = (tab, title) => tab.waitForFunction((t) => document.title === t &&
  !document.getElementById('sealdex-payload'), { polling: 'mutation', timeout: 120000 }, title);

async function oneRun(kind, base) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sealdex-sitebench-profile-'));
  const browser = await puppeteer.launch({ ...kind.options, executablePath: kind.executable, headless: true,
    userDataDir: profile, protocolTimeout: 600000 });
  try {
    const tab = await browser.newPage();
    await tab.goto(base + 'first.html');
    await tab.waitForFunction(() => document.getElementById('unlock').getAttribute('data-remembered') === 'no');
    // The derivation alone, in a fresh tab, with the page's own parameters.
    const probe = await browser.newPage();
    await probe.goto(base + 'first.html');
    const derivation = await probe.evaluate(async () => {
      const parsed = SealdexStrong.parsePayload(document.getElementById('sealdex-payload').textContent);
      const t = performance.now();
      await SealdexStrong.derivePasswordKey(parsed, 'x', SealdexStrongCrypto.argon2id);
      return { ms: performance.now() - t, memoryKiB: parsed.params.memoryKiB, passes: parsed.params.passes };
    });
    await probe.close();
    // A moment for the warm-up that runs while a visitor types.
    await new Promise((r) => setTimeout(r, 1500));
    await tab.keyboard.type(PASSWORD);
    await tab.keyboard.press('Tab');
    await tab.keyboard.press(' ');
    const start = Date.now();
    await tab.keyboard.press('Enter');
    await shown(tab, 'first');
    const first = Date.now() - start;
    const second = await browser.newPage();
    const start2 = Date.now();
    await second.goto(base + 'second.html', { waitUntil: 'domcontentloaded' });
    await shown(second, 'second');
    const remembered = Date.now() - start2;
    return { first, remembered, derivation };
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

async function main() {
  const runs = Number(option('runs', '5'));
  const wanted = option('browsers', 'Chromium,Firefox').split(',');
  const attacker = option('attacker-ms', '');
  const { root, site } = makeSite();
  const server = await serveFolder(site);
  const base = server.url;
  try {
    for (const kind of BROWSERS.filter((b) => wanted.includes(b.name))) {
      const results = [];
      for (let r = 0; r < runs; r++) results.push(await oneRun(kind, base));
      const row = {
        browser: kind.name,
        enterToShownFirstMs: median(results.map((x) => x.first)),
        rememberedSecondMs: median(results.map((x) => x.remembered)),
        derivationMs: Math.round(median(results.map((x) => x.derivation.ms))),
        memoryMiB: results[0].derivation.memoryKiB / 1024,
        passes: results[0].derivation.passes,
      };
      // Over the derivation in a fresh tab (its WebAssembly set-up included)
      // and over what a visitor waits for: Enter to the page shown, the
      // set-up having run while the password was typed.
      if (attacker) {
        row.attackerOverVisitor = Number((Number(attacker) / row.derivationMs).toFixed(2));
        row.attackerOverEnterToShown = Number((Number(attacker) / row.enterToShownFirstMs).toFixed(2));
      }
      console.log(JSON.stringify(row));
    }
  } finally {
    server.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
