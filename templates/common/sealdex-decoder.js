/* Sealdex page decoder, shared by every template.
 *
 * A locked page carries its bytes, enciphered with the password, as a list of
 * JavaScript string literals inside a non-executed script block:
 *
 *   'XX',          check value: XOR of the password's bytes, two hex digits
 *   '...',         written forms of the enciphered bytes, in order
 *   '...');
 *
 * A written form is two hexadecimal digits, or any other printable character
 * standing for its own code. Byte i of the page (from 0) is
 * key[i mod n] XOR v XOR 0x6B, where key is the password's UTF-8 bytes and n
 * their count, whatever the password's length.
 *
 * The list is read as text rather than run as a script: a page of a few MiB
 * makes a list of more literals than a function call may take.
 *
 * The page's characters are read as the browser reads the page opened
 * directly: its byte order mark, else its declaration anywhere in its head,
 * else UTF-8 when the bytes are UTF-8, else a guess among the common legacy
 * encodings (see guessLegacyEncoding).
 *
 * Templates with a payload of their own show the page they opened with
 * SealdexDecoder.showPage(bytes), which takes the page's bytes as the lock
 * read them (a plain-text page wrapped as the lock wraps it).
 *
 * The same file runs in the browser (as window.SealdexDecoder) and in Node
 * (module.exports), so that tests check the code that ships. The build
 * copies it into every template folder.
 */
(function (root, factory) {
  'use strict';
  var api = factory();
  if (typeof module === 'object' && module.exports) {
    module.exports = api;
  } else {
    root.SealdexDecoder = api;
  }
})(this, function () {
  'use strict';

  // The mask of the payload format; the lock uses the same byte.
  var MASK = 0x6B;
  var APOSTROPHE = 39;

  // HEX_VALUE[c] is the value of the hexadecimal digit with code c, or -1.
  var HEX_VALUE = new Int8Array(256).fill(-1);
  (function () {
    var digits = '0123456789abcdef';
    for (var i = 0; i < 16; i++) {
      HEX_VALUE[digits.charCodeAt(i)] = i;
      HEX_VALUE[digits.toUpperCase().charCodeAt(i)] = i;
    }
  })();

  // The password's bytes as the lock takes them: its UTF-8 encoding.
  function passwordBytes(password) {
    return new TextEncoder().encode(password);
  }

  // The XOR of all the bytes (0 for none).
  function checkValue(bytes) {
    var check = 0;
    for (var i = 0; i < bytes.length; i++) check ^= bytes[i];
    return check;
  }

  // Finds the first literal of the list in `text`. Returns
  // { check: <its content>, next: <index after its closing apostrophe> },
  // or null when the text holds no complete literal.
  function readCheck(text) {
    var open = text.indexOf("'");
    if (open < 0) return null;
    var close = text.indexOf("'", open + 1);
    if (close < 0) return null;
    return { check: text.slice(open + 1, close), next: close + 1 };
  }

  // True when `check` is a check value as the lock writes it: two
  // upper-case hexadecimal digits. A template's placeholder list (its
  // preview) starts with anything else.
  function isLockedCheck(check) {
    return /^[0-9A-F]{2}$/.test(check);
  }

  // True when `bytes` is the password the check value stands for.
  function passwordMatches(check, bytes) {
    return isLockedCheck(check) && parseInt(check, 16) === checkValue(bytes);
  }

  function damaged(what) {
    return new Error('The locked page is damaged (' + what + ').');
  }

  // ---- Reading the list -------------------------------------------------
  //
  // Turning the written forms into the enciphered values needs no password,
  // and on a page of many MiB it is most of the decoder's work. A ListReader
  // does it in slices, while the visitor types the password, so that Enter
  // is left with one XOR pass, the text decoding and the document write.

  var ENCODE_CHUNK = 1 << 20;   // characters copied to bytes per step
  var PARSE_CHUNK = 1 << 16;    // characters parsed between clock reads

  // Prepares the reading of the literals of `text` from index `from` on
  // (just after the check literal). Nothing is read yet.
  function ListReader(text, from) {
    this.text = from > 0 ? text.slice(from) : text;
    this.end = this.text.length;
    // One spare 0 byte after the end lets a pair look at its second digit
    // without a bounds check.
    this.src = new Uint8Array(this.end + 1);
    this.encoded = 0;
    // Never more values than characters; a whole number of 32-bit words, so
    // that the XOR can take four bytes at a time.
    this.values = new Uint8Array((this.end + 3) & ~3);
    this.count = 0;
    this.at = 0;
    this.done = false;
  }

  // Reads on until `deadline` (a performance.now() value; Infinity reads to
  // the end). Returns true when the whole list has been read; throws on a
  // list that the lock cannot have written.
  ListReader.prototype.step = function (deadline) {
    var clock = typeof performance === 'object' ? performance : Date;
    // The list is ASCII: as bytes it is read far faster than as a string.
    var encoder = new TextEncoder();
    while (this.encoded < this.end) {
      var stop = Math.min(this.end, this.encoded + ENCODE_CHUNK);
      var copied = encoder.encodeInto(this.text.slice(this.encoded, stop), this.src.subarray(this.encoded));
      if (copied.read !== stop - this.encoded || copied.written !== stop - this.encoded) {
        throw damaged('a character outside the list format');
      }
      this.encoded = stop;
      if (this.encoded < this.end && clock.now() >= deadline) return false;
    }
    this.text = null;
    var src = this.src;
    var end = this.end;
    var out = this.values;
    var n = this.count;
    var i = this.at;
    while (i < end) {
      // One stretch of whole literals, then a look at the clock: the reader
      // only ever stops between literals.
      var pause = Math.min(end, i + PARSE_CHUNK);
      while (i < pause) {
        // Between literals: separators, line breaks and the closing ");".
        while (i < end && src[i] !== APOSTROPHE) i++;
        i++;
        // Inside a literal, up to the next apostrophe, which the lock never
        // writes as a character of its own.
        while (i < end) {
          var c = src[i++];
          if (c === APOSTROPHE) break;
          var high = HEX_VALUE[c];
          if (high < 0) {
            out[n++] = c;
            continue;
          }
          var low = HEX_VALUE[src[i]];
          if (low < 0) {
            // The lock keeps pairs whole, but the list reads as one sequence:
            // a pair may go on in the next literal.
            if (src[i] !== APOSTROPHE) throw damaged('a lone hexadecimal digit');
            i++;
            while (i < end && src[i] !== APOSTROPHE) i++;
            i++;
            low = i < end ? HEX_VALUE[src[i]] : -1;
            if (low < 0) throw damaged('a lone hexadecimal digit');
          }
          i++;
          out[n++] = (high << 4) | low;
        }
      }
      if (i < end && clock.now() >= deadline) {
        this.count = n;
        this.at = i;
        return false;
      }
    }
    this.count = n;
    this.at = end;
    this.src = null;
    this.done = true;
    return true;
  };

  // Reads whatever is left and returns the enciphered values.
  ListReader.prototype.finish = function () {
    if (!this.done) this.step(Infinity);
    return this.values;
  };

  // The page's bytes from the enciphered values (`count` of them, in a
  // buffer of whole 32-bit words) and the password bytes `key`. The values
  // stay as they are, so that another password can be tried on them.
  function decipher(values, count, key) {
    var keyLength = key.length;
    if (keyLength === 0) throw new Error('The password is empty.');
    // The key with the mask folded in, four times over: as 32-bit words its
    // pattern repeats every keyLength words, so that word i takes pad word
    // i mod keyLength whatever the byte order.
    var padBytes = new Uint8Array(4 * keyLength);
    for (var j = 0; j < padBytes.length; j++) padBytes[j] = key[j % keyLength] ^ MASK;
    var pad = new Uint32Array(padBytes.buffer);
    // The values buffer has room for one value per character of the list;
    // only the first `count` are the page's.
    var words = (count + 3) >> 2;
    var source = new Uint32Array(values.buffer, values.byteOffset, words);
    var out = new Uint32Array(words);
    var k = 0;
    for (var i = 0; i < words; i++) {
      out[i] = source[i] ^ pad[k];
      if (++k === keyLength) k = 0;
    }
    return new Uint8Array(out.buffer, 0, count);
  }

  // Decodes the literals of `text` from index `from` on with the password
  // bytes `key`, all at once. Returns the page's bytes; throws on a list
  // that the lock cannot have written.
  function decodeList(text, from, key) {
    if (key.length === 0) throw new Error('The password is empty.');
    var reader = new ListReader(text, from);
    return decipher(reader.finish(), reader.count, key);
  }

  // ---- The charset the page declares -------------------------------------

  function isSpace(b) {
    return b === 0x09 || b === 0x0A || b === 0x0C || b === 0x0D || b === 0x20;
  }
  function lower(b) {
    return b >= 0x41 && b <= 0x5A ? b + 0x20 : b;
  }
  function startsWithAt(bytes, at, ascii) {
    if (at + ascii.length > bytes.length) return false;
    for (var i = 0; i < ascii.length; i++) {
      if (lower(bytes[at + i]) !== ascii.charCodeAt(i)) return false;
    }
    return true;
  }

  // Reads one attribute of a tag at `at`, as the HTML prescan does. Returns
  // { name, value, next } or null at the tag's end (`next` then points
  // after the ">").
  function getAttribute(bytes, at, end) {
    while (at < end && (isSpace(bytes[at]) || bytes[at] === 0x2F)) at++;
    if (at >= end || bytes[at] === 0x3E) return { name: null, next: at + 1 };
    var name = '';
    var value = '';
    for (;;) {
      if (at >= end) return { name: null, next: end };
      var b = bytes[at];
      if (b === 0x3D && name !== '') { at++; break; }
      if (isSpace(b)) {
        while (at < end && isSpace(bytes[at])) at++;
        if (bytes[at] !== 0x3D) return { name: name, value: '', next: at };
        at++;
        break;
      }
      if (b === 0x2F || b === 0x3E) return { name: name, value: '', next: at };
      name += String.fromCharCode(lower(b));
      at++;
    }
    while (at < end && isSpace(bytes[at])) at++;
    if (at >= end) return { name: null, next: end };
    var quote = bytes[at];
    if (quote === 0x22 || quote === 0x27) {
      at++;
      while (at < end && bytes[at] !== quote) value += String.fromCharCode(lower(bytes[at++]));
      return { name: name, value: value, next: at + 1 };
    }
    if (quote === 0x3E) return { name: name, value: '', next: at };
    while (at < end && !isSpace(bytes[at]) && bytes[at] !== 0x3E) {
      value += String.fromCharCode(lower(bytes[at++]));
    }
    return { name: name, value: value, next: at };
  }

  // The charset named in a Content-Type value ("text/html; charset=x").
  function charsetFromContent(content) {
    var at = 0;
    for (;;) {
      at = content.indexOf('charset', at);
      if (at < 0) return null;
      at += 7;
      while (at < content.length && /[\t\n\f\r ]/.test(content[at])) at++;
      if (content[at] === '=') break;
    }
    at++;
    while (at < content.length && /[\t\n\f\r ]/.test(content[at])) at++;
    var quote = content[at];
    if (quote === '"' || quote === "'") {
      var close = content.indexOf(quote, at + 1);
      return close < 0 ? null : content.slice(at + 1, close);
    }
    var match = /^[^\t\n\f\r ;]+/.exec(content.slice(at));
    return match ? match[0] : null;
  }

  // The encoding's name as TextDecoder knows it, or null for a label that
  // names no encoding. As in the browser, a page cannot declare UTF-16 in
  // its own bytes (they would not be ASCII), and x-user-defined is taken
  // as windows-1252.
  function supportedEncoding(label) {
    var name = label.trim().toLowerCase();
    if (name === 'x-user-defined') return 'windows-1252';
    var encoding;
    try {
      encoding = new TextDecoder(name).encoding;
    } catch (e) {
      return null;
    }
    if (encoding === 'utf-16le' || encoding === 'utf-16be') return 'utf-8';
    return encoding;
  }

  // Reads the name of the tag at `at` (just after its "<" or "</"), in
  // small letters.
  function tagName(bytes, at, end) {
    var name = '';
    while (at < end && !isSpace(bytes[at]) && bytes[at] !== 0x3E && bytes[at] !== 0x2F) {
      name += String.fromCharCode(lower(bytes[at++]));
    }
    return name;
  }

  // Elements whose text the browser does not read as markup: a "<meta" in a
  // script's string declares nothing.
  var RAW_TEXT = { script: true, style: true, title: true, textarea: true, xmp: true, noframes: true };
  // Elements that may stand in a head; the first other one starts the body.
  var HEAD_ELEMENTS = {
    html: true, head: true, meta: true, link: true, style: true, script: true, title: true,
    base: true, noscript: true, template: true, basefont: true, bgsound: true, object: true
  };
  var PRESCAN_LENGTH = 1024;

  // The encoding declared by a <meta charset> or a <meta http-equiv=
  // "Content-Type">, or null. The browser honours such a declaration in the
  // page's first 1024 bytes wherever it stands, and after them as long as
  // the head goes on; so do we: the first element that cannot stand in a
  // head ends the search once the first 1024 bytes are behind us.
  function declaredEncoding(bytes) {
    var end = bytes.length;
    var at = 0;
    var inHead = true;
    while (at < end) {
      if (!inHead && at >= PRESCAN_LENGTH) return null;
      if (bytes[at] !== 0x3C) {
        at++;
      } else if (startsWithAt(bytes, at, '<!--')) {
        at += 2;  // "<!-->" ends the comment at once
        while (at + 2 < end && !(bytes[at] === 0x2D && bytes[at + 1] === 0x2D && bytes[at + 2] === 0x3E)) at++;
        at += 3;
      } else if (startsWithAt(bytes, at, '<meta') && at + 5 < end &&
                 (isSpace(bytes[at + 5]) || bytes[at + 5] === 0x2F)) {
        at += 6;
        var seen = {};
        var gotPragma = false;
        var needPragma = null;
        var charset = null;
        for (;;) {
          var attr = getAttribute(bytes, at, end);
          at = attr.next;
          if (attr.name === null) break;
          if (seen[attr.name]) continue;
          seen[attr.name] = true;
          if (attr.name === 'http-equiv') {
            if (attr.value === 'content-type') gotPragma = true;
          } else if (attr.name === 'content') {
            var named = charsetFromContent(attr.value);
            if (named !== null && charset === null) {
              charset = named;
              needPragma = true;
            }
          } else if (attr.name === 'charset') {
            charset = attr.value;
            needPragma = false;
          }
        }
        if (needPragma === null || (needPragma && !gotPragma) || charset === null) continue;
        var encoding = supportedEncoding(charset);
        if (encoding !== null) return encoding;
      } else if (at + 1 < end && ((lower(bytes[at + 1]) >= 0x61 && lower(bytes[at + 1]) <= 0x7A) ||
                 (bytes[at + 1] === 0x2F && at + 2 < end &&
                  lower(bytes[at + 2]) >= 0x61 && lower(bytes[at + 2]) <= 0x7A))) {
        // Another tag: skip its name and attributes, which may hold a ">".
        var closing = bytes[at + 1] === 0x2F;
        at += closing ? 2 : 1;
        var name = tagName(bytes, at, end);
        if (!closing && !HEAD_ELEMENTS[name]) inHead = false;
        for (;;) {
          var skipped = getAttribute(bytes, at, end);
          at = skipped.next;
          if (skipped.name === null) break;
        }
        if (!closing && RAW_TEXT[name]) at = afterRawText(bytes, at, end, name);
      } else if (startsWithAt(bytes, at, '<!') || startsWithAt(bytes, at, '</') ||
                 startsWithAt(bytes, at, '<?')) {
        while (at < end && bytes[at] !== 0x3E) at++;
        at++;
      } else {
        at++;
      }
    }
    return null;
  }

  // The index just after the "</name" that closes a raw-text element whose
  // text starts at `at` (the end when it is never closed).
  function afterRawText(bytes, at, end, name) {
    var close = '</' + name;
    for (; at < end; at++) {
      if (bytes[at] === 0x3C && bytes[at + 1] === 0x2F && startsWithAt(bytes, at, close)) {
        var after = at + close.length;
        if (after >= end || isSpace(bytes[after]) || bytes[after] === 0x3E || bytes[after] === 0x2F) {
          return at;
        }
      }
    }
    return end;
  }

  // The encoding that a byte order mark at `at` names, and its length.
  function byteOrderMark(bytes, at) {
    if (bytes.length >= at + 3 && bytes[at] === 0xEF && bytes[at + 1] === 0xBB && bytes[at + 2] === 0xBF) {
      return 'utf-8';
    }
    if (bytes.length >= at + 2 && bytes[at] === 0xFE && bytes[at + 1] === 0xFF) return 'utf-16be';
    if (bytes.length >= at + 2 && bytes[at] === 0xFF && bytes[at + 1] === 0xFE) return 'utf-16le';
    return null;
  }

  // ---- Guessing the encoding of undeclared bytes -------------------------
  //
  // Bytes without a byte order mark or a declaration are read as UTF-8 when
  // they are valid UTF-8, as the browser reads them. Otherwise they were
  // written in a legacy encoding, and we guess which from the text itself:
  // each candidate decodes a sample, and each non-ASCII character it gives
  // is scored by how likely it is in real text of that encoding:
  //
  // - Cyrillic letters count when they stand among other Cyrillic letters,
  //   small letters more than capitals, and not at all beside Latin ones
  //   or as a capital right after a small letter (windows-1251 and KOI8-R
  //   swap small and capital letters, so the wrong one reads "пРИВЕТ");
  // - accented Latin letters count beside plain Latin letters ("café") and
  //   not in runs of their own (Russian read as windows-1252: "Ïðèâåò");
  // - kana and the most frequent characters of Chinese, Japanese and Korean
  //   text count most, other ideographs and syllables a little;
  // - control characters, box drawing and characters that no text uses
  //   count against.
  //
  // The candidate with the best average wins; the reader's own language
  // gives its legacy encoding a small head start, as the browser's own
  // fallback does, and decides alone when no candidate reads as text.

  var CANDIDATES = ['windows-1252', 'windows-1251', 'koi8-r', 'shift_jis', 'gbk', 'euc-kr'];
  var SAMPLE_LENGTH = 1 << 16;

  // The legacy encoding of the reader's language, as browsers choose it
  // for pages that do not say theirs.
  function languageFallback(language) {
    var tag = String(language || '').toLowerCase();
    var primary = tag.split('-')[0];
    if (primary === 'zh') return /^zh-(tw|hk|mo|hant)/.test(tag) ? 'big5' : 'gbk';
    var table = {
      ja: 'shift_jis', ko: 'euc-kr',
      ru: 'windows-1251', uk: 'windows-1251', be: 'windows-1251', bg: 'windows-1251',
      sr: 'windows-1251', mk: 'windows-1251', kk: 'windows-1251', ky: 'windows-1251', tt: 'windows-1251',
      cs: 'windows-1250', hr: 'windows-1250', hu: 'windows-1250', pl: 'windows-1250', ro: 'windows-1250',
      sk: 'windows-1250', sl: 'windows-1250',
      ar: 'windows-1256', fa: 'windows-1256', el: 'iso-8859-7', he: 'windows-1255', tr: 'windows-1254',
      lt: 'windows-1257', lv: 'windows-1257', th: 'windows-874', vi: 'windows-1258'
    };
    return table[primary] || 'windows-1252';
  }

  function readerLanguage() {
    if (typeof navigator !== 'object' || !navigator) return '';
    return (navigator.languages && navigator.languages[0]) || navigator.language || '';
  }

  function commonSet(text) {
    var set = {};
    for (var i = 0; i < text.length; i++) set[text.charCodeAt(i)] = true;
    return set;
  }
  // The most frequent characters of each language's text, beyond kana.
  var COMMON = {
    gbk: commonSet('的一是不了在人有我他这个们中来上大为和国地到以说时要就出会可也你对生能而子那得于着下自之年过发后作里' +
                   '用道行所然家种事成方多经么去法学如都同现当没动面起看定天分还进好小部其些主样理心她本前开但因只从想实'),
    shift_jis: commonSet('日本人年大一中出行会見生上事時気方分国子自者手前学間長新社言今思合場所最高明'),
    'euc-kr': commonSet('이다는의에가하고을를지서한기로사리도아수있어자나그니게대요것면라시정들인구일내주만원해보전상부적중우문여성')
  };

  function isAsciiLetter(c) {
    return (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A);
  }
  function isCyrillic(c) {
    return c >= 0x400 && c <= 0x4FF;
  }
  function isCyrillicSmall(c) {
    return (c >= 0x430 && c <= 0x45F) || (c >= 0x460 && c <= 0x4FF && (c & 1) === 1);
  }
  function isLatinAccented(c) {
    return c >= 0xC0 && c <= 0x24F && c !== 0xD7 && c !== 0xF7;
  }
  function isNonAsciiLetter(c) {
    return isLatinAccented(c) || isCyrillic(c);
  }

  // How likely the character `c`, between `before` and `after`, is in text
  // that `encoding` wrote.
  function characterScore(c, before, after, encoding) {
    if (isCyrillic(c)) {
      if (isAsciiLetter(before) || isAsciiLetter(after)) return -1;
      var russian = (c >= 0x410 && c <= 0x44F) || c === 0x401 || c === 0x451;
      var small = isCyrillicSmall(c);
      if (!small && isCyrillic(before) && isCyrillicSmall(before)) return -0.5;
      return russian ? (small ? 1 : 0.6) : 0.2;
    }
    if (isLatinAccented(c)) {
      if (isAsciiLetter(before) || isAsciiLetter(after)) return 1;
      if (isNonAsciiLetter(before) && isNonAsciiLetter(after)) return -0.5;
      return 0.3;
    }
    if ((c >= 0x80 && c <= 0x9F) || c === 0xFFFD || (c >= 0xE000 && c <= 0xF8FF)) return -2;
    if (c >= 0xA0 && c <= 0xBF) return 0.2;
    if ((c >= 0x2010 && c <= 0x2027) || c === 0x2030 || c === 0x2039 || c === 0x203A ||
        c === 0x20AC || c === 0x2116 || c === 0x2122) return 0.2;
    if (c >= 0x3040 && c <= 0x30FF) return 1.5;
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3)) {
      return COMMON[encoding] && COMMON[encoding][c] ? 1.5 : 0.25;
    }
    if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF)) return 0.5;
    if (c >= 0x370 && c <= 0x3FF) return 0;
    return -0.5;
  }

  // The average score of the non-ASCII characters of `text`, or null when
  // it has none.
  function textScore(text, encoding) {
    var sum = 0;
    var count = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c < 0x80) continue;
      var before = i > 0 ? text.charCodeAt(i - 1) : 0x20;
      var after = i + 1 < text.length ? text.charCodeAt(i + 1) : 0x20;
      sum += characterScore(c, before, after, encoding);
      count++;
    }
    return count === 0 ? null : sum / count;
  }

  // Up to SAMPLE_LENGTH bytes from shortly before the first byte beyond
  // ASCII, starting at a byte that cannot be the second byte of a
  // character in any candidate.
  function sampleOf(bytes) {
    var first = 0;
    while (first < bytes.length && bytes[first] < 0x80) first++;
    var start = Math.max(0, first - 256);
    while (start > 0 && bytes[start - 1] >= 0x40) start--;
    return bytes.subarray(start, Math.min(bytes.length, start + SAMPLE_LENGTH));
  }

  // The legacy encoding that `bytes` (not valid UTF-8) were most likely
  // written in, for a reader whose language is `language`.
  function guessLegacyEncoding(bytes, language) {
    var fallback = languageFallback(language);
    var sample = sampleOf(bytes);
    var candidates = CANDIDATES.indexOf(fallback) < 0 ? CANDIDATES.concat([fallback]) : CANDIDATES;
    var best = null;
    var bestScore = 0;
    for (var i = 0; i < candidates.length; i++) {
      var text;
      try {
        // A character cut at the sample's end is no error.
        text = new TextDecoder(candidates[i], { fatal: true }).decode(sample, { stream: true });
      } catch (e) {
        continue;
      }
      var score = textScore(text, candidates[i]);
      if (score === null) continue;
      if (candidates[i] === fallback) score += 0.15;
      if (score > bestScore) {
        best = candidates[i];
        bestScore = score;
      }
    }
    return best || fallback;
  }

  // The encoding of undeclared bytes: UTF-8 when they are valid UTF-8,
  // else the likeliest legacy encoding.
  function guessEncoding(bytes, language) {
    try {
      new TextDecoder('utf-8', { fatal: true }).decode(bytes);
      return 'utf-8';
    } catch (e) {
      return guessLegacyEncoding(bytes, language);
    }
  }

  // The text of undeclared bytes; one pass when they are valid UTF-8.
  function guessedText(bytes, language) {
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch (e) {
      return new TextDecoder(guessLegacyEncoding(bytes, language)).decode(bytes);
    }
  }

  // ---- The page's text ----------------------------------------------------

  // What the lock wraps a plain-text page in.
  var TEXT_OPENING = ' <html><body><pre>';
  var TEXT_CLOSING = '</pre></body></html>';

  // The text of a plain-text page inside `bytes`, as { start, end }, or
  // null when the bytes are not such a page.
  function wrappedText(bytes) {
    var end = bytes.length - TEXT_CLOSING.length;
    if (end < TEXT_OPENING.length) return null;
    for (var i = 0; i < TEXT_OPENING.length; i++) {
      if (bytes[i] !== TEXT_OPENING.charCodeAt(i)) return null;
    }
    for (var j = 0; j < TEXT_CLOSING.length; j++) {
      if (bytes[end + j] !== TEXT_CLOSING.charCodeAt(j)) return null;
    }
    return { start: TEXT_OPENING.length, end: end };
  }

  // The encoding the browser reads the page `bytes` with when it is opened
  // directly: its byte order mark, else the charset it declares, else the
  // guess. A plain-text page's text has no declarations, and its byte order
  // mark stands after the wrapping; the wrapping itself is ASCII.
  function pageEncoding(bytes, language) {
    if (language === undefined) language = readerLanguage();
    var text = wrappedText(bytes);
    if (text !== null) {
      var inner = bytes.subarray(text.start, text.end);
      return byteOrderMark(inner, 0) || guessEncoding(inner, language);
    }
    return byteOrderMark(bytes, 0) || declaredEncoding(bytes) || guessEncoding(bytes, language);
  }

  // The page's characters as the browser shows them when it is opened
  // directly (see pageEncoding).
  function pageText(bytes, language) {
    if (language === undefined) language = readerLanguage();
    var text = wrappedText(bytes);
    if (text !== null) {
      var inner = bytes.subarray(text.start, text.end);
      var mark = byteOrderMark(inner, 0);
      return TEXT_OPENING + (mark ? new TextDecoder(mark).decode(inner) : guessedText(inner, language)) +
        TEXT_CLOSING;
    }
    var declared = byteOrderMark(bytes, 0) || declaredEncoding(bytes);
    return declared ? new TextDecoder(declared).decode(bytes) : guessedText(bytes, language);
  }

  // ---- In the browser -----------------------------------------------------

  // Replaces the current document, in the same tab, by the page `bytes` (a
  // Uint8Array), read with the encoding the browser would give it (see
  // pageText). The decoder's global goes first, so that the page starts with
  // a clean window.
  function showPage(bytes) {
    var text = pageText(bytes);
    var doc = window.document;
    try {
      delete window.SealdexDecoder;
    } catch (e) {
      window.SealdexDecoder = undefined;
    }
    doc.open();
    doc.write(text);
    doc.close();
  }

  // Reads the list of the payload block `element` (a script block that is
  // not run). Returns { locked, check, text, next, reader }: `locked` is
  // false for a template's own preview, whose list holds no check value;
  // `reader` reads the rest of a locked page's list (see ListReader).
  function readPayload(element) {
    var text = element ? element.textContent : '';
    var first = readCheck(text);
    if (first === null || !isLockedCheck(first.check)) {
      return { locked: false, check: first ? first.check : '', text: text, next: text.length, reader: null };
    }
    return { locked: true, check: first.check, text: text, next: first.next,
             reader: new ListReader(text, first.next) };
  }

  // The milliseconds of work between two looks at the event queue while the
  // list is read in the background: short enough that typing stays smooth.
  var SLICE_MS = 8;
  var preparation = { started: null, finished: null };

  // Reads the list of a locked page in slices between the browser's other
  // work, while the visitor types. A password that comes first finishes
  // the reading at once (openLockedPage).
  function prepareInBackground(payload, element) {
    if (!payload.locked || typeof setTimeout !== 'function') return;
    var reader = payload.reader;
    preparation = { started: performance.now(), finished: null };
    function slice() {
      try {
        if (reader.done) return;
        if (!reader.step(performance.now() + SLICE_MS)) {
          setTimeout(slice, 0);
          return;
        }
      } catch (e) {
        // A damaged list says so when the visitor submits.
        return;
      }
      // The list's text, several times the page's size, is of no more use:
      // let it go now rather than while the page is written.
      payload.text = null;
      if (element) element.textContent = '';
      preparation.finished = performance.now();
    }
    setTimeout(slice, 0);
  }

  // How far the background reading has come: { started, finished }, as
  // performance.now() values, null where it has not.
  function preparationState() {
    return { started: preparation.started, finished: preparation.finished };
  }

  // Decodes and shows the page when `password` fits its check value.
  // Returns 'shown', 'wrong' (refused by the check value, nothing decoded),
  // 'empty' or 'preview'. Throws on a damaged list.
  function openLockedPage(payload, password) {
    if (!payload.locked) return 'preview';
    if (password === '') return 'empty';
    var key = passwordBytes(password);
    if (!passwordMatches(payload.check, key)) return 'wrong';
    var reader = payload.reader;
    showPage(decipher(reader.finish(), reader.count, key));
    return 'shown';
  }

  // Wires a password form: Enter or the button submits; a refused password
  // shows `texts.wrong` in `message` and selects the field for another try.
  function attachPasswordForm(options) {
    var form = options.form;
    var input = options.input;
    var message = options.message;
    var texts = options.texts;
    var payload = readPayload(options.payload);
    prepareInBackground(payload, options.payload);
    if (!payload.locked && texts.preview) {
      if (options.note) {
        options.note.textContent = texts.preview;
        options.note.hidden = false;
      }
    }
    function say(text) {
      input.setAttribute('aria-invalid', 'true');
      message.hidden = false;
      if (message.textContent !== text) {
        message.textContent = text;
        return;
      }
      // The same refusal again: blank it for a moment, so that the visitor
      // sees that the new try was read and a screen reader says it again.
      message.textContent = '';
      setTimeout(function () { message.textContent = text; }, 150);
    }
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      var result;
      try {
        result = openLockedPage(payload, input.value);
      } catch (e) {
        say(texts.damaged);
        return;
      }
      if (result === 'shown') return;
      say(result === 'wrong' ? texts.wrong : result === 'empty' ? texts.empty : texts.previewSubmit);
      input.focus();
      input.select();
    });
    input.focus();
  }

  return {
    MASK: MASK,
    passwordBytes: passwordBytes,
    checkValue: checkValue,
    readCheck: readCheck,
    isLockedCheck: isLockedCheck,
    passwordMatches: passwordMatches,
    decipher: decipher,
    decodeList: decodeList,
    declaredEncoding: declaredEncoding,
    languageFallback: languageFallback,
    pageEncoding: pageEncoding,
    pageText: pageText,
    showPage: showPage,
    readPayload: readPayload,
    preparationState: preparationState,
    openLockedPage: openLockedPage,
    attachPasswordForm: attachPasswordForm
  };
});
