#!/usr/bin/env node
// Writes tests/fixtures/strong-1-vectors.txt: known answers of the strong
// payload format, sealed here with Node's own AES-GCM and hash-wasm's
// Argon2id, apart from both the C++ sealer and the template's opener, which
// must each agree with them. Run it again only when the format changes:
//   node tests/templates/StrongMakeVectors.js
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { argon2id } = require('hash-wasm');
const { be, literals, seal, plainOf, payloadLines } = require('./StrongVectors.js');

const OUT = path.join(__dirname, '..', 'fixtures', 'strong-1-vectors.txt');

function hexOf(seed, count) {
  return crypto.createHash('sha256').update(seed).digest().subarray(0, count);
}

async function makeVector(v) {
  const salt = hexOf(v.name + ' salt', 16);
  const prefix = hexOf(v.name + ' prefix', 7);
  const keyNonce = hexOf(v.name + ' key nonce', 12);
  const contentKey = hexOf(v.name + ' content key', 32);
  const plain = plainOf(v.page, v.wrap);
  const head = Buffer.concat([Buffer.from('strong-1'), be(v.memory, 4), be(v.passes, 4), be(v.lanes, 4), salt,
    be(v.chunk, 4), be(plain.length, 8), prefix, keyNonce]);
  const passwordKey = Buffer.from(await argon2id({
    password: Buffer.from(v.password, 'utf8'), salt, parallelism: v.lanes, iterations: v.passes,
    memorySize: v.memory, hashLength: 32, outputType: 'binary',
  }));
  const header = Buffer.concat([head, seal(passwordKey, keyNonce, head, contentKey)]);
  const lines = literals(header);
  const chunks = plain.length === 0 ? 1 : Math.ceil(plain.length / v.chunk);
  for (let i = 0; i < chunks; i++) {
    const nonce = Buffer.concat([prefix, be(i, 4), Buffer.from([i + 1 === chunks ? 1 : 0])]);
    lines.push(...literals(seal(contentKey, nonce, header, plain.subarray(i * v.chunk, (i + 1) * v.chunk))));
  }
  return [
    `name = ${v.name}`,
    `password = ${Buffer.from(v.password, 'utf8').toString('hex')}`,
    `wrap = ${v.wrap ? 1 : 0}`,
    `memory = ${v.memory}`, `passes = ${v.passes}`, `lanes = ${v.lanes}`, `chunk = ${v.chunk}`,
    `salt = ${salt.toString('hex')}`, `prefix = ${prefix.toString('hex')}`,
    `keynonce = ${keyNonce.toString('hex')}`, `contentkey = ${contentKey.toString('hex')}`,
    `page = ${v.page.toString('hex')}`,
    ...payloadLines(lines),
  ].join('\n');
}

const VECTORS = [
  { name: 'empty page', password: 'correct horse', wrap: false, memory: 64, passes: 1, lanes: 1, chunk: 16,
    page: Buffer.alloc(0) },
  { name: 'chunks with a short last one', password: 'Tür-Schloß 7', wrap: false, memory: 256, passes: 2,
    lanes: 2, chunk: 16, page: Buffer.from('<p>Grüße – 40 bytes of page text.</p>\n') },
  { name: 'text page, exact chunks', password: 'pw', wrap: true, memory: 64, passes: 3, lanes: 1, chunk: 26,
    page: Buffer.from('a line of text') },
  { name: '19 MiB cost, multi-line chunk', password: 'a much longer pass phrase', wrap: false,
    memory: 19 * 1024, passes: 2, lanes: 1, chunk: 1 << 20,
    page: Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 7 + 3) & 0xFF)) },
];

(async () => {
  const blocks = [];
  for (const v of VECTORS) blocks.push(await makeVector(v));
  fs.writeFileSync(OUT, '# Known answers of the strong payload format, from tests/templates/StrongMakeVectors.js.\n' +
    '# Each block: hex inputs (password as UTF-8), then the payload text, one line each,\n' +
    '# joined with CR LF and ended with CR LF.\n\n' + blocks.join('\n\n') + '\n');
  console.log(`wrote ${OUT}`);
})();
