#!/usr/bin/env node
// Writes tests/fixtures/strong-2-vectors.txt: known answers of the second
// version of the strong payload format (several passwords, a site's salt and
// identity), sealed here with Node's own AES-GCM and hash-wasm's Argon2id,
// apart from both the C++ sealer and the template's opener, which must each
// agree with them. Run it again only when the format changes:
//   node tests/templates/StrongMakeVectors2.js
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { argon2id } = require('hash-wasm');
const { be, literals, seal, plainOf, payloadLines } = require('./StrongVectors.js');

const OUT = path.join(__dirname, '..', 'fixtures', 'strong-2-vectors.txt');

function bytesOf(seed, count) {
  const out = [];
  for (let i = 0; out.length * 32 < count; i++) out.push(crypto.createHash('sha256').update(`${seed} ${i}`).digest());
  return Buffer.concat(out).subarray(0, count);
}

async function makeVector(v) {
  const salt = bytesOf(v.name + ' salt', 16);
  const identity = bytesOf(v.name + ' identity', 16);
  const prefix = bytesOf(v.name + ' prefix', 7);
  const keyNonces = bytesOf(v.name + ' key nonces', 12 * v.passwords.length);
  const contentKey = bytesOf(v.name + ' content key', 32);
  const plain = plainOf(v.page, v.wrap);
  const fixed = Buffer.concat([Buffer.from('strong-2'), be(v.memory, 4), be(v.passes, 4), be(v.lanes, 4), salt,
    identity, be(v.remember, 4), be(v.chunk, 4), be(plain.length, 8), prefix, Buffer.from([v.passwords.length])]);
  const slots = [];
  for (let i = 0; i < v.passwords.length; i++) {
    const passwordKey = Buffer.from(await argon2id({
      password: Buffer.from(v.passwords[i], 'utf8'), salt, parallelism: v.lanes, iterations: v.passes,
      memorySize: v.memory, hashLength: 32, outputType: 'binary',
    }));
    const nonce = keyNonces.subarray(12 * i, 12 * i + 12);
    slots.push(nonce, seal(passwordKey, nonce, fixed, contentKey));
  }
  const header = Buffer.concat([fixed, ...slots]);
  // The header is one literal however long, so that an opener finds it whole.
  const lines = [header.toString('base64')];
  const chunks = plain.length === 0 ? 1 : Math.ceil(plain.length / v.chunk);
  for (let i = 0; i < chunks; i++) {
    const nonce = Buffer.concat([prefix, be(i, 4), Buffer.from([i + 1 === chunks ? 1 : 0])]);
    lines.push(...literals(seal(contentKey, nonce, header, plain.subarray(i * v.chunk, (i + 1) * v.chunk))));
  }
  return [
    `name = ${v.name}`,
    `passwords = ${v.passwords.map((p) => Buffer.from(p, 'utf8').toString('hex')).join(',')}`,
    `wrap = ${v.wrap ? 1 : 0}`,
    `memory = ${v.memory}`, `passes = ${v.passes}`, `lanes = ${v.lanes}`, `chunk = ${v.chunk}`,
    `remember = ${v.remember}`,
    `salt = ${salt.toString('hex')}`, `identity = ${identity.toString('hex')}`,
    `prefix = ${prefix.toString('hex')}`, `keynonces = ${keyNonces.toString('hex')}`,
    `contentkey = ${contentKey.toString('hex')}`,
    `page = ${v.page.toString('hex')}`,
    ...payloadLines(lines),
  ].join('\n');
}

const VECTORS = [
  { name: 'two passwords, a chunk of several lines', passwords: ['one of two', 'two of two'], wrap: false,
    memory: 128, passes: 1, lanes: 1, chunk: 1 << 20, remember: 30,
    page: Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 13 + 5) & 0xFF)) },
  { name: 'one password, empty page', passwords: ['correct horse'], wrap: false, memory: 64, passes: 1, lanes: 1,
    chunk: 16, remember: 30, page: Buffer.alloc(0) },
  { name: 'three passwords, short last chunk', passwords: ['Tür-Schloß 7', 'second', 'drittes Passwort'],
    wrap: false, memory: 256, passes: 2, lanes: 2, chunk: 16, remember: 0,
    page: Buffer.from('<p>Grüße – 40 bytes of page text.</p>\n') },
  { name: 'text page, 64 passwords', passwords: Array.from({ length: 64 }, (_, i) => `pw ${i}`), wrap: true,
    memory: 64, passes: 1, lanes: 1, chunk: 26, remember: 3650, page: Buffer.from('a line of text') },
  { name: 'chunk indexes above 255', passwords: ['a much longer pass phrase'], wrap: false,
    memory: 1024, passes: 1, lanes: 1, chunk: 4, remember: 7,
    page: Buffer.from(Array.from({ length: 1100 }, (_, i) => (i * 7 + 3) & 0xFF)) },
];

(async () => {
  const blocks = [];
  for (const v of VECTORS) blocks.push(await makeVector(v));
  fs.writeFileSync(OUT, '# Known answers of the strong payload format\'s second version, from\n' +
    '# tests/templates/StrongMakeVectors2.js. Each block: hex inputs (passwords as UTF-8, comma-separated;\n' +
    '# key nonces one after the other), then the payload text, one line each, joined with CR LF and ended\n' +
    '# with CR LF.\n\n' + blocks.join('\n\n') + '\n');
  console.log(`wrote ${OUT}`);
})();
