// Every shipped template against the rules that the lock relies on, byte for
// byte, and the files that all templates share.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const {
  BEGIN_MARKER, END_MARKER, SOURCE_HIDE, SHARED_DIR, DECODER, TEMPLATES_SOURCE, TEMPLATES_BUILT,
  templateNames, loadDecoder, requireBuiltProgram,
} = require('./Support.js');

const LIMIT = 30000;

function filesUnder(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    return entry.isDirectory() ? filesUnder(full) : [full];
  });
}

test('the templates folder ships Source Hide and at least two password templates', () => {
  const names = templateNames();
  assert.ok(names.includes(SOURCE_HIDE), `no "${SOURCE_HIDE}" in ${names.join(', ')}`);
  assert.ok(names.filter((name) => name !== SOURCE_HIDE).length >= 2, names.join(', '));
});

test('each template\'s index.html meets the marker rules', async (t) => {
  for (const name of templateNames()) {
    await t.test(name, () => {
      const file = path.join(TEMPLATES_SOURCE, name, 'index.html');
      assert.ok(fs.existsSync(file), 'no index.html (in small letters) at the top level');
      const text = fs.readFileSync(file).toString('latin1');

      const begin = text.indexOf(BEGIN_MARKER);
      assert.ok(begin >= 0 && begin < LIMIT, `"${BEGIN_MARKER}" must begin within the first ${LIMIT} bytes`);
      assert.equal(text.slice(begin + BEGIN_MARKER.length, begin + BEGIN_MARKER.length + 2), '\r\n',
        'CR LF must follow the begin marker directly');

      const end = text.indexOf(END_MARKER, begin);
      assert.ok(end >= begin + BEGIN_MARKER.length + 2, `"${END_MARKER}" must follow the begin marker's line`);
      assert.ok(end - begin < LIMIT, `"${END_MARKER}" must begin within ${LIMIT} bytes of the begin marker`);
      assert.equal(text.indexOf(END_MARKER), end, 'the first end marker must be the one after the begin marker');
      assert.equal(text[end - 1], '\n', `"${END_MARKER}" must begin a line of its own`);
      assert.ok(!text.slice(0, end).includes('\0'), 'no 0 byte may stand before the end marker');

      // The payload is a list of literals closed by ");", so the script text
      // before the marker leaves a parenthesis open.
      assert.match(text.slice(0, begin), /\(\s*$/, 'the text before the begin marker must end in "("');

      // The placeholder list between the markers is what the preview reads:
      // a list without a check value, closed as the payload is.
      const placeholder = text.slice(begin + BEGIN_MARKER.length + 2, end);
      assert.match(placeholder, /^('[^'\r\n]*',\r\n)*'[^'\r\n]*'\);\r\n$/);
      assert.equal(loadDecoder().readPayload({ textContent: text.slice(begin - 20, end) }).locked, false);
    });
  }
});

test('the build puts the shared files into every template folder and nowhere else', () => {
  requireBuiltProgram();
  const sharedSource = path.join(TEMPLATES_SOURCE, SHARED_DIR);
  const shared = fs.readdirSync(sharedSource);
  assert.ok(shared.includes(DECODER));
  // The wizard and the lock take every entry of Templates/ for a template.
  assert.deepEqual(fs.readdirSync(TEMPLATES_BUILT).sort(), templateNames());
  for (const name of templateNames()) {
    assert.ok(!fs.existsSync(path.join(TEMPLATES_SOURCE, name, DECODER)),
      `templates/${name} keeps its own ${DECODER}`);
    for (const file of shared) {
      const built = path.join(TEMPLATES_BUILT, name, file);
      assert.ok(fs.existsSync(built), `${built} is missing`);
      assert.ok(fs.readFileSync(built).equals(fs.readFileSync(path.join(sharedSource, file))),
        `${built} differs from templates/${SHARED_DIR}/${file}`);
    }
  }
});

test('the templates reach nothing outside their own folder', async (t) => {
  for (const name of [...templateNames(), SHARED_DIR]) {
    await t.test(name, () => {
      for (const file of filesUnder(path.join(TEMPLATES_SOURCE, name))) {
        const text = fs.readFileSync(file, 'utf8');
        assert.doesNotMatch(text, /\b(?:https?|wss?|ftp):\/\//i, `${file} names a network address`);
        assert.doesNotMatch(text, /(?:src|href)\s*=\s*["']?\/\//i, `${file} loads from another host`);
        assert.doesNotMatch(text, /@import|url\(\s*["']?(?!data:)[a-z]+:/i, `${file} loads from elsewhere`);
      }
    });
  }
});

test('Source Hide defines its preset password once', () => {
  const text = fs.readFileSync(path.join(TEMPLATES_SOURCE, SOURCE_HIDE, 'index.html'), 'utf8');
  const uses = text.match(/bramble/g) || [];
  assert.equal(uses.length, 1);
});
