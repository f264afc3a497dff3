// Helpers shared by the template tests: the built program, real locks in
// temporary folders, the payload of a locked page and a headless Chromium.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const SOURCE_DIR = process.env.SEALDEX_SOURCE_DIR || path.resolve(__dirname, '..', '..');
const BUILD_DIR = process.env.SEALDEX_BUILD_DIR || path.join(SOURCE_DIR, 'build');
const SEALDEX = path.join(BUILD_DIR, 'sealdex');
const TEMPLATES_SOURCE = path.join(SOURCE_DIR, 'templates');
const TEMPLATES_BUILT = path.join(BUILD_DIR, 'Templates');
const CHROMIUM = process.env.SEALDEX_CHROMIUM || '/usr/bin/chromium';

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

// Chromium as the issue sets it up: headless, no network services, a fresh
// profile. Returns the persistent context; close it when done.
async function launchChromium(t) {
  let chromium;
  try {
    ({ chromium } = require('playwright-core'));
  } catch (e) {
    assert.fail('playwright-core is missing: run npm ci in the repository root');
  }
  assert.ok(fs.existsSync(CHROMIUM), `${CHROMIUM} is missing: install the Debian package chromium`);
  const profile = tempDir(t, 'sealdex-chromium-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  // Waits end with an error instead of holding the test run forever.
  context.setDefaultTimeout(30000);
  return context;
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
  SHARED_DIR, DECODER, BEGIN_MARKER, END_MARKER, SOURCE_HIDE, SOURCE_DIR, BUILD_DIR, TEMPLATES_SOURCE, TEMPLATES_BUILT,
  templateNames, loadDecoder, requireBuiltProgram, tempDir, lockPage, payloadOf, decodePayload, launchChromium,
  fileUrl, randomBytes,
};
