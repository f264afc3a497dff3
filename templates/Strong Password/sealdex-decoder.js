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
 * The same file runs in the browser (as window.SealdexDecoder) and in Node
 * (module.exports), so that tests check the code that ships.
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

  // Decodes the literals of `text` from index `from` on (just after the check
  // literal) with the password bytes `key`. The literals are joined as one
  // sequence of written forms. Returns the page's bytes; throws on a list
  // that the lock cannot have written.
  function decodeList(text, from, key) {
    var keyLength = key.length;
    if (keyLength === 0) throw new Error('The password is empty.');
    // Each key byte with the mask folded in, so that a page byte costs one
    // table look-up and one XOR.
    var pad = new Uint8Array(keyLength);
    for (var j = 0; j < keyLength; j++) pad[j] = key[j] ^ MASK;

    // The list is ASCII: as bytes it is read far faster than as a string.
    // One spare 0 byte after the end lets a pair look at its second digit
    // without a bounds check.
    var rest = from > 0 ? text.slice(from) : text;
    var end = rest.length;
    var src = new Uint8Array(end + 1);
    var copied = new TextEncoder().encodeInto(rest, src);
    if (copied.read !== end || copied.written !== end) throw damaged('a character outside the list format');

    // Never more bytes than characters.
    var out = new Uint8Array(end);
    var n = 0;
    var k = 0;
    var i = 0;
    while (i < end) {
      // Between literals: separators, line breaks and the closing ");".
      while (i < end && src[i] !== APOSTROPHE) i++;
      i++;
      // Inside a literal, up to the next apostrophe, which the lock never
      // writes as a character of its own.
      while (i < end) {
        var c = src[i++];
        if (c === APOSTROPHE) break;
        var high = HEX_VALUE[c];
        var v = c;
        if (high >= 0) {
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
          v = (high << 4) | low;
        }
        out[n++] = v ^ pad[k];
        if (++k === keyLength) k = 0;
      }
    }
    return out.subarray(0, n);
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

  // The encoding declared by a <meta> in the first 1024 bytes, found the way
  // the browser's prescan finds it; null when there is none.
  function declaredEncoding(bytes) {
    var end = Math.min(bytes.length, 1024);
    var at = 0;
    while (at < end) {
      if (startsWithAt(bytes, at, '<!--')) {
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
      } else if (bytes[at] === 0x3C && at + 1 < end &&
                 ((lower(bytes[at + 1]) >= 0x61 && lower(bytes[at + 1]) <= 0x7A) ||
                  (bytes[at + 1] === 0x2F && at + 2 < end &&
                   lower(bytes[at + 2]) >= 0x61 && lower(bytes[at + 2]) <= 0x7A))) {
        // Another tag: skip its name and attributes, which may hold a ">".
        at += bytes[at + 1] === 0x2F ? 2 : 1;
        while (at < end && !isSpace(bytes[at]) && bytes[at] !== 0x3E) at++;
        for (;;) {
          var skipped = getAttribute(bytes, at, end);
          at = skipped.next;
          if (skipped.name === null) break;
        }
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

  // The encoding to read the page's bytes with: its byte order mark, else
  // the charset it declares, else UTF-8.
  function pageEncoding(bytes) {
    if (bytes.length >= 3 && bytes[0] === 0xEF && bytes[1] === 0xBB && bytes[2] === 0xBF) return 'utf-8';
    if (bytes.length >= 2 && bytes[0] === 0xFE && bytes[1] === 0xFF) return 'utf-16be';
    if (bytes.length >= 2 && bytes[0] === 0xFF && bytes[1] === 0xFE) return 'utf-16le';
    return declaredEncoding(bytes) || 'utf-8';
  }

  // The page's text, decoded with its own encoding.
  function pageText(bytes) {
    return new TextDecoder(pageEncoding(bytes)).decode(bytes);
  }

  // ---- In the browser -----------------------------------------------------

  // Replaces the current document, in the same tab, by the page `bytes`.
  // The decoder's global goes first, so that the page starts with a clean
  // window.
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
  // not run). Returns { locked, check, text, next }: `locked` is false for a
  // template's own preview, whose list holds no check value.
  function readPayload(element) {
    var text = element ? element.textContent : '';
    var first = readCheck(text);
    if (first === null || !isLockedCheck(first.check)) {
      return { locked: false, check: first ? first.check : '', text: text, next: text.length };
    }
    return { locked: true, check: first.check, text: text, next: first.next };
  }

  // Decodes and shows the page when `password` fits its check value.
  // Returns 'shown', 'wrong' (refused by the check value, nothing decoded),
  // 'empty' or 'preview'. Throws on a damaged list.
  function openLockedPage(payload, password) {
    if (!payload.locked) return 'preview';
    if (password === '') return 'empty';
    var key = passwordBytes(password);
    if (!passwordMatches(payload.check, key)) return 'wrong';
    showPage(decodeList(payload.text, payload.next, key));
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
    decodeList: decodeList,
    declaredEncoding: declaredEncoding,
    pageEncoding: pageEncoding,
    pageText: pageText,
    showPage: showPage,
    readPayload: readPayload,
    openLockedPage: openLockedPage,
    attachPasswordForm: attachPasswordForm
  };
});
