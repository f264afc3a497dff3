// Leavenote on Windows, under wine with an X server (scripts/test-windows.sh
// runs it under Xvfb): its question is a real MessageBoxW, answered with
// the keyboard through xdotool, and a Yes goes through ShellExecuteW to the
// browser (wine hands an address on to xdg-open, a stub here that records
// what it was given).
'use strict';

const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { SOURCE_DIR, tempDir } = require('../templates/Support.js');

const WINDOWS_BUILD = process.env.SEALDEX_WINDOWS_BUILD_DIR || path.join(SOURCE_DIR, 'build-windows');
const WINE = process.env.SEALDEX_WINE || 'wine';
const ADDRESS = 'https://example.org/feedback/über?from=leavenote&version=1.11';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The X window whose title is exactly `title`, waited for up to `seconds`.
async function findWindow(title, seconds) {
  for (let i = 0; i < seconds * 4; i++) {
    try {
      const ids = execFileSync('xdotool', ['search', '--name', `^${title}$`], { encoding: 'utf8' }).trim();
      if (ids) return ids.split('\n')[0];
    } catch (e) {
      // not there yet
    }
    await sleep(250);
  }
  return null;
}

for (const [key, opens] of [['y', true], ['n', false]]) {
  test(`the feedback question answered with "${key}" ${opens ? 'opens' : 'does not open'} the address`, async (t) => {
    assert.ok(process.env.DISPLAY, 'needs an X server: run it through scripts/test-windows.sh');
    const stubs = tempDir(t, 'sealdex-leavenote-');
    const record = path.join(stubs, 'opened');
    fs.writeFileSync(path.join(stubs, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${record}'\n`, { mode: 0o755 });

    const child = spawn(WINE, [path.join(WINDOWS_BUILD, 'leavenote.exe'), ADDRESS], {
      env: { ...process.env, PATH: `${stubs}:${process.env.PATH}` }, stdio: 'ignore',
    });
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    t.after(() => child.exitCode === null && child.kill());

    const box = await findWindow('Uninstall', 120);
    assert.ok(box, 'the question box did not show');
    execFileSync('xdotool', ['key', '--window', box, key], { stdio: 'ignore' });
    assert.equal(await exited, 0);
    // The browser is started and not waited for.
    for (let i = 0; i < 40 && opens && !fs.existsSync(record); i++) await sleep(250);
    if (opens) {
      assert.equal(fs.readFileSync(record, 'utf8'), `${ADDRESS}\n`, 'the address reaches the browser whole');
    } else {
      await sleep(1000);
      assert.ok(!fs.existsSync(record), 'No opens nothing');
    }
  });
}
