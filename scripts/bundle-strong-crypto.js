#!/usr/bin/env node
// Bundles the Strong Password template's cryptography from node_modules into
// one classic script (it must run from file:// pages, where module scripts
// do not load): Argon2id in WebAssembly from hash-wasm and AES-GCM from
// @noble/ciphers, as the global SealdexStrongCrypto.
// Usage: node scripts/bundle-strong-crypto.js OUTPUT_FILE
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const output = process.argv[2];
if (!output) {
  console.error('usage: node scripts/bundle-strong-crypto.js OUTPUT_FILE');
  process.exit(2);
}

let esbuild;
try {
  esbuild = require(path.join(root, 'node_modules', 'esbuild'));
  for (const name of ['hash-wasm', '@noble/ciphers']) {
    require.resolve(path.join(root, 'node_modules', name, 'package.json'));
  }
} catch (e) {
  console.error(
    `error: ${path.join(root, 'node_modules')} lacks the packages that the Strong Password template ` +
    'bundles (hash-wasm, @noble/ciphers, esbuild).\n' +
    'Run "npm ci" in the source folder (scripts/deps.sh does it), then build again.');
  process.exit(1);
}

esbuild.buildSync({
  stdin: {
    contents: "export { argon2id } from 'hash-wasm';\nexport { gcm } from '@noble/ciphers/aes.js';\n",
    resolveDir: root,
    sourcefile: 'sealdex-strong-crypto-entry.js',
  },
  bundle: true,
  format: 'iife',
  globalName: 'SealdexStrongCrypto',
  platform: 'browser',
  target: ['es2020'],
  minify: true,
  legalComments: 'inline',
  banner: { js: '/* Sealdex: hash-wasm (Argon2id) and @noble/ciphers (AES-GCM), bundled at build time. */' },
  outfile: output,
  logLevel: 'warning',
});
fs.accessSync(output);
