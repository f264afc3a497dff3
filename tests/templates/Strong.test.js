// The Strong Password template end to end in headless Chromium and Firefox:
// pages locked by the built program, opened from file://, from http://127.0.0.1
// (a secure context) and from a plain http:// host where WebCrypto is missing.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { SEALDEX, TEMPLATES_BUILT, BROWSERS, requireBuiltProgram, tempDir, fileUrl, launchBrowser, serveFolder } =
  require('./Support.js');

const TEMPLATE = 'Strong Password';
// A name that is not a secure context, mapped to this machine: by a resolver
// rule in Chromium, as a local domain in Firefox.
const PLAIN_HOST = 'sealdex-site.test';
const PASSWORD = 'Tür-Schloß 7 long enough';

const PAGE = Buffer.from(`<!DOCTYPE html>
<html lang="de"><head><meta charset="utf-8"><title>Grüße – strong</title></head>
<body><h1>Grüße aus Köln 🌍 — 世界</h1><p id="by-script"></p>
<script>document.getElementById('by-script').textContent = 'ran; ' + typeof window.SealdexStrong;</script>
</body></html>
`);
const TEXT = Buffer.from('Notes with <b>markup</b> & ünïcödé\n');

// Locks each page, saved under its name in one fresh folder, with the built
// program in batch mode (a text page is saved without the ".html" that the
// lock appends); returns the folder. The backups go to a folder of their own.
function lockStrong(t, pages) {
  requireBuiltProgram();
  assert.ok(fs.existsSync(path.join(TEMPLATES_BUILT, TEMPLATE, 'sealdex-strong-crypto.js')),
    'the built template lacks its bundled cryptography: build sealdex');
  const dir = tempDir(t, 'sealdex-strong-');
  const backups = tempDir(t, 'sealdex-strong-backups-');
  for (const p of pages) {
    const name = p.text ? p.name.replace(/\.html$/, '') : p.name;
    fs.writeFileSync(path.join(dir, name), p.bytes);
    execFileSync(SEALDEX, [TEMPLATE, path.join(dir, name), path.join(backups, name), p.password || PASSWORD], {
      input: '',
      env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    assert.ok(fs.existsSync(path.join(dir, p.name)), `the lock left no page at ${p.name}`);
  }
  return dir;
}

async function launch(t, kind) {
  const browser = {
    ...kind,
    options: kind.options.browser === 'chrome'
      ? { ...kind.options, args: [...kind.options.args, `--host-resolver-rules=MAP ${PLAIN_HOST} 127.0.0.1`] }
      : { ...kind.options, extraPrefsFirefox: { ...kind.options.extraPrefsFirefox, 'network.dns.localDomains': PLAIN_HOST } },
  };
  return launchBrowser(t, browser);
}

async function openTab(browser, url) {
  const page = await browser.newPage();
  page.setDefaultTimeout(30000);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(url);
  return { page, errors };
}

async function waitForShown(page, title) {
  await page.waitForFunction((expected) => document.title === expected &&
    !document.getElementById('sealdex-payload') && document.readyState === 'complete', {}, title);
}

async function typeAndEnter(page, text) {
  // Keys typed before the script has given the field its focus (it looks
  // for a remembered key first) would go nowhere.
  await page.waitForFunction(() => {
    const input = document.getElementById('password');
    return input && !input.disabled && document.activeElement === input;
  });
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

// Waits until an element of `selector` shows `text` (all of it when
// `text` is empty).
async function waitForText(page, selector, text = '') {
  await page.waitForFunction((s, x) => Array.from(document.querySelectorAll(s))
    .some((e) => e.offsetParent !== null && e.textContent.includes(x)), {}, selector, text);
}

// Whether the first element of `selector` is laid out on the page.
async function isVisible(page, selector) {
  return page.evaluate((s) => {
    const e = document.querySelector(s);
    return !!e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
  }, selector);
}

// Steps `delta` entries through the tab's history and fails unless the page
// arrives at exactly `url` (the address of the entry, password or not). The
// page's own location is what counts: the driver's idea of the address lags
// behind in Firefox.
async function travel(page, delta, url) {
  await page.evaluate((d) => { setTimeout(() => history.go(d), 0); }, delta);
  await page.waitForFunction((u) => location.href === u && document.readyState !== 'loading', { timeout: 15000 }, url)
    .catch(async () => assert.fail(`the history step ${delta} led to ${await page.evaluate(() => location.href)}`));
}

async function count(page, selector) {
  return page.evaluate((s) => document.querySelectorAll(s).length, selector);
}

// What the visitor of the original page sees.
async function shownPage(page) {
  return page.evaluate(() => ({ title: document.title, html: document.documentElement.outerHTML }));
}

for (const kind of BROWSERS) test(`Strong Password in ${kind.name}`, async (t) => {
  const dir = lockStrong(t, [
    { name: 'page.html', bytes: PAGE },
    { name: 'other.html', bytes: PAGE },
    { name: 'notes.txt.html', bytes: TEXT, text: true },
  ]);
  const { port, asked } = await serveFolder(dir, t);
  const context = await launch(t, kind);
  const original = await (async () => {
    fs.writeFileSync(path.join(dir, 'original.html'), PAGE);
    const { page } = await openTab(context, fileUrl(path.join(dir, 'original.html')));
    const result = await shownPage(page);
    await page.close();
    return result;
  })();
  assert.match(original.html, /ran; undefined/);

  const origins = [
    { name: 'file://', base: fileUrl(dir) + '/', secure: true },
    { name: 'http://127.0.0.1', base: `http://127.0.0.1:${port}/`, secure: true },
    { name: `plain http:// (${PLAIN_HOST})`, base: `http://${PLAIN_HOST}:${port}/`, secure: false },
  ];

  for (const origin of origins) {
    await t.test(`${origin.name}: a wrong password is refused, the right one opens the page`, async (t) => {
      const { page, errors } = await openTab(context, origin.base + 'page.html');
      t.after(() => page.close());
      const secure = await page.evaluate(() => ({ context: window.isSecureContext, subtle: !!(window.crypto && crypto.subtle) }));
      assert.deepEqual(secure, { context: origin.secure, subtle: origin.secure });

      // Keyboard only: the field has the focus from the start.
      const focus = await page.evaluate(() => ({
        type: document.activeElement.type,
        autocomplete: document.activeElement.autocomplete,
        label: document.activeElement.labels[0].textContent,
      }));
      assert.deepEqual(focus, { type: 'password', autocomplete: 'current-password', label: 'Password' });

      // The key derivation holds the page's thread, so the busy state is
      // recorded as it happens rather than looked at.
      await page.evaluate(() => {
        const form = document.getElementById('unlock');
        const status = document.getElementById('status');
        window.seen = [];
        new MutationObserver(() => window.seen.push(`${form.getAttribute('aria-busy')}: ${status.textContent}`))
          .observe(form, { attributes: true, subtree: true, childList: true, characterData: true });
      });
      await typeAndEnter(page, PASSWORD.slice(0, -1) + 'H');
      await waitForText(page, '[role="alert"]', 'Wrong password. Please try again.');
      const seen = await page.evaluate(() => window.seen);
      assert.ok(seen.includes('true: Checking the password\u2026 this takes a moment.'), seen.join(' | '));
      assert.equal(await page.evaluate(() => document.querySelector('form').getAttribute('aria-busy')), 'false');
      assert.equal(await page.evaluate(() => document.getElementById('submit').disabled), false);
      assert.equal(await count(page, '#sealdex-payload'), 1);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'password');

      await typeAndEnter(page, PASSWORD);
      await waitForShown(page, original.title);
      assert.deepEqual(await shownPage(page), original);
      assert.deepEqual(errors, []);
    });

    await t.test(`${origin.name}: a share link opens the page and leaves no password behind`, async (t) => {
      // Reached from another page, so that the history has an entry before
      // it in every browser (a fresh tab's blank page has none in Firefox).
      const { page, errors } = await openTab(context, origin.base + 'other.html');
      t.after(() => page.close());
      await page.goto(origin.base + 'page.html#password=' + encodeURIComponent(PASSWORD));
      await waitForShown(page, original.title);
      assert.deepEqual(await shownPage(page), original);
      const where = await page.evaluate(() => ({ href: location.href, hash: location.hash }));
      assert.deepEqual(where, { href: origin.base + 'page.html', hash: '' });
      // The history holds no entry with the password: back is the page
      // before, forward the page's plain address.
      // Firefox's driver never reports the end of a step through the
      // history, so the step is taken by the page and its address awaited.
      await travel(page, -1, origin.base + 'other.html');
      await travel(page, 1, origin.base + 'page.html');
      assert.deepEqual(errors, []);
    });

    await t.test(`${origin.name}: a wrong share link leaves the prompt`, async (t) => {
      const { page } = await openTab(context, origin.base + 'page.html#password=nope');
      t.after(() => page.close());
      await waitForText(page, '[role="alert"]', 'Wrong password');
      assert.equal(await page.evaluate(() => location.hash), '');
    });
  }

  await t.test('under file://, where every local file is one origin, remember me is not offered', async (t) => {
    const { page } = await openTab(context, origins[0].base + 'page.html');
    t.after(() => page.close());
    await page.waitForSelector('#password');
    assert.equal(await isVisible(page, '#remember'), false);
  });

  await t.test('without WebCrypto, remember me is not offered', async (t) => {
    const { page } = await openTab(context, origins[2].base + 'page.html');
    t.after(() => page.close());
    await page.waitForSelector('#password');
    assert.equal(await isVisible(page, '#remember'), false);
    assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /remember/i);
  });

  await t.test('a changed byte of the page is refused, not shown', async (t) => {
    const html = fs.readFileSync(path.join(dir, 'page.html'), 'latin1');
    // A character of the first chunk, after the header's literal, swapped
    // for another.
    const at = html.indexOf("',\r\n'", html.indexOf('//Page Begin')) + 5 + 20;
    assert.match(html[at], /[A-Za-z0-9+/]/);
    const other = html[at] === 'A' ? 'B' : 'A';
    fs.writeFileSync(path.join(dir, 'changed.html'), html.slice(0, at) + other + html.slice(at + 1), 'latin1');
    for (const origin of [origins[0], origins[2]]) {
      const { page } = await openTab(context, origin.base + 'changed.html');
      await typeAndEnter(page, PASSWORD);
      await waitForText(page, '[role="alert"]', 'This page is damaged and cannot be opened.');
      assert.equal(await count(page, '#sealdex-payload'), 1);
      await page.close();
    }
  });

  await t.test('a text page opens wrapped as text', async (t) => {
    const { page } = await openTab(context, origins[1].base + 'notes.txt.html');
    t.after(() => page.close());
    await typeAndEnter(page, PASSWORD);
    await page.waitForFunction(() => !document.getElementById('sealdex-payload') && document.querySelector('pre'));
    assert.equal(await page.evaluate(() => document.querySelector('pre').innerHTML), 'Notes with <b>markup</b> &amp; ünïcödé\n');
  });

  await t.test('the prompt is accessible and fits a phone and 200% zoom', async (t) => {
    const { page, errors } = await openTab(context, origins[0].base + 'page.html');
    t.after(() => page.close());
    const facts = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      robots: document.querySelector('meta[name="robots"]').content,
      alert: document.getElementById('message').getAttribute('role'),
      status: document.getElementById('status').getAttribute('role'),
    }));
    assert.deepEqual(facts, { lang: 'en', robots: 'noindex', alert: 'alert', status: 'status' });
    // Shown with a refusal, the widest state of the prompt.
    await typeAndEnter(page, 'x');
    await waitForText(page, '[role="alert"]', 'Wrong password');
    for (const viewport of [{ width: 360, height: 640 }, { width: 640, height: 400 }]) {
      await page.setViewport(viewport);
      const widths = await page.evaluate(() => ({
        page: document.documentElement.scrollWidth,
        widest: Math.max(...Array.from(document.querySelectorAll('body *'),
          (element) => element.getBoundingClientRect().right)),
      }));
      assert.ok(widths.page <= viewport.width && widths.widest <= viewport.width,
        `${JSON.stringify(widths)} overflows ${viewport.width} pixels`);
    }
    assert.deepEqual(errors, []);
  });

  await t.test('the password never reached the server', () => {
    assert.ok(asked.length > 0);
    assert.deepEqual(asked.filter((url) => /password|Schlo/i.test(url)), []);
  });
});
