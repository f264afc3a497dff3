// The shared decoder against payloads that the built program wrote.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const {
  lockPage, payloadOf, decodePayload, loadDecoder, randomBytes, encodeLegacy,
} = require('./Support.js');

const decoder = loadDecoder();
const TEMPLATE = 'Plain Password';
const TEXT_OPENING = ' <html><body><pre>';
const TEXT_CLOSING = '</pre></body></html>';

// A printable ASCII password of `length` bytes whose bytes all differ from
// their neighbours, so that a shifted key sequence cannot pass unnoticed.
function longPassword(length, seed) {
  return Array.from(randomBytes(length, seed), (b) => String.fromCharCode(33 + (b % 94))).join('');
}

// Every byte value three times in a row: with a three-byte password every
// value meets every key byte, so every written form turns up.
function allByteValues() {
  const up = Buffer.from(Array.from({ length: 3 * 256 }, (_, i) => i / 3));
  return Buffer.concat([up, Buffer.from(up).reverse()]);
}

// A page with 0 bytes inside a line, at the end and as the first byte of a
// content line (offset 100).
function pageWithZeros() {
  const page = Buffer.from('<p>zero\0inside</p>'.padEnd(120, '.') + '\0\0end\0', 'latin1');
  page[100] = 0;
  return page;
}

const CASES = [
  { name: 'HTML page, short password', bytes: Buffer.from('<!DOCTYPE html><title>t</title><p>Hello, world.</p>\r\n'), password: 'secret' },
  { name: 'empty page', bytes: Buffer.alloc(0), password: 'secret' },
  { name: 'text page is wrapped', pageName: 'notes.txt', bytes: Buffer.from('Plain text with <b>markup</b>\nand a second line\r\n'), password: 'tx' },
  { name: 'empty text page', pageName: 'empty.txt', bytes: Buffer.alloc(0), password: 'tx' },
  { name: '0 bytes are kept', bytes: pageWithZeros(), password: 'pw' },
  { name: 'all byte values', bytes: allByteValues(), password: 'key' },
  { name: 'one-byte password', bytes: randomBytes(250, 7), password: 'x' },
  { name: '254-byte password', bytes: randomBytes(2000, 11), password: longPassword(254, 3) },
  { name: '255-byte password', bytes: randomBytes(2000, 12), password: longPassword(255, 4) },
  { name: '256-byte password', bytes: randomBytes(2000, 13), password: longPassword(256, 5) },
  { name: '300-byte password', bytes: randomBytes(2000, 14), password: longPassword(300, 6) },
  { name: 'multi-byte UTF-8 password', bytes: Buffer.from('<p>Grüße, 世界 🌍</p>'), password: 'pässwörd-密码-🔑' },
];

test('decodes what the lock wrote, byte for byte', async (t) => {
  for (const c of CASES) {
    await t.test(c.name, (t) => {
      const { page } = lockPage(t, { template: TEMPLATE, pageName: c.pageName, bytes: c.bytes, password: c.password });
      const decoded = decodePayload(payloadOf(fs.readFileSync(page)), c.password);
      assert.ok(decoded !== null, 'the check value refused the right password');
      const expected = c.pageName && c.pageName.endsWith('.txt')
        ? Buffer.concat([Buffer.from(TEXT_OPENING), c.bytes, Buffer.from(TEXT_CLOSING)])
        : c.bytes;
      assert.equal(decoded.length, expected.length);
      assert.ok(decoded.equals(expected), 'the decoded bytes differ from the page');
    });
  }
});

test('the check value alone refuses a password of the same length with another XOR', (t) => {
  const { page } = lockPage(t, { template: TEMPLATE, bytes: Buffer.from('<p>x</p>'), password: 'secret' });
  const payload = payloadOf(fs.readFileSync(page));
  const first = decoder.readCheck(payload);
  assert.equal(first.check, (['s', 'e', 'c', 'r', 'e', 't'].reduce((x, ch) => x ^ ch.charCodeAt(0), 0))
    .toString(16).toUpperCase().padStart(2, '0'));
  for (const wrong of ['secreu', 'secres', 'sécre']) {
    assert.equal(decodePayload(payload, wrong), null, `${wrong} was let through`);
  }
  // A different password with the same XOR passes the check: it is a check,
  // not a proof, and decodes to other bytes.
  const sameXor = decodePayload(payload, 'tecres');
  assert.ok(sameXor !== null && !sameXor.equals(Buffer.from('<p>x</p>')));
});

test('the list read in slices gives what it gives read at once', (t) => {
  const { page } = lockPage(t, { template: TEMPLATE, bytes: randomBytes(300000, 21), password: 'pw' });
  // A pair split across two literals at every literal boundary as well.
  const payload = payloadOf(fs.readFileSync(page)).replace(/',\r\n'/g, "','4','1','");
  const whole = decoder.readPayload({ textContent: payload }).reader;
  const sliced = decoder.readPayload({ textContent: payload }).reader;
  // A deadline already past stops the reader after every stretch it reads.
  let steps = 1;
  while (!sliced.step(0)) steps++;
  assert.ok(steps > 5, `read in ${steps} steps only`);
  const values = whole.finish();
  assert.ok(whole.count > 300000);
  assert.equal(sliced.count, whole.count);
  assert.ok(Buffer.from(sliced.finish()).equals(Buffer.from(values)));
});

test('a template preview holds no check value and is not taken for a locked page', () => {
  const placeholder = "SealdexPage(\r\n//Page Begin\r\n'preview',\r\n'text');\r\n//Page End\r\n";
  const fakeElement = { textContent: placeholder };
  const payload = decoder.readPayload(fakeElement);
  assert.equal(payload.locked, false);
  assert.equal(decoder.openLockedPage(payload, 'anything'), 'preview');
  assert.equal(decoder.readPayload(null).locked, false);
});

test('the list is read as one sequence of written forms', async (t) => {
  const key = decoder.passwordBytes('k');
  const pad = key[0] ^ decoder.MASK;
  const decode = (list) => Array.from(decoder.decodeList(list, 0, key), (b) => b ^ pad);
  await t.test('digits pair up, other characters stand alone, separators are skipped', () => {
    assert.deepEqual(decode("'0aFFG\"',\r\n'~27');"), [0x0A, 0xFF, 0x47, 0x22, 0x7E, 0x27]);
  });
  await t.test('a pair may run on into the next literal', () => {
    assert.deepEqual(decode("'4','1');"), [0x41]);
  });
  await t.test('an empty list decodes to nothing', () => {
    assert.deepEqual(decode(');\r\n'), []);
  });
  for (const [name, list] of [
    ['a lone digit at the end', "'0A4');"],
    ['a digit followed by another character', "'4G');"],
    ['a character beyond one byte', "'\u4e16');"],
    ['a character beyond ASCII', "'\u00e9');"],
  ]) {
    await t.test(`throws on ${name}`, () => {
      assert.throws(() => decoder.decodeList(list, 0, key), /damaged/);
    });
  }
  await t.test('refuses an empty password', () => {
    assert.throws(() => decoder.decodeList("'41');", 0, new Uint8Array(0)), /empty/);
  });
});

test('the page is read with the charset it declares', async (t) => {
  const pad = (s) => s.padEnd(1100, ' ');
  const cases = [
    ['no declaration', '<html><p>x', 'utf-8'],
    ['meta charset', '<meta charset="windows-1252">', 'windows-1252'],
    ['unquoted, upper case, an alias', '<META CHARSET=ISO-8859-1>', 'windows-1252'],
    ['http-equiv and content', '<meta http-equiv="Content-Type" content="text/html; charset=Shift_JIS">', 'shift_jis'],
    ['content before http-equiv, quoted charset', `<meta content="text/html; charset='euc-kr'" http-equiv=content-type>`, 'euc-kr'],
    ['content without http-equiv is ignored', '<meta content="text/html; charset=koi8-r">', 'utf-8'],
    ['inside a comment', '<!-- <meta charset="koi8-r"> -->', 'utf-8'],
    ['after a comment', '<!-- x --><meta charset="koi8-r">', 'koi8-r'],
    ['an attribute of another tag holding ">"', '<div title="a><meta charset=gbk>"><meta charset="koi8-r">', 'koi8-r'],
    ['an unknown label, then a known one', '<meta charset="no-such"><meta charset="koi8-r">', 'koi8-r'],
    ['UTF-16 declared in ASCII bytes', '<meta charset="utf-16">', 'utf-8'],
    ['x-user-defined', '<meta charset="x-user-defined">', 'windows-1252'],
    ['beyond the first 1024 bytes, after the body began', pad('<p>') + '<meta charset="koi8-r">', 'utf-8'],
    ['beyond the first 1024 bytes, still in the head',
      `<head><title>t</title><style>${'p{}'.repeat(400)}</style><meta charset="koi8-r">`, 'koi8-r'],
    ['beyond the first 1024 bytes, inside a script',
      `<head><script>${' '.repeat(1100)}var s = '<meta charset="koi8-r">';</script>`, 'utf-8'],
    ['beyond the first 1024 bytes, after a closed script',
      `<head><script>${' '.repeat(1100)}</script><meta charset="koi8-r">`, 'koi8-r'],
  ];
  for (const [name, head, expected] of cases) {
    await t.test(name, () => {
      assert.equal(decoder.pageEncoding(Buffer.from(head, 'latin1')), expected);
    });
  }
  await t.test('a byte order mark wins over the declaration', () => {
    const meta = Buffer.from('<meta charset="windows-1252">');
    assert.equal(decoder.pageEncoding(Buffer.concat([Buffer.from([0xEF, 0xBB, 0xBF]), meta])), 'utf-8');
    assert.equal(decoder.pageEncoding(Buffer.from([0xFF, 0xFE, 0x3C, 0x00])), 'utf-16le');
    assert.equal(decoder.pageEncoding(Buffer.from([0xFE, 0xFF, 0x00, 0x3C])), 'utf-16be');
  });
  await t.test('the text comes out in that charset', () => {
    assert.equal(decoder.pageText(Buffer.from('<meta charset="windows-1252">Caf\xe9', 'latin1')),
      '<meta charset="windows-1252">Café');
    assert.equal(decoder.pageText(Buffer.from('<p>Café</p>')), '<p>Café</p>');
  });
});

// Real sentences: the guess reads text, as the browsers' own guess does.
const SENTENCES = {
  russian: 'Съешь же ещё этих мягких французских булок, да выпей чаю. Это страница на русском языке.',
  western: 'Crème brûlée à la française, façade et déjà vu. Größe und Qualität für München.',
  japanese: 'これは日本語のページです。東京の天気は晴れです。私たちは毎日新しいことを学びます。',
  chinese: '这是一个中文网页。我们今天学习了很多新的东西，大家都很高兴。',
  korean: '이것은 한국어 페이지입니다. 오늘 날씨가 정말 좋습니다. 우리는 매일 새로운 것을 배웁니다.',
};

test('undeclared bytes are read as the browser guesses them', async (t) => {
  const page = (text) => `<html><head><title>t</title></head><body><p>${text}</p></body></html>`;
  const cases = [
    ['windows-1251', SENTENCES.russian],
    ['koi8-r', SENTENCES.russian],
    ['windows-1252', SENTENCES.western],
    ['shift_jis', SENTENCES.japanese],
    ['gbk', SENTENCES.chinese],
    ['euc-kr', SENTENCES.korean],
  ];
  for (const [encoding, text] of cases) {
    await t.test(encoding, () => {
      const bytes = encodeLegacy(page(text), encoding);
      // Whatever the reader's language: the text itself decides.
      for (const language of ['en-US', 'ru', 'ja', 'zh-CN', 'ko']) {
        assert.equal(decoder.pageEncoding(bytes, language), encoding, `for a reader of ${language}`);
      }
      assert.equal(decoder.pageText(bytes, 'en-US'), page(text));
    });
  }
  await t.test('valid UTF-8 is UTF-8, whatever the reader\'s language', () => {
    const bytes = Buffer.from(page(SENTENCES.russian));
    assert.equal(decoder.pageEncoding(bytes, 'ja'), 'utf-8');
    assert.equal(decoder.pageText(bytes, 'ja'), page(SENTENCES.russian));
  });
  await t.test('too little text to tell: the reader\'s language decides', () => {
    const bytes = Buffer.from('<p>\xa0</p>', 'latin1');
    assert.equal(decoder.pageEncoding(bytes, 'ru-RU'), 'windows-1251');
    assert.equal(decoder.pageEncoding(bytes, 'de'), 'windows-1252');
  });
  await t.test('the browsers\' fallbacks by language', () => {
    for (const [language, encoding] of [['ru', 'windows-1251'], ['ja-JP', 'shift_jis'], ['zh-CN', 'gbk'],
      ['zh-TW', 'big5'], ['ko', 'euc-kr'], ['pl', 'windows-1250'], ['en-GB', 'windows-1252'], ['', 'windows-1252']]) {
      assert.equal(decoder.languageFallback(language), encoding, language);
    }
  });
});

test('a text page is read by its own text, inside the wrapping', async (t) => {
  const wrap = (inner) => Buffer.concat([Buffer.from(' <html><body><pre>'), inner, Buffer.from('</pre></body></html>')]);
  const text = `${SENTENCES.korean}\n<b>markup stays markup</b>\n`;
  const cases = [
    ['UTF-16LE after a byte order mark', Buffer.from(`\ufeff${text}`, 'utf16le')],
    ['UTF-16BE after a byte order mark', Buffer.from(`\ufeff${text}`, 'utf16le').swap16()],
    ['UTF-8 after a byte order mark', Buffer.from(`\ufeff${text}`)],
    ['EUC-KR without one', encodeLegacy(text, 'euc-kr')],
  ];
  for (const [name, inner] of cases) {
    await t.test(name, () => {
      assert.equal(decoder.pageText(wrap(inner), 'en-US'), ` <html><body><pre>${text}</pre></body></html>`);
    });
  }
  await t.test('a declaration in the text declares nothing', () => {
    const inner = encodeLegacy(`<meta charset="koi8-r">${SENTENCES.russian}`, 'windows-1251');
    assert.equal(decoder.pageEncoding(wrap(inner), 'en-US'), 'windows-1251');
  });
});
