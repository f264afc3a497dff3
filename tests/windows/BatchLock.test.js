// The Windows build locking pages under wine, in batch mode, the way a
// script on Windows runs it: names in other scripts given on the command
// line, the locked page checked by the Linux build byte for byte and opened
// in Chromium. Run by scripts/test-windows.sh, which sets the wine prefix.
'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { SOURCE_DIR, BROWSERS, tempDir, launchBrowser, fileUrl, payloadOf } = require('../templates/Support.js');

const WINDOWS_BUILD = process.env.SEALDEX_WINDOWS_BUILD_DIR || path.join(SOURCE_DIR, 'build-windows');
const LINUX_BUILD = process.env.SEALDEX_BUILD_DIR || path.join(SOURCE_DIR, 'build');
const WINE = process.env.SEALDEX_WINE || 'wine';
const CHROMIUM = BROWSERS.find((browser) => browser.name === 'Chromium');

const PASSWORD = 'Пароль – 密码 ✓';
const PAGE_NAME = 'Страница — 世界 ü.html';
const PAGE = Buffer.from(`<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Grüße</title></head>
<body><h1>Grüße aus Köln 🌍 — 世界</h1><p id="text">Съешь же ещё этих мягких булок.</p></body></html>
`);

// Runs the Windows sealdex.exe in `dir` with `args`; the exit code and what
// it printed.
function runWindows(dir, args, input = '') {
  const result = spawnSync(WINE, [path.join(WINDOWS_BUILD, 'sealdex.exe'), ...args], {
    cwd: dir, input, encoding: 'utf8', timeout: 300000,
  });
  return { code: result.status, output: `${result.stdout}${result.stderr}` };
}

function runLinux(dir, args) {
  const result = spawnSync(path.join(LINUX_BUILD, 'sealdex'), args, {
    cwd: dir, input: '', encoding: 'utf8', env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' },
  });
  return { code: result.status, output: `${result.stdout}${result.stderr}` };
}

for (const template of ['Plain Password', 'Strong Password']) {
  test(`${template}: a page with a name in other scripts, locked on Windows, verified on Linux, opened in Chromium`,
    async (t) => {
      const dir = tempDir(t, 'sealdex-windows-');
      fs.writeFileSync(path.join(dir, PAGE_NAME), PAGE);
      const backupName = `копия ${PAGE_NAME}`;

      const lock = runWindows(dir, [template, PAGE_NAME, backupName, PASSWORD]);
      assert.equal(lock.code, 0, lock.output);
      assert.deepEqual(fs.readFileSync(path.join(dir, backupName)), PAGE, 'the backup is the page');
      const locked = fs.readFileSync(path.join(dir, PAGE_NAME));
      assert.ok(payloadOf(locked).length > PAGE.length, 'the page holds a payload');

      // The Linux build opens it to exactly the original.
      const verify = runLinux(dir, ['--verify', PAGE_NAME, backupName, PASSWORD]);
      assert.equal(verify.code, 0, verify.output);
      const wrong = runLinux(dir, ['--verify', PAGE_NAME, backupName, `${PASSWORD}!`]);
      assert.notEqual(wrong.code, 0, 'a wrong password is refused');

      // The XOR format has no random part: the Linux build locks the same
      // page to the same bytes.
      if (template === 'Plain Password') {
        const linuxDir = tempDir(t, 'sealdex-linux-');
        fs.writeFileSync(path.join(linuxDir, PAGE_NAME), PAGE);
        const linuxLock = runLinux(linuxDir, [template, PAGE_NAME, backupName, PASSWORD]);
        assert.equal(linuxLock.code, 0, linuxLock.output);
        assert.ok(fs.readFileSync(path.join(linuxDir, PAGE_NAME)).equals(locked),
          'the Windows and Linux builds write the same locked page');
      }

      // Windows verifies its own lock too, and unlocks it.
      const own = runWindows(dir, ['--verify', PAGE_NAME, backupName, PASSWORD]);
      assert.equal(own.code, 0, own.output);
      const unlock = runWindows(dir, ['--unlock', PAGE_NAME, 'wieder offen.html', PASSWORD]);
      assert.equal(unlock.code, 0, unlock.output);
      assert.deepEqual(fs.readFileSync(path.join(dir, 'wieder offen.html')), PAGE);

      const browser = await launchBrowser(t, CHROMIUM);
      const tab = await browser.newPage();  // closed with the browser
      await tab.goto(fileUrl(path.join(dir, PAGE_NAME)), { waitUntil: 'load' });
      await tab.keyboard.type(PASSWORD);
      await tab.keyboard.press('Enter');
      await tab.waitForFunction(() => document.getElementById('text') !== null, { timeout: 120000 });
      assert.equal(await tab.$eval('h1', (h) => h.textContent), 'Grüße aus Köln 🌍 — 世界');
      assert.equal(await tab.$eval('#text', (p) => p.textContent), 'Съешь же ещё этих мягких булок.');
    });
}

test('a site with pages in other scripts is locked on Windows and verified on Linux', (t) => {
  const dir = tempDir(t, 'sealdex-windows-site-');
  const pages = { 'index.html': '<p>Start</p>', 'über uns/Über.htm': '<p>Über</p>', '日本/ページ.html': '<p>日本語</p>' };
  for (const [name, bytes] of Object.entries(pages)) {
    fs.mkdirSync(path.dirname(path.join(dir, 'site', name)), { recursive: true });
    fs.writeFileSync(path.join(dir, 'site', name), bytes);
  }
  const site = runWindows(dir, ['--site', 'Plain Password', 'site', 'Sicherung', PASSWORD]);
  assert.equal(site.code, 0, site.output);
  for (const name of Object.keys(pages)) {
    const verify = runLinux(dir, ['--verify', path.join('site', name), path.join('Sicherung', name), PASSWORD]);
    assert.equal(verify.code, 0, `${name}: ${verify.output}`);
  }
  // A second run finds every page locked already and changes nothing.
  const again = runWindows(dir, ['--site', 'Plain Password', 'site', 'Sicherung', PASSWORD]);
  assert.equal(again.code, 0, again.output);
  assert.match(again.output, /3 skipped/);
});

test('the command line on Windows: help, a wrong count and a failed lock', (t) => {
  const dir = tempDir(t, 'sealdex-windows-cli-');
  const help = runWindows(dir, ['--help']);
  assert.equal(help.code, 0, help.output);
  assert.match(help.output, /--site <Template Name>/);
  // Two arguments are a mistake, not a request for help: the usage, exit 2.
  // (Without arguments the wizard's window opens; wizard_win_* drive it.)
  const wrong = runWindows(dir, ['Plain Password', 'page.html']);
  assert.equal(wrong.code, 2, wrong.output);
  assert.match(wrong.output, /Use these parameters/);
  const missing = runWindows(dir, ['Plain Password', 'nicht da.html', 'b.html', PASSWORD]);
  assert.equal(missing.code, 1);
  assert.match(missing.output, /Cannot open page nicht da\.html/);
  assert.match(missing.output, /Locked page was not created/);
});
