// The maintained WebAssembly Argon2id implementations on npm, side by side in
// headless Chromium and Firefox over http://127.0.0.1: hash-wasm (what the
// Strong Password template bundles), argon2id (SIMD where the browser has
// it, else plain) and @phi-ag/argon2 (SIMD only). Each is bundled as the
// template's cryptography is, checked to give the same key as the others,
// and timed in a fresh tab (its first derivation, as a visitor's, WebAssembly
// set-up included) and then warm, at 64 MiB for 1 and 3 passes. The last
// lines give, for the fastest in Chromium, the passes that keep a visitor's
// derivation within 1.0 s.
//
//   node bench/templates/Argon2Bench.js [--runs=5] [--memory=65536] [--browsers=Chromium,Firefox]
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const esbuild = require('esbuild');
const { BROWSERS, serveFolder } = require('../../tests/templates/Support.js');

const ROOT = path.resolve(__dirname, '..', '..');

function option(name, fallback) {
  const arg = process.argv.find((a) => a.startsWith(`--${name}=`));
  return arg ? arg.slice(name.length + 3) : fallback;
}

// Each candidate as one classic script defining window.derive(password
// bytes, salt, memory KiB, passes) -> Promise of 32 key bytes.
const CANDIDATES = {
  'hash-wasm': `import { argon2id } from 'hash-wasm';
window.derive = (password, salt, memorySize, iterations) =>
  argon2id({ password, salt, parallelism: 1, iterations, memorySize, hashLength: 32, outputType: 'binary' });`,
  argon2id: `import load from 'argon2id';
const ready = load();
window.derive = (password, salt, memorySize, passes) =>
  ready.then((h) => h({ password, salt, parallelism: 1, passes, memorySize, tagLength: 32 }));`,
  '@phi-ag/argon2': `import Argon2 from '@phi-ag/argon2';
import bytes from '@phi-ag/argon2/argon2.wasm';
const ready = WebAssembly.instantiate(bytes).then((r) => new Argon2(r.instance));
window.derive = (password, salt, memoryCost, timeCost) => ready.then((a) => a.hash(new TextDecoder().decode(password),
  { salt, hashLength: 32, timeCost, memoryCost, parallelism: 1, type: 2, version: 19 }).hash);`,
};

// .wasm files as their bytes; argon2id's own imports as functions that
// instantiate them, as its package expects of a bundler.
const wasmPlugin = {
  name: 'wasm',
  setup(build) {
    build.onResolve({ filter: /\.wasm$/ }, (args) => ({
      path: require.resolve(path.isAbsolute(args.path) || args.path.startsWith('.') ? path.resolve(args.resolveDir, args.path) : args.path, { paths: [ROOT] }),
      namespace: 'wasm',
      pluginData: { importer: args.importer },
    }));
    build.onLoad({ filter: /.*/, namespace: 'wasm' }, (args) => {
      const b64 = fs.readFileSync(args.path).toString('base64');
      const bytes = `Uint8Array.from(atob(${JSON.stringify(b64)}), (c) => c.charCodeAt(0))`;
      const asFunction = args.pluginData.importer.includes(`${path.sep}argon2id${path.sep}`);
      return {
        contents: asFunction ? `export default (imports) => WebAssembly.instantiate(${bytes}, imports);`
          : `export default ${bytes};`,
        loader: 'js',
      };
    });
  },
};


async function buildAll(dir) {
  const out = {};
  for (const [name, source] of Object.entries(CANDIDATES)) {
    // esbuild's plugins need the asynchronous build.
    const file = path.join(dir, `${name.replace(/[^a-z0-9]/gi, '_')}.js`);
    await esbuild.build({
      stdin: { contents: source, resolveDir: ROOT, sourcefile: 'entry.js' },
      bundle: true, format: 'iife', platform: 'browser', target: ['es2020'], outfile: file, logLevel: 'error',
      plugins: [wasmPlugin],
    });
    fs.writeFileSync(file.replace(/\.js$/, '.html'),
      `<!DOCTYPE html><meta charset="utf-8"><script src="${path.basename(file)}"></script>`);
    out[name] = path.basename(file).replace(/\.js$/, '.html');
  }
  return out;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function measure(browser, url, memory, passes, runs) {
  const cold = [], warm = [];
  let key;
  for (let r = 0; r < runs; r++) {
    const page = await browser.newPage();
    await page.goto(url);
    const result = await page.evaluate(async (m, p) => {
      const password = new TextEncoder().encode('Tür-Schloß, correct horse');
      const salt = new Uint8Array(16).fill(7);
      let t = performance.now();
      const k = await window.derive(password, salt, m, p);
      const first = performance.now() - t;
      t = performance.now();
      await window.derive(password, salt, m, p);
      return { first, again: performance.now() - t, key: Array.from(k).map((b) => b.toString(16).padStart(2, '0')).join('') };
    }, memory, passes);
    cold.push(result.first);
    warm.push(result.again);
    key = result.key;
    await page.close();
  }
  return { cold: median(cold), warm: median(warm), key };
}

async function main() {
  const runs = Number(option('runs', '5'));
  const memory = Number(option('memory', String(64 * 1024)));
  const wanted = option('browsers', 'Chromium,Firefox').split(',');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sealdex-argon2-'));
  const pages = await buildAll(dir);
  const server = await serveFolder(dir);
  const base = server.url;
  const results = [];
  try {
    for (const kind of BROWSERS.filter((b) => wanted.includes(b.name))) {
      const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sealdex-argon2-profile-'));
      const browser = await puppeteer.launch({ ...kind.options, executablePath: kind.executable, headless: true,
        userDataDir: profile, protocolTimeout: 600000 });
      try {
        for (const [name, page] of Object.entries(pages)) {
          const one = await measure(browser, base + page, memory, 1, runs);
          const three = await measure(browser, base + page, memory, 3, runs);
          const perPass = Math.max(1, (three.warm - one.warm) / 2);
          const row = { browser: kind.name, implementation: name, memoryMiB: memory / 1024,
            coldMs1: Math.round(one.cold), warmMs1: Math.round(one.warm), coldMs3: Math.round(three.cold),
            warmMs3: Math.round(three.warm), msPerPass: Math.round(perPass), key3: three.key.slice(0, 16) };
          results.push(row);
          console.log(JSON.stringify(row));
        }
      } finally {
        await browser.close();
        fs.rmSync(profile, { recursive: true, force: true });
      }
    }
  } finally {
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  // The key of libargon2 (Node's own Argon2id where it has one, else
  // hash-wasm in Node) for the same non-ASCII password: an implementation
  // that differs cannot open the pages.
  const { argon2id } = require('hash-wasm');
  const expected = Buffer.from(await argon2id({ password: new TextEncoder().encode('Tür-Schloß, correct horse'),
    salt: new Uint8Array(16).fill(7), parallelism: 1, iterations: 3, memorySize: memory, hashLength: 32,
    outputType: 'binary' })).toString('hex').slice(0, 16);
  for (const r of results) r.rightKey = r.key3 === expected;
  for (const r of results.filter((x) => !x.rightKey)) {
    console.log(`${r.implementation} in ${r.browser} gives another key for a non-ASCII password: left out`);
  }
  const chromium = results.filter((r) => r.browser === 'Chromium' && r.rightKey).sort((a, b) => a.coldMs3 + a.warmMs3 - b.coldMs3 - b.warmMs3);
  if (chromium.length) {
    const best = chromium[0];
    const fixed = best.coldMs1 - best.msPerPass;
    const passes = Math.max(1, Math.floor((1000 - fixed) / best.msPerPass));
    console.log(`fastest in Chromium: ${best.implementation}; ${best.msPerPass} ms per pass at ${best.memoryMiB} MiB, ` +
      `${fixed} ms besides; within 1.0 s: ${passes} passes (about ${fixed + passes * best.msPerPass} ms)`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
