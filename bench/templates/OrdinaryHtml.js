// Pages of ordinary HTML of an exact size, the same for a given size on every
// run: headings, paragraphs with emphasis and links, lists and tables.
'use strict';

function makeRandom(seed) {
  let x = seed >>> 0;
  return (n) => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x % n;
  };
}

const WORDS = ('the of and to in a is that for it as was with be by on not he this are or his from ' +
  'at which but have an they you were her she there been one all we their has would when if so ' +
  'no will more about page river garden window season letter market journey history evening ' +
  'village morning station library mountain harbour bridge lantern orchard meadow chapter ' +
  'über café naïve façade Straße crème déjà').split(' ');

function sentence(random) {
  const count = 6 + random(14);
  const words = [];
  for (let i = 0; i < count; i++) words.push(WORDS[random(WORDS.length)]);
  const text = words.join(' ');
  return text[0].toUpperCase() + text.slice(1) + '.';
}

function paragraph(random) {
  const parts = [];
  const count = 2 + random(5);
  for (let i = 0; i < count; i++) {
    let s = sentence(random);
    if (random(4) === 0) s = s.replace(/^(\S+)/, '<em>$1</em>');
    if (random(5) === 0) s = s.replace(/(\S+)\.$/, '<a href="#s$1">$1</a>.');
    parts.push(s);
  }
  return `<p>${parts.join(' ')}</p>\n`;
}

function block(random, index) {
  switch (random(6)) {
    case 0: return `<h2 id="s${index}">${sentence(random)}</h2>\n`;
    case 1: {
      const items = Array.from({ length: 2 + random(4) }, () => `<li>${sentence(random)}</li>`);
      return `<ul>\n${items.join('\n')}\n</ul>\n`;
    }
    case 2: {
      const rows = Array.from({ length: 2 + random(4) }, () =>
        `<tr><td>${WORDS[random(WORDS.length)]}</td><td>${random(100000)}</td><td>${sentence(random)}</td></tr>`);
      return `<table>\n${rows.join('\n')}\n</table>\n`;
    }
    default: return paragraph(random);
  }
}

// A page of `size` bytes: a head, blocks of text, and a closing script that
// records when the page has been shown (the same in both pages measured).
function ordinaryHtml(size) {
  const random = makeRandom(20240611 + size);
  const head = '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n' +
    '<title>Benchmark page</title>\n<style>body{font-family:sans-serif;max-width:50rem;margin:auto}' +
    'table{border-collapse:collapse}td{border:1px solid #ccc;padding:2px 6px}</style>\n</head>\n<body>\n';
  const tail = '<script>addEventListener("load",function(){requestAnimationFrame(function(){' +
    'setTimeout(function(){window.__shownAt=performance.now();},0);});});</script>\n</body>\n</html>\n';
  const parts = [head];
  let length = Buffer.byteLength(head) + Buffer.byteLength(tail);
  for (let i = 0; ; i++) {
    const next = block(random, i);
    const bytes = Buffer.byteLength(next);
    if (length + bytes > size) break;
    parts.push(next);
    length += bytes;
  }
  parts.push('<p>' + 'x'.repeat(Math.max(0, size - length - 8)) + '</p>\n');
  parts.push(tail);
  const html = Buffer.from(parts.join(''));
  if (html.length !== size) throw new Error(`made ${html.length} bytes instead of ${size}`);
  return html;
}

module.exports = { ordinaryHtml };
