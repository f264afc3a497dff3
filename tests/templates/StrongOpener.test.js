// The Strong Password template's opener, in Node: the known answers that the
// C++ sealer also meets, every kind of damage, and both AES-GCM backends
// (WebCrypto, and the JavaScript one used where WebCrypto is missing).
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { argon2id } = require('hash-wasm');
const { gcm } = require('@noble/ciphers/aes.js');
const { TEMPLATES_SOURCE } = require('./Support.js');
const { loadVectors, attempt, plainOf, literalsOf, joinLiterals } = require('./StrongVectors.js');

const strong = require(path.join(TEMPLATES_SOURCE, 'Strong Password', 'sealdex-strong.js'));

const BACKENDS = {
  WebCrypto: { argon2id, aes: strong.webCryptoAes(globalThis.crypto.subtle) },
  'JavaScript AES-GCM': { argon2id, aes: strong.plainAes(gcm) },
};

const VECTORS = loadVectors('strong-1-vectors.txt').map((v) => ({
  ...v,
  password: Buffer.from(v.password, 'hex').toString('utf8'),
}));

test('the known answers open byte for byte with either AES-GCM', async (t) => {
  assert.equal(VECTORS.length, 4);
  for (const [backendName, backend] of Object.entries(BACKENDS)) {
    for (const v of VECTORS) {
      await t.test(`${backendName}: ${v.name}`, async () => {
        const expected = plainOf(v.page, v.wrap);
        // As the browser hands it over: the whole payload block, with the
        // markers and line feeds for CR LF.
        const block = `\nSealdexPage(\n//Page Begin\n${v.payload.replace(/\r\n/g, '\n')}//Page End\n`;
        assert.deepEqual(await attempt(block, v.password, backend), expected);
        assert.deepEqual(await attempt(v.payload, v.password, backend), expected);
        assert.equal(await attempt(v.payload, v.password + 'x', backend), 'wrong');
      });
    }
  }
});

test('every change to a locked page is refused, never shown', async (t) => {
  const v = VECTORS.find((x) => x.name === 'chunks with a short last one');
  const literals = literalsOf(v.payload);
  assert.equal(literals.length, 4);  // header and three chunks

  const cases = [];
  const fields = { 'format name': 3, memory: 11, passes: 15, lanes: 19, salt: 27, 'chunk size': 39,
    'page size': 47, 'nonce prefix': 50, 'key nonce': 60, 'sealed key': 70, 'key tag': 110 };
  for (const [name, offset] of Object.entries(fields)) {
    const header = Buffer.from(literals[0], 'base64');
    header[offset] ^= 1;
    cases.push([`header ${name}`, joinLiterals([header.toString('base64'), ...literals.slice(1)])]);
  }
  const chunk = Buffer.from(literals[2], 'base64');
  chunk[3] ^= 0x40;
  cases.push(['a byte of the page', joinLiterals([literals[0], literals[1], chunk.toString('base64'), literals[3]])]);
  const spare = literals[1];
  assert.ok(spare.endsWith('='));
  const bumped = spare.slice(0, -2) + String.fromCharCode(spare.charCodeAt(spare.length - 2) + 1) + '=';
  cases.push(['spare bits of the base64 text', joinLiterals([literals[0], bumped, literals[2], literals[3]])]);
  cases.push(['a chunk dropped', joinLiterals([literals[0], literals[1], literals[3]])]);
  cases.push(['the last chunk dropped', joinLiterals(literals.slice(0, 3))]);
  cases.push(['chunks swapped', joinLiterals([literals[0], literals[2], literals[1], literals[3]])]);
  cases.push(['a chunk added', joinLiterals([...literals, literals[3]])]);
  cases.push(['cut in the middle', v.payload.slice(0, Math.floor(v.payload.length / 2))]);
  cases.push(['text after the list', v.payload + 'alert(1)']);
  cases.push(['another character between literals', v.payload.replace("',\r\n", "',;\r\n")]);

  for (const [name, text] of cases) {
    await t.test(name, async () => {
      for (const backend of Object.values(BACKENDS)) {
        const result = await attempt(text, v.password, backend);
        assert.ok(result === 'wrong' || result === 'damaged', `opened: ${result}`);
      }
    });
  }
});

test('a template\'s placeholder list is a preview, not a damaged page', () => {
  const html = fs.readFileSync(path.join(TEMPLATES_SOURCE, 'Strong Password', 'index.html'), 'latin1');
  const block = html.slice(html.indexOf('SealdexPage('), html.indexOf('//Page End') + 11);
  assert.equal(strong.parsePayload(block).locked, false);
  assert.match(html, /<meta name="sealdex-format" content="strong-2">/);
  assert.ok(html.indexOf('sealdex-format') < html.indexOf('//Page Begin'));
});

test('a share link\'s password is read from the fragment only', () => {
  const cases = [
    ['#password=secret', 'secret'],
    ['#password=T%C3%BCr%20Schlo%C3%9F%207', 'Tür Schloß 7'],
    ['#password=a%26b%3Dc', 'a&b=c'],
    ['#lang=de&password=two+words', 'two words'],
    ['#password=', ''],
    ['', null],
    ['#top', null],
    ['#xpassword=secret', null],
    ['#password=%E0%A4%A', null],
  ];
  for (const [hash, expected] of cases) assert.equal(strong.sharedPassword(hash), expected, hash);
});
