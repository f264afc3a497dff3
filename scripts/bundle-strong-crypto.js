#!/usr/bin/env node
// Bundles the Strong Password template's cryptography from node_modules into
// one classic script (it must run from file:// pages, where module scripts
// do not load): Argon2id in WebAssembly from argon2id and AES-GCM from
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
  for (const name of ['argon2id', '@noble/ciphers']) {
    require.resolve(path.join(root, 'node_modules', name, 'package.json'));
  }
} catch (e) {
  console.error(
    `error: ${path.join(root, 'node_modules')} lacks the packages that the Strong Password template ` +
    'bundles (argon2id, @noble/ciphers, esbuild).\n' +
    'Run "npm ci" in the source folder (scripts/deps.sh does it), then build again.');
  process.exit(1);
}

// argon2id loads its WebAssembly (SIMD where the browser has it, else plain)
// through imports of .wasm files, which a bundler must supply: here as the
// functions it expects, with the bytes inlined.
const wasmPlugin = {
  name: 'wasm',
  setup(build) {
    build.onResolve({ filter: /\.wasm$/ }, (args) => ({ path: path.resolve(args.resolveDir, args.path), namespace: 'wasm' }));
    build.onLoad({ filter: /.*/, namespace: 'wasm' }, (args) => ({
      contents: `const b = ${JSON.stringify(fs.readFileSync(args.path).toString('base64'))};\n` +
        'export default (imports) => WebAssembly.instantiate(Uint8Array.from(atob(b), (c) => c.charCodeAt(0)), imports);\n',
      loader: 'js',
    }));
  },
};

// The same call as hash-wasm's, which the template's script and its tests
// use; the WebAssembly is compiled and its memory made on the first call (the
// warm-up while the visitor types).
const entry = `import load from 'argon2id';
export { gcm } from '@noble/ciphers/aes.js';
let ready = null;
export function argon2id(o) {
  if (ready === null) ready = load();
  return ready.then((compute) => compute({ password: o.password, salt: o.salt, parallelism: o.parallelism,
    passes: o.iterations, memorySize: o.memorySize, tagLength: o.hashLength }));
}
`;

esbuild.build({
  stdin: { contents: entry, resolveDir: root, sourcefile: 'sealdex-strong-crypto-entry.js' },
  bundle: true,
  format: 'iife',
  globalName: 'SealdexStrongCrypto',
  platform: 'browser',
  target: ['es2020'],
  minify: true,
  legalComments: 'inline',
  banner: { js: '/* Sealdex: argon2id (Argon2id, WebAssembly) and @noble/ciphers (AES-GCM), bundled at build time. */' },
  outfile: output,
  logLevel: 'warning',
  plugins: [wasmPlugin],
}).then(() => fs.accessSync(output), (error) => {
  console.error(error.message);
  process.exit(1);
});
