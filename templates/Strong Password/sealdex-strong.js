/* Sealdex strong page opener (payload formats "strong-2" and "strong-1").
 *
 * The list between the markers holds base64 text in string literals: first
 * the header, then each chunk of the page sealed with AES-256-GCM.
 *
 *   "strong-2" header (numbers big-endian), 76 + 60 n bytes
 *   0   8  "strong-2"
 *   8   4  Argon2id memory in KiB     12  4  passes     16  4  lanes
 *   20  16 site salt                  36  16 site identity
 *   52  4  days the site's key may be remembered (0: until Forget)
 *   56  4  chunk size                 60  8  page size
 *   68  7  chunk nonce prefix         75  1  number of passwords n (1..64)
 *   76  n slots: 12-byte nonce, content key sealed under Argon2id(password)
 *       (32 bytes + tag), header[0..76) as AAD
 *
 *   "strong-1" header, 115 bytes
 *   0   8  "strong-1"
 *   8   4  Argon2id memory in KiB     12  4  passes     16  4  lanes
 *   20  16 salt                       36  4  chunk size 40  8  page size
 *   48  7  chunk nonce prefix         55  12 key nonce
 *   67  48 content key sealed under Argon2id(password), header[0..67) as AAD
 *
 * Chunk i is sealed under the content key with the nonce prefix + i (4 bytes,
 * big-endian) + 1 for the last chunk (0 before it) and the whole header as
 * AAD, so no chunk can be changed, moved, dropped or cut off unnoticed.
 *
 * One password key serves every page of a "strong-2" site (they share salt
 * and cost): remembered, it opens the site's other pages without a prompt.
 *
 * Argon2id comes from argon2id (WebAssembly, SIMD where the browser has it) and AES-GCM from WebCrypto,
 * or from @noble/ciphers where WebCrypto is missing (sites served over plain HTTP);
 * both are bundled by the build into sealdex-strong-crypto.js.
 *
 * The same file runs in the browser (window.SealdexStrong) and in Node, so
 * that tests check the code that ships.
 */
(function (root, factory) {
  'use strict';
  var api = factory();
  if (typeof module === 'object' && module.exports) {
    module.exports = api;
  } else {
    root.SealdexStrong = api;
  }
})(this, function () {
  'use strict';

  var HEADER_SIZE = 115;
  var KEY_AAD_SIZE = 67;
  var V2_FIXED_SIZE = 76;
  var SLOT_SIZE = 60;
  var MAX_PASSWORDS = 64;
  var TAG_SIZE = 16;
  var BEGIN_MARKER = '//Page Begin';
  var END_MARKER = '//Page End';
  // A locked page's first literal is the header's base64 text, which starts
  // with that of "strong-" and is exactly this long; a template's
  // placeholder list is neither. Anything else that starts so is a locked
  // page, damaged.
  var HEADER_TEXT = /^[A-Za-z0-9+\/]{154}==$/;
  var HEADER_START = 'c3Ryb25nL';

  // The bounds an opener accepts: what a lock writes, with room for
  // defaults raised for years, and no more, so that a forged header cannot
  // keep a tab busy (the program refuses the same).
  var MAX_MEMORY_KIB = 256 * 1024;
  var MAX_PASSES = 64;
  var MAX_MEMORY_PASSES = 1024 * 1024;
  var MAX_LANES = 16;
  var MAX_CHUNK_SIZE = 16 * 1024 * 1024;

  function DamagedError(what) {
    var error = new Error('The locked page is damaged (' + what + ').');
    error.damaged = true;
    return error;
  }

  function RefusedError() {
    var error = DamagedError('its header asks for more work than any lock writes');
    error.refused = true;
    return error;
  }

  function headerTextLength(bytes) { return Math.ceil(bytes / 3) * 4; }

  var BASE64_VALUE = new Int16Array(128).fill(-1);
  (function () {
    var digits = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    for (var i = 0; i < 64; i++) BASE64_VALUE[digits.charCodeAt(i)] = i;
  })();

  // Strict base64: only the canonical text of some bytes is taken, so no
  // character can change without the bytes changing. Null otherwise.
  function decodeBase64(text) {
    var length = text.length;
    if (length % 4 !== 0) return null;
    var pad = length > 0 && text.charCodeAt(length - 1) === 61 ? (text.charCodeAt(length - 2) === 61 ? 2 : 1) : 0;
    var out = new Uint8Array(length / 4 * 3 - pad);
    var n = 0;
    var full = length - (pad ? 4 : 0);
    for (var i = 0; i < full; i += 4) {
      var a = text.charCodeAt(i), b = text.charCodeAt(i + 1), c = text.charCodeAt(i + 2), d = text.charCodeAt(i + 3);
      var va = a < 128 ? BASE64_VALUE[a] : -1, vb = b < 128 ? BASE64_VALUE[b] : -1;
      var vc = c < 128 ? BASE64_VALUE[c] : -1, vd = d < 128 ? BASE64_VALUE[d] : -1;
      if ((va | vb | vc | vd) < 0) return null;
      var group = (va << 18) | (vb << 12) | (vc << 6) | vd;
      out[n++] = group >>> 16;
      out[n++] = (group >>> 8) & 0xFF;
      out[n++] = group & 0xFF;
    }
    if (pad) {
      var values = [];
      for (var j = 0; j < 4 - pad; j++) {
        var code = text.charCodeAt(full + j);
        var v = code < 128 ? BASE64_VALUE[code] : -1;
        if (v < 0) return null;
        values.push(v);
      }
      var last = (values[0] << 18) | (values[1] << 12) | ((values[2] || 0) << 6);
      if (pad === 1 && (last & 0xFF)) return null;
      if (pad === 2 && (last & 0xFFFF)) return null;
      out[n++] = last >>> 16;
      if (pad === 1) out[n++] = (last >>> 8) & 0xFF;
    }
    return out;
  }

  function hex(bytes) {
    var out = '';
    for (var i = 0; i < bytes.length; i++) out += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
    return out;
  }

  function readBig(bytes, at, count) {
    var value = 0;
    for (var i = 0; i < count; i++) value = value * 256 + bytes[at + i];
    return value;
  }

  // The text between the marker lines, when `text` holds them (a payload
  // block as the browser gives it); `text` itself otherwise.
  function betweenMarkers(text) {
    var begin = text.indexOf(BEGIN_MARKER);
    if (begin < 0) return text;
    var lineEnd = text.indexOf('\n', begin);
    var end = text.indexOf(END_MARKER, lineEnd < 0 ? begin : lineEnd);
    return text.slice(lineEnd < 0 ? text.length : lineEnd + 1, end < 0 ? text.length : end);
  }

  // Takes the list apart: [{start, end}] of each literal's content. The text
  // must be such a list and nothing else: literals separated by one comma
  // and closed by ");", with only blanks and line breaks around them.
  function splitLiterals(text) {
    var spans = [];
    var at = 0;
    var blank = /^[ \t\r\n]*$/;
    var comma = /^[ \t\r\n]*,[ \t\r\n]*$/;
    var close = /^[ \t\r\n]*\);[ \t\r\n]*$/;
    var open = text.indexOf("'");
    if (open < 0 || !blank.test(text.slice(0, open))) throw DamagedError('not a list');
    for (;;) {
      var end = text.indexOf("'", open + 1);
      if (end < 0) throw DamagedError('an open literal');
      spans.push({ start: open + 1, end: end });
      var next = text.indexOf("'", end + 1);
      var between = text.slice(end + 1, next < 0 ? text.length : next);
      if (next < 0) {
        if (!close.test(between)) throw DamagedError('the list does not end in ");"');
        return spans;
      }
      if (!comma.test(between)) throw DamagedError('text between literals');
      open = next;
    }
  }

  // Reads a payload. Returns { locked: false } for a template's own preview
  // (its placeholder list); throws a damaged error for a list that the lock
  // cannot have written.
  function parsePayload(payloadText) {
    var text = betweenMarkers(payloadText);
    var first = text.indexOf("'");
    var firstEnd = first < 0 ? -1 : text.indexOf("'", first + 1);
    var firstText = firstEnd >= 0 ? text.slice(first + 1, firstEnd) : '';
    var locked = first >= 0 && (text.substr(first + 1, HEADER_START.length) === HEADER_START ||
                                HEADER_TEXT.test(firstText) ||
                                (/^[A-Za-z0-9+\/]+={0,2}$/.test(firstText) && firstText.length > 100 &&
                                 (firstText.length - headerTextLength(V2_FIXED_SIZE)) % 80 === 0));
    if (!locked) return { locked: false };
    var spans = splitLiterals(text);
    var headerText = text.slice(spans[0].start, spans[0].end);
    var header = decodeBase64(headerText);
    var name = header === null || header.length < 8 ? '' : String.fromCharCode.apply(null, header.subarray(0, 8));
    var version = name === 'strong-1' ? 1 : name === 'strong-2' ? 2 : 0;
    var slots = version === 2 && header.length > 75 ? header[75] : 0;
    if (version === 0 || (version === 1 && header.length !== HEADER_SIZE) ||
        (version === 2 && (slots < 1 || slots > MAX_PASSWORDS || header.length !== V2_FIXED_SIZE + slots * SLOT_SIZE))) {
      throw DamagedError('the header');
    }
    var at = version === 1 ? { chunk: 36, size: 40 } : { chunk: 56, size: 60 };
    var params = {
      memoryKiB: readBig(header, 8, 4),
      passes: readBig(header, 12, 4),
      lanes: readBig(header, 16, 4),
      chunkSize: readBig(header, at.chunk, 4),
    };
    var size = readBig(header, at.size, 8);
    var chunks = size === 0 ? 1 : Math.ceil(size / params.chunkSize);
    if (params.lanes < 1 || params.lanes > MAX_LANES || params.passes < 1 || params.passes > MAX_PASSES ||
        params.memoryKiB < 8 * params.lanes || params.memoryKiB > MAX_MEMORY_KIB ||
        params.memoryKiB * params.passes > MAX_MEMORY_PASSES ||
        params.chunkSize < 1 || params.chunkSize > MAX_CHUNK_SIZE ||
        size >= Math.pow(2, 53) || chunks > 0xFFFFFFFF) {
      throw RefusedError();
    }
    return {
      locked: true, version: version, text: text, spans: spans, header: header, headerText: headerText,
      params: params, size: size, chunks: chunks, slots: slots,
      salt: header.slice(20, 36),
      site: version === 2 ? hex(header.subarray(36, 52)) : null,
      rememberDays: version === 2 ? readBig(header, 52, 4) : 0,
    };
  }

  function chunkNonce(parsed, index, last) {
    var nonce = new Uint8Array(12);
    var prefix = parsed.version === 1 ? 48 : 68;
    nonce.set(parsed.header.subarray(prefix, prefix + 7), 0);
    nonce[7] = (index >>> 24) & 0xFF;
    nonce[8] = (index >>> 16) & 0xFF;
    nonce[9] = (index >>> 8) & 0xFF;
    nonce[10] = index & 0xFF;
    nonce[11] = last ? 1 : 0;
    return nonce;
  }

  // The password key: Argon2id over the password's UTF-8 bytes with the
  // header's salt and cost.
  function derivePasswordKey(parsed, password, argon2id) {
    var p = parsed.params;
    return argon2id({
      password: new TextEncoder().encode(password),
      salt: parsed.header.slice(20, 36),
      parallelism: p.lanes,
      iterations: p.passes,
      memorySize: p.memoryKiB,
      hashLength: 32,
      outputType: 'binary',
    });
  }

  // AES-GCM through WebCrypto. Keys it makes are never extractable.
  function webCryptoAes(subtle) {
    return {
      importKey: function (raw) {
        return subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, ['decrypt']);
      },
      storable: true,
      decrypt: function (key, nonce, aad, sealed) {
        return subtle.decrypt({ name: 'AES-GCM', iv: nonce, additionalData: aad, tagLength: 128 }, key, sealed)
          .then(function (plain) { return new Uint8Array(plain); });
      },
    };
  }

  // AES-GCM in JavaScript, for pages served where WebCrypto is missing.
  function plainAes(gcm) {
    return {
      importKey: function (raw) { return Promise.resolve(raw.slice()); },
      decrypt: function (key, nonce, aad, sealed) {
        return Promise.resolve().then(function () { return gcm(key, nonce, aad).decrypt(sealed); });
      },
    };
  }

  // The content key from the password key (raw bytes, or a key that
  // `aes` made); null when the password (or the header, which its seal
  // covers) is wrong. One key tries every slot of a "strong-2" page.
  function unsealContentKey(parsed, passwordKey, aes) {
    var header = parsed.header;
    var tries = parsed.version === 1
      ? [{ nonce: header.slice(55, 67), aad: header.slice(0, KEY_AAD_SIZE), sealed: header.slice(KEY_AAD_SIZE) }]
      : [];
    for (var i = 0; i < parsed.slots; i++) {
      var at = V2_FIXED_SIZE + i * SLOT_SIZE;
      tries.push({ nonce: header.slice(at, at + 12), aad: header.slice(0, V2_FIXED_SIZE),
                   sealed: header.slice(at + 12, at + SLOT_SIZE) });
    }
    var made = passwordKey instanceof Uint8Array ? aes.importKey(passwordKey) : Promise.resolve(passwordKey);
    return made.then(function (key) {
      function attempt(i) {
        if (i === tries.length) return null;
        return aes.decrypt(key, tries[i].nonce, tries[i].aad, tries[i].sealed)
          .then(function (raw) {
            return aes.importKey(raw).then(function (contentKey) {
              raw.fill(0);
              return contentKey;
            });
          }, function () { return attempt(i + 1); });
      }
      return attempt(0);
    });
  }

  // The page's bytes, chunk by chunk, with the content key. Throws a damaged
  // error when any chunk fails its check or the chunks do not fit the list.
  function openChunks(parsed, contentKey, aes) {
    var out = new Uint8Array(parsed.size);
    var text = parsed.text;
    var spans = parsed.spans;
    var next = 1;
    var index = 0;
    function step() {
      if (index === parsed.chunks) {
        if (next !== spans.length) throw DamagedError('literals after the last chunk');
        return out;
      }
      var start = index * parsed.params.chunkSize;
      var n = Math.min(parsed.size - start, parsed.params.chunkSize);
      var want = Math.ceil((n + TAG_SIZE) / 3) * 4;
      var parts = [];
      var have = 0;
      while (have < want && next < spans.length) {
        var part = text.slice(spans[next].start, spans[next].end);
        parts.push(part);
        have += part.length;
        next++;
      }
      var sealed = have === want ? decodeBase64(parts.join('')) : null;
      if (sealed === null || sealed.length !== n + TAG_SIZE) throw DamagedError('chunk ' + index);
      var last = index + 1 === parsed.chunks;
      return aes.decrypt(contentKey, chunkNonce(parsed, index, last), parsed.header, sealed)
        .then(function (plain) {
          if (plain.length !== n) throw DamagedError('chunk ' + index);
          out.set(plain, start);
          index++;
          return step();
        }, function (error) {
          if (error && error.damaged) throw error;
          throw DamagedError('chunk ' + index + ' fails its check');
        });
    }
    return Promise.resolve().then(step);
  }

  // Opens a parsed payload with a password. Resolves to
  // { result: 'shown', bytes, contentKey, siteKey } or { result: 'wrong' };
  // rejects with a damaged error. The site key (the password key, made a
  // non-extractable key) is there for a "strong-2" page where it can be kept.
  function openWithPassword(parsed, password, crypto) {
    var siteKey = null;
    return derivePasswordKey(parsed, password, crypto.argon2id)
      .then(function (passwordKey) {
        var made = parsed.version === 2 && crypto.aes.storable
          ? crypto.aes.importKey(passwordKey).then(function (key) { siteKey = key; return key; })
          : Promise.resolve(passwordKey);
        // The raw key is wiped on every way out, a failure's too.
        return made.then(function (key) {
          return unsealContentKey(parsed, key, crypto.aes);
        }).then(function (contentKey) {
          passwordKey.fill(0);
          return contentKey;
        }, function (error) {
          passwordKey.fill(0);
          throw error;
        });
      })
      .then(function (contentKey) {
        if (contentKey === null) return { result: 'wrong' };
        return openChunks(parsed, contentKey, crypto.aes).then(function (bytes) {
          return { result: 'shown', bytes: bytes, contentKey: contentKey, siteKey: siteKey };
        });
      });
  }

  // Opens a "strong-2" page with a remembered site key: the page's bytes, or
  // null when the key opens no slot (the site was sealed again).
  function openWithSiteKey(parsed, siteKey, aes) {
    return unsealContentKey(parsed, siteKey, aes).then(function (contentKey) {
      return contentKey === null ? null : openChunks(parsed, contentKey, aes);
    });
  }

  // ---- Remembering a page's key on this device ----------------------------

  var DB_NAME = 'sealdex-remembered';
  var STORE = 'keys';

  // Runs `action` on the one object store of database `dbName` in one
  // transaction; resolves to its request's result once the transaction is
  // done.
  function inStore(indexedDB, dbName, storeName, mode, action) {
    return new Promise(function (resolve, reject) {
      var request = indexedDB.open(dbName, 1);
      request.onupgradeneeded = function () { request.result.createObjectStore(storeName); };
      request.onsuccess = function () { resolve(request.result); };
      request.onerror = function () { reject(request.error); };
    }).then(function (db) {
      return new Promise(function (resolve, reject) {
        var tx = db.transaction(storeName, mode);
        var request = action(tx.objectStore(storeName));
        var result;
        request.onsuccess = function () { result = request.result; };
        tx.oncomplete = function () { db.close(); resolve(result); };
        tx.onerror = tx.onabort = function () { db.close(); reject(tx.error); };
      });
    });
  }

  function withStore(indexedDB, mode, action) {
    return inStore(indexedDB, DB_NAME, STORE, mode, action);
  }

  // Entries are kept per page path, so that two locked pages of one site
  // do not replace each other's key. The header tells the lock apart: a page
  // locked again has a new one, and the old key is no use for it.
  function rememberedKey(indexedDB, path, headerText) {
    return withStore(indexedDB, 'readonly', function (store) { return store.get(path); })
      .then(function (entry) {
        return entry && entry.header === headerText && entry.key ? entry.key : null;
      });
  }

  function rememberKey(indexedDB, path, headerText, key) {
    return withStore(indexedDB, 'readwrite', function (store) {
      return store.put({ header: headerText, key: key }, path);
    });
  }

  function forgetKey(indexedDB, path) {
    return withStore(indexedDB, 'readwrite', function (store) { return store.delete(path); });
  }

  // A "strong-2" site's key is kept per site identity, in a database of its
  // own, as a WebCrypto key that scripts can use but never read out, with
  // the salt it was made with and the moment it expires (0: never).
  var SITE_DB_NAME = 'sealdex-sites';
  var SITE_STORE = 'sites';

  function withSiteStore(indexedDB, mode, action) {
    return inStore(indexedDB, SITE_DB_NAME, SITE_STORE, mode, action);
  }

  // The site's remembered key, or null; 'stale' for a key of the site's
  // earlier passwords (it was sealed again since). An expired or stale
  // entry is removed.
  function rememberedSiteKey(indexedDB, parsed, now) {
    return withSiteStore(indexedDB, 'readonly', function (store) { return store.get(parsed.site); })
      .then(function (entry) {
        if (!entry || !entry.key) return null;
        var expired = entry.expires && entry.expires <= now;
        if (expired || entry.salt !== hex(parsed.salt)) {
          return forgetSite(indexedDB, parsed.site).then(function () { return expired ? null : 'stale'; });
        }
        return entry.key;
      });
  }

  function rememberSite(indexedDB, parsed, key, now) {
    var days = parsed.rememberDays;
    return withSiteStore(indexedDB, 'readwrite', function (store) {
      return store.put({ key: key, salt: hex(parsed.salt), expires: days ? now + days * 86400000 : 0 }, parsed.site);
    });
  }

  function forgetSite(indexedDB, site) {
    return withSiteStore(indexedDB, 'readwrite', function (store) { return store.delete(site); });
  }

  // A share link's password ("#password=..."), or null.
  function sharedPassword(hash) {
    var match = /^#(?:.*&)?password=([^&]*)/.exec(hash || '');
    if (!match) return null;
    try {
      return decodeURIComponent(match[1].replace(/\+/g, ' '));
    } catch (e) {
      return null;
    }
  }

  // A share link's "remember=1", which ticks remember-me.
  function sharedRemember(hash) {
    return /^#(?:.*&)?remember=1(?:&|$)/.test(hash || '');
  }

  // "#forget" in the address: forget the site on this device.
  function askedToForget(hash) {
    return /^#(?:.*&)?forget(?:&|$)/.test(hash || '');
  }

  // ---- The prompt -----------------------------------------------------------

  // Lets the browser paint the busy state before the key derivation holds
  // the page's only thread.
  function nextPaint() {
    return new Promise(function (resolve) {
      if (typeof requestAnimationFrame === 'function') {
        requestAnimationFrame(function () { setTimeout(resolve, 0); });
      } else {
        setTimeout(resolve, 0);
      }
    });
  }

  // Wires the prompt. `options` names its elements, its texts and the
  // function that shows the opened page's bytes.
  function attachStrongForm(options) {
    var doc = options.document || document;
    var win = options.window || window;
    var el = options.elements;
    var texts = options.texts;
    var showPage = options.showPage;
    var path = win.location.pathname;
    var subtle = win.crypto && win.crypto.subtle;
    var lib = win.SealdexStrongCrypto;
    var crypto = {
      argon2id: lib && lib.argon2id,
      aes: subtle ? webCryptoAes(subtle) : lib && plainAes(lib.gcm),
    };
    // Keys can only be kept where WebCrypto makes them non-extractable, and
    // not under file://, where every local file shares one origin and could
    // use them.
    var canRemember = !!(subtle && win.indexedDB) && win.location.protocol !== 'file:';
    var now = options.now || function () { return Date.now(); };
    var busy = false;

    Object.keys(texts.elements || {}).forEach(function (name) {
      if (el[name]) el[name].textContent = texts.elements[name];
    });
    if (texts.lang) doc.documentElement.lang = texts.lang;
    if (texts.title) doc.title = texts.title;
    el.rememberRow.hidden = !canRemember;

    function say(text) {
      el.input.setAttribute('aria-invalid', 'true');
      el.message.hidden = false;
      if (el.message.textContent !== text) {
        el.message.textContent = text;
        return;
      }
      // The same refusal again: blank it for a moment, so that the visitor
      // sees that the new try was read and a screen reader says it again.
      el.message.textContent = '';
      setTimeout(function () { el.message.textContent = text; }, 150);
    }
    function clearMessage() {
      el.message.hidden = true;
      el.message.textContent = '';
      el.input.removeAttribute('aria-invalid');
    }
    function setStatus(text) {
      el.status.textContent = text || '';
    }
    function setBusy(on) {
      busy = on;
      el.form.setAttribute('aria-busy', on ? 'true' : 'false');
      el.submit.disabled = on;
      el.input.readOnly = on;
      el.openRemembered.disabled = on;
      el.forget.disabled = on;
      setStatus(on ? texts.busy : '');
    }
    function retry() {
      el.input.focus();
      el.input.select();
    }

    // null for a damaged page; `refused` tells one whose header asks for
    // more work than any lock writes.
    var parsed;
    var refused = false;
    try {
      parsed = parsePayload(el.payload ? el.payload.textContent : '');
    } catch (e) {
      parsed = null;
      refused = !!e.refused;
    }
    if (parsed && !parsed.locked && texts.preview && el.note) {
      el.note.textContent = texts.preview;
      el.note.hidden = false;
    }
    if (!crypto.argon2id || !crypto.aes) parsed = parsed && parsed.locked ? 'no-crypto' : parsed;
    var siteWide = !!(parsed && parsed.locked && parsed.version === 2);

    function showRemembered(on) {
      el.remembered.hidden = !on;
      el.passwordArea.hidden = on;
      (on ? el.openRemembered : el.input).focus();
    }

    function open(password, remember) {
      if (busy) return Promise.resolve();
      clearMessage();
      if (parsed === null) { say(refused && texts.refused ? texts.refused : texts.damaged); return Promise.resolve(); }
      if (parsed === 'no-crypto') { say(texts.noCrypto); return Promise.resolve(); }
      if (!parsed.locked) { say(texts.previewSubmit); retry(); return Promise.resolve(); }
      if (password === '') { say(texts.empty); retry(); return Promise.resolve(); }
      setBusy(true);
      return nextPaint()
        .then(function () { return openWithPassword(parsed, password, crypto); })
        .then(function (opened) {
          if (opened.result !== 'shown') {
            setBusy(false);
            say(texts.wrong);
            retry();
            return;
          }
          var kept = !(remember && canRemember) ? Promise.resolve()
            : siteWide && opened.siteKey
              ? rememberSite(win.indexedDB, parsed, opened.siteKey, now()).catch(function () {})
              : rememberKey(win.indexedDB, path, parsed.headerText, opened.contentKey).catch(function () {});
          return kept.then(function () { showPage(opened.bytes); });
        })
        .catch(function () {
          setBusy(false);
          say(texts.damaged);
        });
    }

    function openWithRemembered(key) {
      if (busy) return Promise.resolve();
      clearMessage();
      setBusy(true);
      return nextPaint()
        .then(function () { return openChunks(parsed, key, crypto.aes); })
        .then(function (bytes) { showPage(bytes); }, function () {
          setBusy(false);
          return forgetKey(win.indexedDB, path).catch(function () {}).then(function () {
            showRemembered(false);
            say(texts.rememberedFailed);
          });
        });
    }

    // While the visitor types, the WebAssembly is compiled and its memory
    // grown to the page's size by one pass over a throw-away input, so that
    // Enter waits for the derivation alone.
    var warmed = false;
    function warmUp() {
      if (warmed || !parsed || !parsed.locked || !crypto.argon2id) return;
      warmed = true;
      setTimeout(function () {
        if (busy) return;
        crypto.argon2id({
          password: new Uint8Array(1), salt: new Uint8Array(16), parallelism: 1, iterations: 1,
          memorySize: parsed.params.memoryKiB, hashLength: 32, outputType: 'binary',
        }).catch(function () {});
      }, 0);
    }

    var rememberedNow = null;
    el.form.addEventListener('submit', function (event) {
      event.preventDefault();
      if (!el.remembered.hidden && rememberedNow) {
        openWithRemembered(rememberedNow);
        return;
      }
      open(el.input.value, el.remember.checked);
    });
    function forgetHere() {
      return (siteWide ? forgetSite(win.indexedDB, parsed.site) : forgetKey(win.indexedDB, path))
        .catch(function () {});
    }
    el.forget.addEventListener('click', function () {
      if (busy) return;
      rememberedNow = null;
      forgetHere().then(function () {
        showRemembered(false);
        setStatus(texts.forgotten);
      });
    });

    // A share link opens the page with its password. The password leaves the
    // address bar and this page's entry of the session history at once; the
    // fragment never reaches a server. What the browser wrote into its
    // history of visited addresses before this script ran stays there.
    var hash = win.location.hash;
    var shared = sharedPassword(hash);
    if (shared !== null || askedToForget(hash)) {
      win.history.replaceState(win.history.state, '', win.location.pathname + win.location.search);
    }
    if (shared !== null) {
      el.input.focus();
      el.remember.checked = canRemember && sharedRemember(hash);
      return open(shared, el.remember.checked);
    }
    if (canRemember && siteWide && askedToForget(hash)) {
      return forgetHere().then(function () {
        el.input.focus();
        setStatus(texts.forgotten);
      });
    }
    if (canRemember && siteWide) {
      // Typed once: the site's other pages open by themselves.
      return rememberedSiteKey(win.indexedDB, parsed, now()).catch(function () { return null; })
        .then(function (key) {
          // Said on the form, for whoever waits for the page to settle.
          el.form.setAttribute('data-remembered', key && key !== 'stale' ? 'yes' : 'no');
          if (key === 'stale') say(texts.rememberedFailed);
          if (!key || key === 'stale') { el.input.focus(); warmUp(); return; }
          setBusy(true);
          return openWithSiteKey(parsed, key, crypto.aes).then(function (bytes) {
            if (bytes) { showPage(bytes); return; }
            setBusy(false);
            return forgetSite(win.indexedDB, parsed.site).catch(function () {}).then(function () {
              el.input.focus();
              say(texts.rememberedFailed);
            });
          }, function () {
            setBusy(false);
            say(texts.damaged);
          });
        });
    }
    if (canRemember && parsed && parsed.locked) {
      return rememberedKey(win.indexedDB, path, parsed.headerText).catch(function () { return null; })
        .then(function (key) {
          rememberedNow = key;
          showRemembered(!!key);
        });
    }
    el.input.focus();
    warmUp();
    return Promise.resolve();
  }

  return {
    HEADER_SIZE: HEADER_SIZE,
    decodeBase64: decodeBase64,
    parsePayload: parsePayload,
    derivePasswordKey: derivePasswordKey,
    webCryptoAes: webCryptoAes,
    plainAes: plainAes,
    unsealContentKey: unsealContentKey,
    openChunks: openChunks,
    openWithPassword: openWithPassword,
    openWithSiteKey: openWithSiteKey,
    sharedPassword: sharedPassword,
    sharedRemember: sharedRemember,
    attachStrongForm: attachStrongForm,
  };
});
