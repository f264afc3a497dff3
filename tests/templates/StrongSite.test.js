// The second version of the strong format in the template's opener, in Node:
// the known answers of tests/fixtures/strong-2-vectors.txt (made by
// StrongMakeVectors2.js with Node's own AES-GCM, apart from this opener),
// opened with every password and both AES-GCM backends; headers that ask for
// more work than any lock writes, refused before any derivation; damage.
'use strict';

const assert = require('node:assert/strict');
const path = require('node:path');
const { test } = require('node:test');
const { argon2id } = require('hash-wasm');
const { gcm } = require('@noble/ciphers/aes.js');
const { TEMPLATES_SOURCE } = require('./Support.js');
const { loadVectors, attempt, plainOf, literalsOf, joinLiterals } = require('./StrongVectors.js');

const strong = require(path.join(TEMPLATES_SOURCE, 'Strong Password', 'sealdex-strong.js'));

// Argon2id that counts its calls: one derivation per try, whatever the
// number of passwords.
let derivations = 0;
function countingArgon2id(options) {
  derivations++;
  return argon2id(options);
}

const BACKENDS = {
  WebCrypto: { argon2id: countingArgon2id, aes: strong.webCryptoAes(globalThis.crypto.subtle) },
  'JavaScript AES-GCM': { argon2id: countingArgon2id, aes: strong.plainAes(gcm) },
};

const V2 = loadVectors('strong-2-vectors.txt').map((v) => ({
  ...v,
  passwords: v.passwords.split(',').map((hex) => Buffer.from(hex, 'hex').toString('utf8')),
}));
const V1 = loadVectors('strong-1-vectors.txt');

test('the second version\'s known answers open with each of their passwords, one derivation a try', async (t) => {
  assert.equal(V2.length, 5);
  for (const [backendName, backend] of Object.entries(BACKENDS)) {
    for (const v of V2) {
      await t.test(`${backendName}: ${v.name}`, async () => {
        const expected = plainOf(v.page, v.wrap);
        const parsed = strong.parsePayload(v.payload);
        assert.equal(parsed.version, 2);
        assert.equal(parsed.rememberDays, Number(v.remember));
        assert.equal(parsed.site, v.identity);
        const last = v.passwords.length - 1;
        for (const i of new Set([0, Math.floor(last / 2), last])) {
          derivations = 0;
          assert.deepEqual(await attempt(v.payload, v.passwords[i], backend), expected);
          assert.equal(derivations, 1);
        }
        derivations = 0;
        assert.equal(await attempt(v.payload, v.passwords[0] + 'x', backend), 'wrong');
        assert.equal(derivations, 1);
      });
    }
  }
});

test('a remembered site key opens every page of its site and no other', async () => {
  const aes = BACKENDS.WebCrypto.aes;
  const v = V2.find((x) => x.name === 'three passwords, short last chunk');
  const opened = await strong.openWithPassword(strong.parsePayload(v.payload), v.passwords[1], BACKENDS.WebCrypto);
  assert.equal(opened.result, 'shown');
  assert.equal(opened.siteKey.extractable, false);
  assert.deepEqual(Buffer.from(await strong.openWithSiteKey(strong.parsePayload(v.payload), opened.siteKey, aes)), v.page);
  // Another site's page (other salt): the key opens no slot.
  const other = V2.find((x) => x.name === 'one password, empty page');
  assert.equal(await strong.openWithSiteKey(strong.parsePayload(other.payload), opened.siteKey, aes), null);
});

// Puts `value` as a big-endian number of `bytes` bytes at `offset`.
function withField(header, offset, value, bytes = 4) {
  const out = Buffer.from(header);
  for (let i = bytes - 1; i >= 0; i--, value = Math.floor(value / 256)) out[offset + i] = value % 256;
  return out;
}

test('headers that ask for more work than any lock writes are refused before any derivation', async (t) => {
  const v1 = V1.find((x) => x.name === 'chunks with a short last one');
  const v2 = V2.find((x) => x.name === 'three passwords, short last chunk');
  // [name, [offset, value] in version 1, [offset, value] in version 2], the
  // same table as the C++ opener's.
  const cases = [
    ['4 GiB of memory', [[8, 4 * 1024 * 1024]], [[8, 4 * 1024 * 1024]]],
    ['1,024 passes', [[12, 1024]], [[12, 1024]]],
    ['256 MiB and 8 passes: more memory passes than 1 GiB', [[8, 256 * 1024], [12, 8]], [[8, 256 * 1024], [12, 8]]],
    ['255 lanes', [[16, 255]], [[16, 255]]],
    ['64 MiB chunks', [[36, 64 << 20]], [[56, 64 << 20]]],
    ['no pass', [[12, 0]], [[12, 0]]],
  ];
  for (const [name, changes1, changes2] of cases) {
    await t.test(name, async () => {
      for (const [v, changes] of [[v1, changes1], [v2, changes2]]) {
        const literals = literalsOf(v.payload);
        let header = Buffer.from(literals[0], 'base64');
        for (const [offset, value] of changes) header = withField(header, offset, value);
        derivations = 0;
        const password = v.passwords ? v.passwords[0] : Buffer.from(v.password, 'hex').toString('utf8');
        assert.equal(await attempt(joinLiterals([header.toString('base64'), ...literals.slice(1)]), password,
          BACKENDS.WebCrypto), 'refused');
        assert.equal(derivations, 0);
      }
    });
  }
});

test('every change to a second-version page is refused, never shown', async (t) => {
  const v = V2.find((x) => x.name === 'three passwords, short last chunk');
  const literals = literalsOf(v.payload);
  const cases = [];
  const fields = { 'format name': 7, salt: 27, identity: 40, 'remember days': 55, 'chunk size': 59,
    'page size': 67, 'nonce prefix': 70, 'slot nonce': 80, 'sealed key': 100, 'last slot tag': 76 + 180 - 1 };
  for (const [name, offset] of Object.entries(fields)) {
    const header = Buffer.from(literals[0], 'base64');
    header[offset] ^= 1;
    cases.push([`header ${name}`, joinLiterals([header.toString('base64'), ...literals.slice(1)])]);
  }
  for (const count of [0, 2, 4, 65]) {
    const header = Buffer.from(literals[0], 'base64');
    header[75] = count;
    cases.push([`${count} passwords in the count`, joinLiterals([header.toString('base64'), ...literals.slice(1)])]);
  }
  cases.push(['a slot dropped', joinLiterals([Buffer.from(literals[0], 'base64').subarray(0, 76 + 120).toString('base64'),
    ...literals.slice(1)])]);
  cases.push(['chunks swapped', joinLiterals([literals[0], literals[2], literals[1], ...literals.slice(3)])]);
  cases.push(['the last chunk dropped', joinLiterals(literals.slice(0, -1))]);
  for (const [name, text] of cases) {
    await t.test(name, async () => {
      for (const password of v.passwords) {
        const result = await attempt(text, password, BACKENDS['JavaScript AES-GCM']);
        assert.ok(result === 'wrong' || result === 'damaged', `opened: ${result}`);
      }
    });
  }
});
