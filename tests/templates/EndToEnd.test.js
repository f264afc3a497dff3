// Pages locked by the built program, opened the way a visitor opens them
// (type the password, press Enter, read the page) in every browser of
// BROWSERS: each case below runs in each of them.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const {
  SOURCE_HIDE, TEMPLATES_BUILT, BROWSERS, templateNames, lockPage, launchBrowser, encodeLegacy, fileUrl,
} = require('./Support.js');

const PASSWORD_TEMPLATES = templateNames().filter((name) => name !== SOURCE_HIDE);
const PLAIN = PASSWORD_TEMPLATES.includes('Plain Password') ? 'Plain Password' : PASSWORD_TEMPLATES[0];
const PASSWORD = 'Tür-Schloß 7';
// Same length, another XOR: the check value alone refuses it.
const WRONG_PASSWORD = 'Tür-Schloß 8';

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

// ---- Pages in the encodings that matter -------------------------------------

// A few sentences of real text in each language: the browsers guess an
// undeclared encoding from the text, as the decoder does.
const TEXTS = {
  russian: 'Съешь же ещё этих мягких французских булок, да выпей чаю. Это страница на русском языке, ' +
    'и она должна читаться так же, как в самом браузере.',
  western: 'Crème brûlée à la française, façade et déjà vu. Größe und Qualität für München, ' +
    'señor año niño.',
  japanese: 'これは日本語のページです。東京の天気は晴れです。私たちは毎日新しいことを学びます。',
  chinese: '这是一个中文网页。我们今天学习了很多新的东西，大家都很高兴。',
  korean: '이것은 한국어 페이지입니다. 오늘 날씨가 정말 좋습니다. 우리는 매일 새로운 것을 배웁니다.',
};

function htmlPage({ title, text, head = '', encoding = 'utf-8' }) {
  const html = `<!DOCTYPE html>\n<html>\n<head>\n${head}<title>${title}</title>\n</head>\n` +
    `<body>\n<h1>${title}</h1>\n<p>${text}</p>\n</body>\n</html>\n`;
  return encoding === 'utf-8' ? Buffer.from(html) : encodeLegacy(html, encoding);
}

function utf16(text, bigEndian) {
  const body = Buffer.from(`\ufeff${text}`, 'utf16le');
  if (bigEndian) body.swap16();
  return body;
}

// 1,500 bytes of style before the declaration: beyond where the browser
// looks first, still in the head.
const LONG_STYLE = `<style>\n${'p { margin: 0 0 1em; color: #222; }\n'.repeat(43)}</style>\n`;

const CHARSET_CASES = [
  { name: 'windows-1251 without a declaration',
    bytes: htmlPage({ title: 'Привет', text: TEXTS.russian, encoding: 'windows-1251' }) },
  { name: 'windows-1251 declared after 1,500 bytes of style',
    bytes: htmlPage({ title: 'Привет', text: TEXTS.russian, encoding: 'windows-1251',
      head: `${LONG_STYLE}<meta charset="windows-1251">\n` }) },
  { name: 'windows-1251 text page', pageName: 'notes.txt', bytes: encodeLegacy(TEXTS.russian, 'windows-1251') },
  { name: 'UTF-8 without a declaration', bytes: htmlPage({ title: 'Grüße 世界', text: TEXTS.chinese }) },
  { name: 'UTF-16LE with a byte order mark',
    bytes: utf16(htmlPage({ title: 'Grüße 世界', text: TEXTS.japanese }).toString(), false) },
  { name: 'UTF-16BE text page with a byte order mark', pageName: 'notes.txt',
    bytes: utf16(`${TEXTS.korean}\n${TEXTS.western}\n`, true) },
  { name: 'KOI8-R declared by http-equiv',
    bytes: htmlPage({ title: 'Привет', text: TEXTS.russian, encoding: 'koi8-r',
      head: '<meta http-equiv="Content-Type" content="text/html; charset=koi8-r">\n' }) },
  { name: 'Shift_JIS declared by http-equiv after its content',
    bytes: htmlPage({ title: '日本語', text: TEXTS.japanese, encoding: 'shift_jis',
      head: '<meta content="text/html; charset=Shift_JIS" http-equiv="content-type">\n' }) },
  ...[
    ['windows-1252', 'Café', TEXTS.western],
    ['koi8-r', 'Привет', TEXTS.russian],
    ['shift_jis', '日本語', TEXTS.japanese],
    ['gbk', '中文', TEXTS.chinese],
    ['euc-kr', '한국어', TEXTS.korean],
  ].map(([encoding, title, text]) => ({
    name: `${encoding} without a declaration`, bytes: htmlPage({ title, text, encoding }),
  })),
];

// ---- In the browser -------------------------------------------------------------

// What the browser shows of the current page.
async function shown(page) {
  return page.evaluate(() => ({
    title: document.title,
    html: document.documentElement.outerHTML,
    text: document.body ? document.body.innerText : '',
  }));
}

// Opens a fresh tab that records script errors and the addresses it asks
// for; the tab closes when the test `t` ends.
async function openTab(t, browser, url) {
  const page = await browser.newPage();
  t.after(() => page.close());
  const errors = [];
  const requests = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('request', (request) => requests.push(request.url()));
  await page.goto(url, { waitUntil: 'load' });
  return { page, errors, requests };
}

// The page as the browser shows it when opened directly, and its picture.
async function original(t, browser, file) {
  const { page } = await openTab(t, browser, fileUrl(file));
  return { ...(await shown(page)), picture: Buffer.from(await page.screenshot()) };
}

async function waitForDecodedPage(page) {
  await page.waitForFunction(() => !document.getElementById('sealdex-payload') &&
    document.readyState === 'complete');
}

// Types `password` into the focused field and presses Enter.
async function submit(page, password) {
  await page.keyboard.type(password);
  await page.keyboard.press('Enter');
}

async function waitForAlert(page, pattern) {
  await page.waitForFunction((source) => Array.from(document.querySelectorAll('[role="alert"]'))
    .some((element) => !element.hidden && new RegExp(source, 'i').test(element.textContent)), {}, pattern.source);
}

// Locks `bytes` with a password template and opens the locked page with
// the right password; returns the open tab.
async function unlock(t, browser, { template = PLAIN, pageName, bytes, extraFiles }) {
  const { dir, page: locked } = lockPage(t, { template, pageName, bytes, password: PASSWORD, extraFiles });
  const tab = await openTab(t, browser, fileUrl(locked));
  await submit(tab.page, PASSWORD);
  await waitForDecodedPage(tab.page);
  return { ...tab, dir };
}

function assertNoRemoteRequests(requests) {
  assert.deepEqual(requests.filter((address) => !/^(file|data|blob|about):/.test(address)), []);
}

for (const browserKind of BROWSERS) {
  test(`locked pages open in ${browserKind.name}`, async (t) => {
    const browser = await launchBrowser(t, browserKind);

    const pages = [
      { name: 'a UTF-8 page', bytes: UTF8_PAGE, templates: templateNames() },
      { name: 'a page in ISO-8859-1', bytes: LATIN1_PAGE, templates: [PLAIN] },
      { name: 'a text page', bytes: TEXT_PAGE, pageName: 'notes.txt', wrapped: TEXT_WRAPPED, templates: [PLAIN] },
    ];
    for (const p of pages) {
      for (const template of p.templates) {
        const sourceHide = template === SOURCE_HIDE;
        await t.test(`${template}: ${p.name}`, async (t) => {
          const password = sourceHide ? 'bramble' : PASSWORD;
          const { dir, page: locked } = lockPage(t, {
            template, pageName: p.pageName, bytes: p.bytes, password, extraFiles: { 'picture.svg': PICTURE },
          });
          const originalFile = path.join(dir, 'original.html');
          fs.writeFileSync(originalFile, p.wrapped || p.bytes);
          const expected = await original(t, browser, originalFile);
          const { page, errors, requests } = await openTab(t, browser, fileUrl(locked));

          if (!sourceHide) {
            const focus = await page.evaluate(() => {
              const field = document.activeElement;
              return { type: field.type, label: field.labels && field.labels[0] && field.labels[0].textContent };
            });
            assert.deepEqual(focus, { type: 'password', label: 'Password' }, 'the password field has the focus');

            // Refused, and the visitor may try again in the same field.
            await submit(page, WRONG_PASSWORD);
            await waitForAlert(page, /password/);
            assert.equal(await page.$$eval('#sealdex-payload', (found) => found.length), 1,
              'the template was replaced');
            assert.equal(await page.evaluate(() => document.activeElement.type), 'password');
            await submit(page, password);
          }
          await waitForDecodedPage(page);
          const actual = await shown(page);
          assert.equal(actual.title, expected.title);
          assert.equal(actual.text, expected.text);
          assert.equal(actual.html, expected.html);
          assert.ok(Buffer.from(await page.screenshot()).equals(expected.picture), 'the decoded page looks different');
          assert.deepEqual(errors, []);
          assertNoRemoteRequests(requests);
        });
      }
    }

    await t.test('a page shown once the list was read in the background', async (t) => {
      const { page: locked } = lockPage(t, {
        template: PLAIN, bytes: UTF8_PAGE, password: PASSWORD, extraFiles: { 'picture.svg': PICTURE },
      });
      const { page, errors } = await openTab(t, browser, fileUrl(locked));
      await page.waitForFunction(() => window.SealdexDecoder.preparationState().finished !== null);
      await submit(page, PASSWORD);
      await waitForDecodedPage(page);
      assert.match((await shown(page)).text, /Grüße aus Köln 🌍 — 世界/);
      assert.deepEqual(errors, []);
    });

    // What a template with a payload of its own does once it has the page's
    // bytes: the same page, with the same characters, as the password form
    // shows.
    await t.test('showPage shows bytes that another template opened', async (t) => {
      const c = CHARSET_CASES[0];
      const { page: unlocked } = await unlock(t, browser, { bytes: c.bytes });
      const expected = await shown(unlocked);
      const { page, errors } = await openTab(t, browser,
        fileUrl(path.join(TEMPLATES_BUILT, PLAIN, 'index.html')));
      await page.evaluate((bytes) => window.SealdexDecoder.showPage(Uint8Array.from(bytes)), Array.from(c.bytes));
      await page.waitForFunction(() => !document.getElementById('sealdex-payload') &&
        document.readyState === 'complete');
      assert.deepEqual(await shown(page), expected);
      assert.equal(await page.evaluate(() => typeof window.SealdexDecoder), 'undefined');
      assert.deepEqual(errors, []);
    });

    await t.test('Source Hide refuses a page locked with another password', async (t) => {
      const { page: locked } = lockPage(t, { template: SOURCE_HIDE, bytes: UTF8_PAGE, password: 'other' });
      const { page, errors } = await openTab(t, browser, fileUrl(locked));
      await page.waitForFunction(() => /cannot be shown/.test(document.getElementById('status').textContent));
      assert.equal(await page.$$eval('#sealdex-payload', (found) => found.length), 1);
      assert.deepEqual(errors, []);
    });

    // Each page opened directly and unlocked shows the same characters.
    for (const c of CHARSET_CASES) {
      await t.test(`characters as opened directly: ${c.name}`, async (t) => {
        const { dir, page, errors } = await unlock(t, browser, { pageName: c.pageName, bytes: c.bytes });
        const originalFile = path.join(dir, `original${path.extname(c.pageName || 'x.html')}`);
        fs.writeFileSync(originalFile, c.bytes);
        const direct = await original(t, browser, originalFile);
        const unlocked = await shown(page);
        assert.ok(!/[ÐÑÂÃ][\u0080-\u00ff]|\ufffd/.test(direct.text), `the browser itself shows mojibake: ${direct.text}`);
        assert.equal(unlocked.text.trim(), direct.text.trim());
        if (!c.pageName) assert.equal(unlocked.title, direct.title);
        assert.deepEqual(errors, []);
      });
    }

    for (const template of templateNames()) {
      await t.test(`${template}: the preview renders without errors and fits small screens`, async (t) => {
        const { page, errors, requests } = await openTab(t, browser,
          fileUrl(path.join(TEMPLATES_BUILT, template, 'index.html')));
        await page.waitForFunction(() => /preview/i.test(document.body.innerText));
        if (template !== SOURCE_HIDE) {
          await page.keyboard.press('Enter');
          await waitForAlert(page, /preview/);
        }
        assert.equal(await page.$$eval('#sealdex-payload', (found) => found.length), 1);
        assert.deepEqual(errors, []);
        assertNoRemoteRequests(requests);

        // A phone screen, and a laptop screen at 200% zoom: everything fits
        // the width, with no sideways scrolling.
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
      });
    }
  });
}
