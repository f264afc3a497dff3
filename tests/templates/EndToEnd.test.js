// Pages locked by the built program, opened in headless Chromium the way a
// visitor opens them: type the password, press Enter, read the page.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const {
  SOURCE_HIDE, TEMPLATES_BUILT, templateNames, lockPage, launchChromium, fileUrl,
} = require('./Support.js');

const PASSWORD_TEMPLATES = templateNames().filter((name) => name !== SOURCE_HIDE);

// A page with what locking must not lose: non-ASCII text, entities, quotes
// and backslashes, a picture beside it, and a script that runs and declares
// names a template's own script might also use.
const UTF8_PAGE = Buffer.from(`<!DOCTYPE html>
<html lang="de">
<head><meta charset="utf-8"><title>Grüße – test page</title>
<style>body { font-family: sans-serif; } .warm { color: #a03010; }</style></head>
<body>
<h1>Grüße aus Köln 🌍 — 世界</h1>
<p class="warm">Entities &lt;b&gt; &amp; quotes "double" 'single', a backslash \\ and a tab\there.</p>
<img src="picture.svg" alt="a square" width="40" height="40">
<p id="by-script"></p>
<script>
let SealdexDecoder = 'the page\\'s own';
const PRESET_PASSWORD = 'the page\\'s own';
document.getElementById('by-script').textContent =
  'script ran; left over from the template: ' + typeof window.SealdexDecoder;
</script>
</body>
</html>
`);
const PICTURE = '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><rect width="40" height="40" fill="#2a6"/></svg>';

const LATIN1_PAGE = Buffer.from(
  '<html><head><meta http-equiv="Content-Type" content="text/html; charset=iso-8859-1">' +
  '<title>Caf\xe9</title></head><body><p>Cr\xe8me br\xfbl\xe9e \xa9 2024</p></body></html>', 'latin1');

const TEXT_PAGE = Buffer.from('Notes with <b>markup</b> & an ampersand\nsecond line: ünïcödé\n');
const TEXT_WRAPPED = Buffer.concat([Buffer.from(' <html><body><pre>'), TEXT_PAGE,
  Buffer.from('</pre></body></html>')]);

// What the browser shows of the current page.
async function shown(page) {
  return page.evaluate(() => ({
    title: document.title,
    html: document.documentElement.outerHTML,
    text: document.body ? document.body.innerText : '',
    charset: document.characterSet,
  }));
}

// Opens a fresh tab that records script errors.
async function openTab(context, url) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  await page.goto(url);
  return { page, errors };
}

// The page as the browser shows it when opened directly, and its picture.
async function original(context, dir, bytes) {
  const file = path.join(dir, 'original.html');
  fs.writeFileSync(file, bytes);
  const { page } = await openTab(context, fileUrl(file));
  const result = { ...(await shown(page)), picture: await page.screenshot() };
  await page.close();
  return result;
}

async function waitForDecodedPage(page) {
  await page.waitForFunction(() => !document.getElementById('sealdex-payload') &&
    document.readyState === 'complete');
}

async function expectSameAsOriginal(page, expected) {
  const actual = await shown(page);
  assert.equal(actual.title, expected.title);
  assert.equal(actual.text, expected.text);
  assert.equal(actual.html, expected.html);
  assert.ok((await page.screenshot()).equals(expected.picture), 'the decoded page looks different');
}

test('locked pages open in Chromium', async (t) => {
  const context = await launchChromium(t);
  t.after(() => context.close());
  const addresses = [];
  context.on('request', (request) => addresses.push(request.url()));

  const pages = [
    { name: 'a UTF-8 page', bytes: UTF8_PAGE, templates: templateNames() },
    { name: 'a page in ISO-8859-1', bytes: LATIN1_PAGE, templates: [PASSWORD_TEMPLATES[0]] },
    { name: 'a text page', bytes: TEXT_PAGE, pageName: 'notes.txt', wrapped: TEXT_WRAPPED,
      templates: [PASSWORD_TEMPLATES[0]] },
  ];
  for (const p of pages) {
    for (const template of p.templates) {
      const sourceHide = template === SOURCE_HIDE;
      await t.test(`${template}: ${p.name}`, async (t) => {
        const password = sourceHide ? 'bramble' : 'Tür-Schloß 7';
        const { dir, page: locked } = lockPage(t, {
          template, pageName: p.pageName, bytes: p.bytes, password,
          extraFiles: { 'picture.svg': PICTURE },
        });
        const expected = await original(context, dir, p.wrapped || p.bytes);
        const { page, errors } = await openTab(context, fileUrl(locked));
        t.after(() => page.close());

        if (!sourceHide) {
          const focus = await page.evaluate(() => {
            const field = document.activeElement;
            return { type: field.type, label: field.labels && field.labels[0] && field.labels[0].textContent };
          });
          assert.deepEqual(focus, { type: 'password', label: 'Password' }, 'the password field has the focus');

          // Same length, another XOR: the check value refuses it, and the
          // visitor may try again in the same field.
          await page.keyboard.type('Tür-Schloß 8');
          await page.keyboard.press('Enter');
          await page.locator('[role="alert"]').filter({ hasText: /password/i }).waitFor();
          assert.ok(await page.locator('#sealdex-payload').count() === 1, 'the template was replaced');
          assert.equal(await page.evaluate(() => document.activeElement.type), 'password');

          await page.keyboard.type(password);
          await page.keyboard.press('Enter');
        }
        await waitForDecodedPage(page);
        await expectSameAsOriginal(page, expected);
        assert.deepEqual(errors, []);
      });
    }
  }

  await t.test('Source Hide refuses a page locked with another password', async (t) => {
    const { page: locked } = lockPage(t, { template: SOURCE_HIDE, bytes: UTF8_PAGE, password: 'other' });
    const { page, errors } = await openTab(context, fileUrl(locked));
    t.after(() => page.close());
    await page.locator('#status').filter({ hasText: /cannot be shown/ }).waitFor();
    assert.equal(await page.locator('#sealdex-payload').count(), 1);
    assert.deepEqual(errors, []);
  });

  for (const template of templateNames()) {
    await t.test(`${template}: the preview renders without errors and fits small screens`, async (t) => {
      const { page, errors } = await openTab(context, fileUrl(path.join(TEMPLATES_BUILT, template, 'index.html')));
      t.after(() => page.close());
      await page.waitForFunction(() => document.readyState === 'complete');
      await page.getByText(/preview/i).first().waitFor();
      if (template !== SOURCE_HIDE) {
        await page.keyboard.press('Enter');
        await page.locator('[role="alert"]').filter({ hasText: /preview/i }).waitFor();
      }
      assert.equal(await page.locator('#sealdex-payload').count(), 1);
      assert.deepEqual(errors, []);

      // A phone screen, and a laptop screen at 200% zoom: everything fits
      // the width, with no sideways scrolling.
      for (const viewport of [{ width: 360, height: 640 }, { width: 640, height: 400 }]) {
        await page.setViewportSize(viewport);
        const widths = await page.evaluate(() => ({
          page: document.documentElement.scrollWidth,
          widest: Math.max(...Array.from(document.querySelectorAll('body *'),
            (element) => element.getBoundingClientRect().right)),
        }));
        assert.ok(widths.page <= viewport.width && widths.widest <= viewport.width,
          `${JSON.stringify(widths)} overflows ${viewport.width} pixels`);
      }
    });
  }

  await t.test('nothing was fetched from the network', () => {
    assert.ok(addresses.length > 0);
    const remote = addresses.filter((address) => !/^(file|data|blob):/.test(address));
    assert.deepEqual(remote, []);
  });
});
