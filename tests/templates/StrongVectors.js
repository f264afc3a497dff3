// The known answers of the strong payload format, both versions: how
// StrongMakeVectors.js and StrongMakeVectors2.js seal them with Node's own
// AES-GCM, and how the opener's tests read them back and try them.
'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { SOURCE_DIR, TEMPLATES_SOURCE } = require('./Support.js');

const strong = require(path.join(TEMPLATES_SOURCE, 'Strong Password', 'sealdex-strong.js'));

const LINE_CHARS = 1024;

// ---- Sealing -----------------------------------------------------------------

// `value` as a big-endian number of `bytes` bytes.
function be(value, bytes) {
  const out = Buffer.alloc(bytes);
  for (let i = bytes - 1; i >= 0; i--, value = Math.floor(value / 256)) out[i] = value % 256;
  return out;
}

// `bytes` in base64, cut into the lines of string literals that a lock
// writes (one empty line for no bytes).
function literals(bytes) {
  const text = bytes.toString('base64');
  const lines = [];
  for (let at = 0; at < text.length || lines.length === 0; at += LINE_CHARS) lines.push(text.slice(at, at + LINE_CHARS));
  return lines;
}

function seal(key, nonce, aad, plain) {
  const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce);
  cipher.setAAD(aad);
  return Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
}

// The bytes a lock seals for `page`: a text page wrapped as HTML text.
function plainOf(page, wrap) {
  return wrap ? Buffer.concat([Buffer.from(' <html><body><pre>'), page, Buffer.from('</pre></body></html>')]) : page;
}

// The payload's lines as a vector file holds them: the literals, each but
// the last followed by a comma, the last by the end of the call.
function payloadLines(lines) {
  return lines.map((line, i) => `payload = '${line}'${i + 1 === lines.length ? ');' : ','}`);
}

// ---- Reading and trying ----------------------------------------------------

// The blocks of tests/fixtures/`file`: their fields as written but the page
// (bytes) and wrap (a boolean), and the payload joined with CR LF.
function loadVectors(file) {
  const text = fs.readFileSync(path.join(SOURCE_DIR, 'tests', 'fixtures', file), 'utf8');
  const vectors = [];
  for (const line of text.split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    const at = line.indexOf(' = ');
    const key = line.slice(0, at);
    const value = line.slice(at + 3);
    if (key === 'name') vectors.push({ payload: '' });
    const v = vectors[vectors.length - 1];
    if (key === 'payload') v.payload += value + '\r\n';
    else v[key] = value;
  }
  return vectors.map((v) => ({ ...v, page: Buffer.from(v.page, 'hex'), wrap: v.wrap === '1' }));
}

// What the visitor gets for `payloadText` and `password` from the
// template's opener: 'preview', 'wrong', 'refused' (a header that asks for more work
// than any lock writes), 'damaged' or the page's bytes.
async function attempt(payloadText, password, backend) {
  try {
    const parsed = strong.parsePayload(payloadText);
    if (!parsed.locked) return 'preview';
    const opened = await strong.openWithPassword(parsed, password, backend);
    return opened.result === 'shown' ? Buffer.from(opened.bytes) : opened.result;
  } catch (e) {
    assert.ok(e.damaged, `unexpected error: ${e.stack}`);
    return e.refused ? 'refused' : 'damaged';
  }
}

// The literals of a payload, and a payload made of literals again.
const literalsOf = (payload) => [...payload.matchAll(/'([^']*)'/g)].map((m) => m[1]);
const joinLiterals = (list) => list.map((l, i) => `'${l}'${i + 1 === list.length ? ');' : ','}\r\n`).join('');

module.exports = { be, literals, seal, plainOf, payloadLines, loadVectors, attempt, literalsOf, joinLiterals };
