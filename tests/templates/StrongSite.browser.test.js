// One password for a whole site, in headless Chromium and Firefox over
// http://127.0.0.1: a site locked by the built program with two passwords;
// typed once with remember-me, its other pages open without typing (by a
// link and in a new tab); another site is not opened by that key; each
// password opens a page; after --relock without one of them, that one is
// refused and the remembered browser is asked again; a page of the first
// version beside a new one opens with the new script.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { SEALDEX, SOURCE_DIR, TEMPLATES_BUILT, BROWSERS, requireBuiltProgram, tempDir, launchBrowser,
  serveFolder } = require('./Support.js');

const TEMPLATE = 'Strong Password';
const FIRST = 'first site pass phrase';
const SECOND = 'zweites Passwort für alle';
const OTHER = 'another site entirely';

function page(title, body) {
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${title}</title></head><body>${body}</body></html>\n`;
}

function run(args, input = '') {
  return execFileSync(SEALDEX, args, { input, env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' },
    stdio: ['pipe', 'pipe', 'pipe'] });
}

// A page of the first version: the template's page with the first
// version's declaration and a known answer of that version between its markers.
function firstVersionPage() {
  const text = fs.readFileSync(path.join(SOURCE_DIR, 'tests', 'fixtures', 'strong-1-vectors.txt'), 'utf8');
  const block = text.split('\n\n').find((b) => b.startsWith('name = chunks with a short last one'));
  const payload = block.split('\n').filter((l) => l.startsWith('payload = ')).map((l) => l.slice(10) + '\r\n').join('');
  const password = Buffer.from(/^password = (.*)$/m.exec(block)[1], 'hex').toString('utf8');
  const shown = Buffer.from(/^page = (.*)$/m.exec(block)[1], 'hex').toString('utf8');
  const html = fs.readFileSync(path.join(TEMPLATES_BUILT, TEMPLATE, 'index.html'), 'latin1')
    .replace('content="strong-2"', 'content="strong-1"');
  const begin = html.indexOf('//Page Begin\r\n') + 14;
  return { html: html.slice(0, begin) + payload + html.slice(html.indexOf('//Page End')), password, shown };
}

function makeSites(t) {
  requireBuiltProgram();
  const root = tempDir(t, 'sealdex-site-');
  const backups = tempDir(t, 'sealdex-site-backups-');
  const site = path.join(root, 'members');
  fs.mkdirSync(path.join(site, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(site, 'a.html'), page('Page A', '<p>A</p><a id="next" href="b.html">to B</a>'));
  fs.writeFileSync(path.join(site, 'b.html'), page('Page B', '<p>B</p>'));
  fs.writeFileSync(path.join(site, 'sub', 'c.html'), page('Page C', '<p>C</p>'));
  run(['--password-file', '-', '--site', TEMPLATE, site, path.join(backups, 'members')], `${FIRST}\n${SECOND}\n`);
  const other = path.join(root, 'other');
  fs.mkdirSync(other);
  fs.writeFileSync(path.join(other, 'x.html'), page('Page X', '<p>X</p>'));
  run(['--site', TEMPLATE, other, path.join(backups, 'other'), OTHER]);
  // Two versions side by side: a new lock puts the new script files beside
  // the page of the first version.
  const mixed = path.join(root, 'mixed');
  fs.mkdirSync(mixed);
  const old = firstVersionPage();
  fs.writeFileSync(path.join(mixed, 'old.html'), old.html, 'latin1');
  fs.writeFileSync(path.join(mixed, 'new.html'), page('New page', '<p>new</p>'));
  run([TEMPLATE, path.join(mixed, 'new.html'), path.join(backups, 'new.html'), OTHER]);
  return { root, backups, site, old };
}

async function openTab(browser, url) {
  const tab = await browser.newPage();
  tab.setDefaultTimeout(30000);
  tab.errors = [];
  tab.on('pageerror', (error) => tab.errors.push(error.message));
  await tab.goto(url);
  return tab;
}

const shown = (tab, title) => tab.waitForFunction((expected) => document.title === expected &&
  !document.getElementById('sealdex-payload') && document.readyState === 'complete', {}, title);

// The prompt, settled: the remembered key was looked for and none opened the page.
const prompting = (tab) => tab.waitForFunction(() => {
  const form = document.getElementById('unlock');
  return form && form.getAttribute('data-remembered') === 'no' && document.activeElement.id === 'password';
});

async function typeAndEnter(tab, text, remember = false) {
  await tab.keyboard.type(text);
  if (remember) {
    await tab.keyboard.press('Tab');
    await tab.keyboard.press(' ');
  }
  await tab.keyboard.press('Enter');
}

const alertSays = (tab, text) => tab.waitForFunction((x) => {
  const e = document.querySelector('[role="alert"]');
  return e && !e.hidden && e.textContent.includes(x);
}, {}, text);

for (const kind of BROWSERS) test(`one password for a whole site in ${kind.name}`, async (t) => {
  const { root, backups, site, old } = makeSites(t);
  const base = (await serveFolder(root, t)).url;
  const browser = await launchBrowser(t, kind);

  await t.test('each of the site\'s passwords opens its pages; one derivation serves them all', async () => {
    for (const [name, password, title] of [['a.html', SECOND, 'Page A'], ['b.html', FIRST, 'Page B']]) {
      const tab = await openTab(browser, base + 'members/' + name);
      await prompting(tab);
      await typeAndEnter(tab, password);
      await shown(tab, title);
      assert.deepEqual(tab.errors, []);
      await tab.close();
    }
  });

  await t.test('typed once, the other pages open without typing, by a link and in a new tab', async () => {
    const tab = await openTab(browser, base + 'members/a.html');
    await prompting(tab);
    await typeAndEnter(tab, FIRST, true);
    await shown(tab, 'Page A');
    await Promise.all([tab.waitForNavigation(), tab.click('#next')]);
    await shown(tab, 'Page B');
    const fresh = await openTab(browser, base + 'members/sub/c.html');
    await shown(fresh, 'Page C');
    assert.deepEqual([...tab.errors, ...fresh.errors], []);
    await fresh.close();
    await tab.close();
  });

  await t.test('another site is not opened by the remembered key', async () => {
    const tab = await openTab(browser, base + 'other/x.html');
    await prompting(tab);
    assert.equal(await tab.evaluate(() => !!document.getElementById('sealdex-payload')), true);
    await typeAndEnter(tab, OTHER);
    await shown(tab, 'Page X');
    await tab.close();
  });

  await t.test('a page of the first version beside a new one opens with the new script', async () => {
    const tab = await openTab(browser, base + 'mixed/old.html');
    await tab.waitForSelector('#password');
    await typeAndEnter(tab, old.password);
    await tab.waitForFunction(() => !document.getElementById('sealdex-payload'));
    assert.equal(await tab.evaluate(() => document.body.innerHTML.includes('Grüße')), old.shown.includes('Grüße'));
    const fresh = await openTab(browser, base + 'mixed/new.html');
    await prompting(fresh);
    await typeAndEnter(fresh, OTHER);
    await shown(fresh, 'New page');
    assert.deepEqual([...tab.errors, ...fresh.errors], []);
    await fresh.close();
    await tab.close();
  });

  await t.test('after --relock without the first password, it is refused and the browser is asked again', async () => {
    run(['--password-file', '-', '--relock', TEMPLATE, site, path.join(backups, 'members')], `${SECOND}\n`);
    const tab = await openTab(browser, base + 'members/b.html');
    await alertSays(tab, 'no longer opens this page');
    assert.equal(await tab.evaluate(() => !!document.getElementById('sealdex-payload')), true);
    await typeAndEnter(tab, FIRST);
    await alertSays(tab, 'Wrong password');
    await tab.evaluate(() => { document.getElementById('password').value = ''; });
    await typeAndEnter(tab, SECOND);
    await shown(tab, 'Page B');
    await tab.close();
  });

  await t.test('#forget forgets the site on this device', async () => {
    let tab = await openTab(browser, base + 'members/a.html');
    await prompting(tab);
    await typeAndEnter(tab, SECOND, true);
    await shown(tab, 'Page A');
    await tab.goto(base + 'members/b.html#forget');
    await tab.waitForFunction(() => document.getElementById('status').textContent.includes('no longer remembers'));
    assert.equal(await tab.evaluate(() => location.hash), '');
    await tab.close();
    tab = await openTab(browser, base + 'members/sub/c.html');
    await prompting(tab);
    await tab.close();
  });
});
