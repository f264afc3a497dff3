/* Sealdex strong page opener (payload format "strong-1").
 *
 * The list between the markers holds base64 text in string literals: first
 * the 115-byte header, then each chunk of the page sealed with AES-256-GCM.
 *
 *   header (numbers big-endian)
 *   0   8  "strong-1"
 *   8   4  Argon2id memory in KiB     12  4  passes     16  4  lanes
 *   20  16 salt                       36  4  chunk size 40  8  page size
 *   48  7  chunk nonce prefix         55  12 key nonce
 *   67  48 content key sealed under Argon2id(password), header[0..67) as AAD
 *
 * Chunk i is sealed under the content key with the nonce prefix + i (4 bytes)
 * + 1 for the last chunk (0 before it) and the whole header as AAD, so no
 * chunk can be changed, moved, dropped or cut off unnoticed.
 *
 * Argon2id comes from hash-wasm (WebAssembly) and AES-GCM from WebCrypto,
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
  var TAG_SIZE = 16;
  var BEGIN_MARKER = '//Page Begin';
  var END_MARKER = '//Page End';
  // A locked page's first literal is the header's base64 text, which starts
  // with that of "strong-" and is exactly this long; a template's
  // placeholder list is neither. Anything else that starts so is a locked
  // page, damaged.
  var HEADER_TEXT = /^[A-Za-z0-9+\/]{154}==$/;
  var HEADER_START = 'c3Ryb25nL';

  // The bounds an opener accepts; a forged header must not ask for more
  // memory than a browser can give or for chunks that defeat the chunking.
  var MAX_MEMORY_KIB = 4 * 1024 * 1024 - 64;
  var MAX_PASSES = 1024;
  var MAX_LANES = 255;
  var MAX_CHUNK_SIZE = 64 * 1024 * 1024;

  function DamagedError(what) {
    var error = new Error('The locked page is damaged (' + what + ').');
    error.damaged = true;
    return error;
  }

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
    var locked = first >= 0 && (text.substr(first + 1, HEADER_START.length) === HEADER_START ||
                                (firstEnd >= 0 && HEADER_TEXT.test(text.slice(first + 1, firstEnd))));
    if (!locked) return { locked: false };
    var spans = splitLiterals(text);
    var headerText = text.slice(spans[0].start, spans[0].end);
    var header = decodeBase64(headerText);
    if (header === null || header.length !== HEADER_SIZE ||
        String.fromCharCode.apply(null, header.subarray(0, 8)) !== 'strong-1') {
      throw DamagedError('the header');
    }
    var params = {
      memoryKiB: readBig(header, 8, 4),
      passes: readBig(header, 12, 4),
      lanes: readBig(header, 16, 4),
      chunkSize: readBig(header, 36, 4),
    };
    var size = readBig(header, 40, 8);
    var chunks = size === 0 ? 1 : Math.ceil(size / params.chunkSize);
    if (params.lanes < 1 || params.lanes > MAX_LANES || params.passes < 1 || params.passes > MAX_PASSES ||
        params.memoryKiB < 8 * params.lanes || params.memoryKiB > MAX_MEMORY_KIB ||
        params.chunkSize < 1 || params.chunkSize > MAX_CHUNK_SIZE ||
        size >= Math.pow(2, 53) || chunks > 0xFFFFFFFF) {
      throw DamagedError('the header\'s parameters');
    }
    return {
      locked: true, text: text, spans: spans, header: header, headerText: headerText,
      params: params, size: size, chunks: chunks,
    };
  }

  function chunkNonce(header, index, last) {
    var nonce = new Uint8Array(12);
    nonce.set(header.subarray(48, 55), 0);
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

  // The content key from the password key; null when the password (or the
  // header, which its seal covers) is wrong.
  function unsealContentKey(parsed, passwordKey, aes) {
    var header = parsed.header;
    return aes.importKey(passwordKey)
      .then(function (key) {
        return aes.decrypt(key, header.slice(55, 67), header.slice(0, KEY_AAD_SIZE), header.slice(KEY_AAD_SIZE));
      })
      .then(function (raw) {
        return aes.importKey(raw).then(function (key) {
          raw.fill(0);
          return key;
        });
      }, function () { return null; });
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
      return aes.decrypt(contentKey, chunkNonce(parsed.header, index, last), parsed.header, sealed)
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
  // { result: 'shown', bytes, contentKey } or { result: 'wrong' }; rejects
  // with a damaged error.
  function openWithPassword(parsed, password, crypto) {
    return derivePasswordKey(parsed, password, crypto.argon2id)
      .then(function (passwordKey) {
        return unsealContentKey(parsed, passwordKey, crypto.aes).then(function (contentKey) {
          passwordKey.fill(0);
          return contentKey;
        });
      })
      .then(function (contentKey) {
        if (contentKey === null) return { result: 'wrong' };
        return openChunks(parsed, contentKey, crypto.aes).then(function (bytes) {
          return { result: 'shown', bytes: bytes, contentKey: contentKey };
        });
      });
  }

  // ---- Remembering a page's key on this device ----------------------------

  var DB_NAME = 'sealdex-remembered';
  var STORE = 'keys';

  function openDb(indexedDB) {
    return new Promise(function (resolve, reject) {
      var request = indexedDB.open(DB_NAME, 1);
      request.onupgradeneeded = function () { request.result.createObjectStore(STORE); };
      request.onsuccess = function () { resolve(request.result); };
      request.onerror = function () { reject(request.error); };
    });
  }

  function withStore(indexedDB, mode, action) {
    return openDb(indexedDB).then(function (db) {
      return new Promise(function (resolve, reject) {
        var tx = db.transaction(STORE, mode);
        var request = action(tx.objectStore(STORE));
        var result;
        request.onsuccess = function () { result = request.result; };
        tx.oncomplete = function () { db.close(); resolve(result); };
        tx.onerror = tx.onabort = function () { db.close(); reject(tx.error); };
      });
    });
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
    // Keys can only be kept where WebCrypto makes them non-extractable.
    var canRemember = !!(subtle && win.indexedDB);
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

    var parsed;
    try {
      parsed = parsePayload(el.payload ? el.payload.textContent : '');
    } catch (e) {
      parsed = null;
    }
    if (parsed && !parsed.locked && texts.preview && el.note) {
      el.note.textContent = texts.preview;
      el.note.hidden = false;
    }
    if (!crypto.argon2id || !crypto.aes) parsed = parsed && parsed.locked ? 'no-crypto' : parsed;

    function showRemembered(on) {
      el.remembered.hidden = !on;
      el.passwordArea.hidden = on;
      (on ? el.openRemembered : el.input).focus();
    }

    function open(password, remember) {
      if (busy) return Promise.resolve();
      clearMessage();
      if (parsed === null) { say(texts.damaged); return Promise.resolve(); }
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
          var kept = remember && canRemember
            ? rememberKey(win.indexedDB, path, parsed.headerText, opened.contentKey).catch(function () {})
            : Promise.resolve();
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

    var rememberedNow = null;
    el.form.addEventListener('submit', function (event) {
      event.preventDefault();
      if (!el.remembered.hidden && rememberedNow) {
        openWithRemembered(rememberedNow);
        return;
      }
      open(el.input.value, el.remember.checked);
    });
    el.forget.addEventListener('click', function () {
      if (busy) return;
      rememberedNow = null;
      forgetKey(win.indexedDB, path).catch(function () {}).then(function () {
        showRemembered(false);
        setStatus(texts.forgotten);
      });
    });

    // A share link opens the page with its password. The password leaves the
    // address bar and the history at once, before anything else happens; the
    // fragment never reaches a server.
    var shared = sharedPassword(win.location.hash);
    if (shared !== null) {
      win.history.replaceState(win.history.state, '', win.location.pathname + win.location.search);
      el.input.focus();
      return open(shared, false);
    }
    if (canRemember && parsed && parsed.locked) {
      return rememberedKey(win.indexedDB, path, parsed.headerText).catch(function () { return null; })
        .then(function (key) {
          rememberedNow = key;
          showRemembered(!!key);
        });
    }
    el.input.focus();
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
    sharedPassword: sharedPassword,
    attachStrongForm: attachStrongForm,
  };
});
