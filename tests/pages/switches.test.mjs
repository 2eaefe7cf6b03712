// The Play page's launch switches: only the switches whose program is on the launcher's search path show
// (none: no card), a change is saved into launcher.json after its documented members at once, and a value
// the launcher refuses is told and saves nothing.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  tempDir, writeConfig, readConfig, startLauncher, openPage, loaded, closeBrowser, waitNotice, waitUntil,
} from './support.mjs';

after(closeBrowser);

// A search path holding stand-ins of the named programs only.
function searchPath(home, names) {
  const bin = path.join(home, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  for (const name of names) fs.writeFileSync(path.join(bin, name), '#!/bin/sh\nexec "$@"\n', { mode: 0o755 });
  return bin;
}

async function playPage(names, cfg = {}) {
  const home = tempDir();
  writeConfig(home, cfg);
  const launcher = await startLauncher({ home, env: { PATH: searchPath(home, names) } });
  const page = await openPage(launcher);
  await loaded(page);
  return { home, launcher, page };
}

const shown = page => page.evaluate(() => ({
  card: !document.querySelector('#switches-card').hidden,
  rows: ['mangohud', 'gamemode', 'gamescope'].filter(n => !document.querySelector(`#switch-${n}-row`).hidden),
}));

test('only the switches whose program is found show; without any, no card', async t => {
  for (const [names, want] of [
    [['mangohud', 'gamemoderun', 'gamescope'], { card: true, rows: ['mangohud', 'gamemode', 'gamescope'] }],
    [['gamemoderun'], { card: true, rows: ['gamemode'] }],
    [['mangohud', 'gamescope'], { card: true, rows: ['mangohud', 'gamescope'] }],
    [[], { card: false, rows: [] }],
  ]) {
    // A switch saved as on stays hidden while its program is missing.
    const { launcher, page } = await playPage(names, { mangohud: true, gamemode: true, gamescope: true });
    t.after(() => launcher.stop());
    await page.waitForFunction(() => document.querySelector('#switch-mangohud').checked);
    assert.deepEqual(await shown(page), want, names.join(' '));
  }
});

test('a change is saved at once after the documented members; a refused value saves nothing', async t => {
  const { home, launcher, page } = await playPage(['mangohud', 'gamemoderun', 'gamescope'], { future: 'kept' });
  t.after(() => launcher.stop());
  await page.locator('#switches-card').waitFor();
  assert.equal(await page.locator('#gamescope-width').isDisabled(), true, 'the size waits for gamescope');
  assert.equal(await page.locator('#gamescope-width').inputValue(), '1920');
  assert.equal(await page.locator('#gamescope-height').inputValue(), '1080');

  await page.getByRole('checkbox', { name: /gamescope/ }).check();
  await waitNotice(page, 'switches-notice', 'success: Saved - used from the next launch.');
  // Saves answered slowly: the answer to the width's save comes while the height is being typed, and
  // leaves what is typed there.
  await page.evaluate(() => {
    const save = window.setLaunchSwitches;
    window.setLaunchSwitches = (...args) => new Promise(done => setTimeout(() => done(save(...args)), 500));
  });
  await page.locator('#gamescope-width').fill('2560');
  await page.locator('#gamescope-width').press('Tab');
  await page.locator('#gamescope-height').fill('1440');
  await waitNotice(page, 'switches-notice', 'success: Saved - used from the next launch.');
  assert.equal(await page.locator('#gamescope-height').inputValue(), '1440');
  await page.locator('#gamescope-height').press('Tab');
  await page.locator('#gamescope-frame-limit').fill('60');
  await page.locator('#gamescope-frame-limit').press('Tab');
  await page.getByRole('checkbox', { name: /MangoHud/ }).check();
  const file = path.join(home, 'config/MRFPCPort/launcher.json');
  const saved = JSON.stringify({
    install_dir: '', iso_path: '', repo: 'Tarnwick/MRF-PC-Port', channel: 'release', mangohud: true, gamescope: true,
    gamescope_width: 2560, gamescope_height: 1440, gamescope_frame_limit: 60, future: 'kept',
  }, null, 2);
  await waitUntil(() => fs.readFileSync(file, 'utf8') === saved).catch(e => {
    throw new Error(e.message + ': ' + fs.readFileSync(file, 'utf8'));
  });
  await waitNotice(page, 'switches-notice', 'success: Saved - used from the next launch.');

  for (const [id, value, message] of [
    ['#gamescope-width', '100', 'the gamescope output size must be from 320 to 16384 pixels on each side'],
    ['#gamescope-frame-limit', '59.5', 'launch switches: gamescope_frame_limit must be a whole number'],
  ]) {
    await page.locator(id).fill(value);
    await page.locator(id).press('Tab');
    await waitNotice(page, 'switches-notice', 'error: ' + message);
    await page.waitForFunction(([i, v]) => document.querySelector(i).value !== v, [id, value]);
    assert.equal(fs.readFileSync(file, 'utf8'), saved);
  }
  assert.equal(await page.locator('#gamescope-width').inputValue(), '2560', 'the saved value is shown again');

  // Off again: the switches leave the file.
  await page.getByRole('checkbox', { name: /gamescope/ }).uncheck();
  await page.getByRole('checkbox', { name: /MangoHud/ }).uncheck();
  await page.waitForFunction(() => document.querySelector('#gamescope-width').disabled);
  const off = {
    install_dir: '', iso_path: '', repo: 'Tarnwick/MRF-PC-Port', channel: 'release', gamescope_width: 2560,
    gamescope_height: 1440, gamescope_frame_limit: 60, future: 'kept',
  };
  await waitUntil(() => JSON.stringify(readConfig(home)) === JSON.stringify(off));
});
