// Helpers shared by the template tests: the built program, real locks in
// temporary folders, the payload of a locked page, text in legacy encodings
// and the browsers, headless.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const SOURCE_DIR = process.env.SEALDEX_SOURCE_DIR || path.resolve(__dirname, '..', '..');
const BUILD_DIR = process.env.SEALDEX_BUILD_DIR || path.join(SOURCE_DIR, 'build');
const SEALDEX = path.join(BUILD_DIR, 'sealdex');
const TEMPLATES_SOURCE = path.join(SOURCE_DIR, 'templates');
const TEMPLATES_BUILT = path.join(BUILD_DIR, 'Templates');
const CHROMIUM = process.env.SEALDEX_CHROMIUM || '/usr/bin/chromium';
const FIREFOX = process.env.SEALDEX_FIREFOX || '/usr/bin/firefox-esr';

const BEGIN_MARKER = '//Page Begin';
const END_MARKER = '//Page End';
const SOURCE_HIDE = 'Source Hide';

// The folder of files that every template shares; the build copies them
// into each template folder, and it is no template itself.
const SHARED_DIR = 'common';
const DECODER = 'sealdex-decoder.js';

// The names of the shipped templates, from the source tree.
function templateNames() {
  return fs.readdirSync(TEMPLATES_SOURCE, { withFileTypes: true })
    .filter((entry) => entry.isDirectory() && !entry.name.startsWith('.') && entry.name !== SHARED_DIR)
    .map((entry) => entry.name)
    .sort();
}

// The decoder's one source, which every template ships.
function loadDecoder() {
  return require(path.join(TEMPLATES_SOURCE, SHARED_DIR, DECODER));
}

// A fresh temporary folder, removed when the test ends.
function tempDir(t, prefix = 'sealdex-templates-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function requireBuiltProgram() {
  assert.ok(fs.existsSync(SEALDEX),
    `${SEALDEX} is missing: build sealdex first (cmake --build BUILD --target sealdex) ` +
    'and point SEALDEX_BUILD_DIR at the build folder');
  assert.ok(fs.existsSync(TEMPLATES_BUILT), `${TEMPLATES_BUILT} is missing: build sealdex first`);
}

// Locks `bytes`, saved as `pageName` in a fresh folder, with the built
// program in batch mode. Returns the folder, the locked page's path (a
// ".txt" page gets ".html" appended) and the backup's path.
function lockPage(t, { template, pageName = 'page.html', bytes, password, extraFiles = {} }) {
  requireBuiltProgram();
  const dir = tempDir(t);
  const page = path.join(dir, pageName);
  fs.writeFileSync(page, bytes);
  for (const [name, content] of Object.entries(extraFiles)) {
    fs.writeFileSync(path.join(dir, name), content);
  }
  // A fresh backup path: the program would otherwise ask before replacing it.
  const backup = path.join(dir, 'backup.bak');
  execFileSync(SEALDEX, [template, page, backup, password], {
    input: '',
    env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const locked = pageName.endsWith('.txt') ? `${page}.html` : page;
  assert.ok(fs.existsSync(locked), `the lock left no page at ${locked}`);
  return { dir, page: locked, backup };
}

// The bytes that the lock wrote between the markers of a locked page, as
// text (the payload is ASCII).
function payloadOf(pageBytes) {
  const text = Buffer.from(pageBytes).toString('latin1');
  const begin = text.indexOf(BEGIN_MARKER + '\r\n');
  assert.ok(begin >= 0, 'the page holds no begin marker');
  const end = text.indexOf(END_MARKER, begin);
  assert.ok(end >= 0, 'the page holds no end marker');
  return text.slice(begin + BEGIN_MARKER.length + 2, end);
}

// Decodes a payload with the shipped decoder; null when the check value
// refuses the password.
function decodePayload(payload, password) {
  const decoder = loadDecoder();
  const first = decoder.readCheck(payload);
  assert.ok(first !== null, 'the payload holds no check value');
  const key = decoder.passwordBytes(password);
  if (!decoder.passwordMatches(first.check, key)) return null;
  return Buffer.from(decoder.decodeList(payload, first.next, key));
}

// Serves the files below `dir` on 127.0.0.1, at a free port, until `close`
// is called or the test `t`, where one is given, ends; records the
// addresses asked for.
async function serveFolder(dir, t = null) {
  const asked = [];
  const server = http.createServer((request, response) => {
    asked.push(request.url);
    const file = path.join(dir, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404).end();
      return;
    }
    const type = file.endsWith('.js') ? 'text/javascript' : 'text/html';
    response.writeHead(200, { 'Content-Type': type }).end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const close = () => new Promise((resolve) => server.close(resolve));
  if (t) t.after(close);
  const port = server.address().port;
  return { port, url: `http://127.0.0.1:${port}/`, asked, close };
}

// The browsers that every end-to-end case runs in, headless, with no
// network services and a fresh profile each.
const BROWSERS = [
  {
    name: 'Chromium',
    executable: CHROMIUM,
    package: 'chromium',
    options: {
      browser: 'chrome',
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--lang=en-US',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    },
  },
  {
    name: 'Firefox',
    executable: FIREFOX,
    package: 'firefox-esr',
    options: {
      browser: 'firefox',
      extraPrefsFirefox: { 'intl.accept_languages': 'en-US', 'intl.locale.requested': 'en-US' },
    },
  },
];

// Starts `browser` (an entry of BROWSERS) for the test `t`, which closes it
// when it ends.
async function launchBrowser(t, browser) {
  let puppeteer;
  try {
    puppeteer = require('puppeteer-core');
  } catch (e) {
    assert.fail('puppeteer-core is missing: run npm ci in the repository root');
  }
  assert.ok(fs.existsSync(browser.executable),
    `${browser.executable} is missing: install the Debian package ${browser.package}`);
  // The profile goes only after the browser has closed: a browser still
  // writing into it makes its removal fail and leaves the browser running.
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `sealdex-${browser.name.toLowerCase()}-`));
  const removeProfile = () => fs.rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  let instance;
  try {
    instance = await puppeteer.launch({
      ...browser.options,
      executablePath: browser.executable,
      headless: true,
      userDataDir: profile,
      defaultViewport: { width: 1024, height: 768 },
      // Waits end with an error instead of holding the test run forever.
      protocolTimeout: 60000,
    });
  } catch (e) {
    removeProfile();
    throw e;
  }
  t.after(async () => {
    try {
      await instance.close();
    } finally {
      removeProfile();
    }
  });
  return instance;
}

// `text` in the legacy `encoding`, written with the decoding tables of the
// platform's own TextDecoder turned round. Throws on a character that the
// encoding cannot write.
function encodeLegacy(text, encoding) {
  const decoder = new TextDecoder(encoding);
  const table = new Map();
  const learn = (bytes) => {
    const s = decoder.decode(Uint8Array.from(bytes));
    if (s.length === 1 && s !== '\ufffd' && !table.has(s)) table.set(s, bytes);
  };
  for (let b = 0; b < 0x100; b++) learn([b]);
  for (let lead = 0x81; lead < 0xFF; lead++) {
    for (let trail = 0x40; trail < 0xFF; trail++) learn([lead, trail]);
  }
  const out = [];
  for (const ch of text) {
    const bytes = ch.charCodeAt(0) < 0x80 ? [ch.charCodeAt(0)] : table.get(ch);
    if (!bytes) throw new Error(`${encoding} has no ${ch}`);
    out.push(...bytes);
  }
  return Buffer.from(out);
}

// The file:// address of a local path.
function fileUrl(p) {
  return require('node:url').pathToFileURL(p).href;
}

// A deterministic stream of pseudo-random bytes.
function randomBytes(count, seed) {
  const out = Buffer.alloc(count);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < count; i++) {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    out[i] = x & 0xFF;
  }
  return out;
}

module.exports = {
  SHARED_DIR, DECODER, BEGIN_MARKER, END_MARKER, SOURCE_HIDE, SOURCE_DIR, BUILD_DIR, SEALDEX, TEMPLATES_SOURCE,
  TEMPLATES_BUILT, templateNames, loadDecoder, requireBuiltProgram, tempDir, lockPage, payloadOf, decodePayload,
  serveFolder, BROWSERS, launchBrowser, encodeLegacy, fileUrl, randomBytes,
};
