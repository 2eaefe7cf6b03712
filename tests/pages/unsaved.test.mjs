// Unsaved changes on Settings, Controls and Mods: each page's save writes the saved values plus its own
// changes only, the changes are marked, and leaving the page asks to save, discard or stay.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  tempDir, fixture, writeConfig, startLauncher, closeBrowser, openOn, waitNotice, settingsLines, text,
} from './support.mjs';

after(closeBrowser);

function installedHome(userFile) {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  if (userFile !== undefined) fs.writeFileSync(path.join(dir, 'mrf_settings.ini'), userFile);
  writeConfig(home, { install_dir: dir });
  return { home, dir, ini: path.join(dir, 'mrf_settings.ini') };
}

// Play's button also shows its shortcut, F5.
const nav = (page, name) => page.getByRole('navigation').getByRole('button', { name: new RegExp(`^${name}( F5)?$`) });
const dialog = page => page.locator('#ask-dialog');

// What marks a page's unsaved changes: the note beside its Save button and its navigation button.
const marks = (page, name) => page.evaluate(n => [
  !document.getElementById(n + '-unsaved').hidden,
  document.querySelector(`.nav-list [data-page="${n}"]`).classList.contains('unsaved'),
], name);

test('an unsaved Reset on Settings is not written by Save controls', async t => {
  const { home, ini } = installedHome('fullscreen=false\nmrf_fps_max=144\n');
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await openOn(launcher, 'Settings');
  await page.locator('#setting-fullscreen').waitFor();
  await page.getByRole('button', { name: 'Reset to defaults' }).click();
  await waitNotice(page, 'settings-notice', 'warning: Defaults restored - press Save to keep them.');

  await nav(page, 'Controls').click();
  if (await dialog(page).evaluate(d => d.open)) await dialog(page).getByRole('button', { name: 'Discard' }).click();
  const row = page.locator('#bindings [data-setting="mrf_key_reload"]');
  await row.locator('.add-key').click();
  await page.keyboard.press('KeyT');
  await page.getByRole('button', { name: 'Save controls' }).click();
  await waitNotice(page, 'controls-notice', 'success: Saved. Applies the next time the game starts.');
  const lines = settingsLines(ini);
  assert.equal(lines.mrf_key_reload, 'R,T');
  assert.equal(lines.fullscreen, 'false');
  assert.equal(lines.mrf_fps_max, '144');
});

test('Settings: changes marked; leaving asks, and Stay, Discard and Save do what they say', async t => {
  const { home, ini } = installedHome('vsync=false\n');
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await openOn(launcher, 'Settings');
  const vsync = page.locator('#setting-vsync');
  await vsync.waitFor();
  assert.deepEqual(await marks(page, 'settings'), [false, false]);
  await vsync.check();
  assert.deepEqual(await marks(page, 'settings'), [true, true]);
  assert.equal(await text(page, '#settings-unsaved'), 'Unsaved changes');

  await nav(page, 'Play').click();
  await page.locator('#ask-dialog[open]').waitFor();
  assert.equal(await text(page, '#ask-title'), 'Unsaved changes');
  assert.equal(await text(page, '#ask-body'), 'The Settings page has changes that are not saved.');
  assert.deepEqual(await dialog(page).getByRole('button').allTextContents(), ['Stay', 'Discard', 'Save']);
  await dialog(page).getByRole('button', { name: 'Stay' }).click();
  assert.equal(await page.locator('#page-settings').isVisible(), true);
  assert.equal(await vsync.isChecked(), true);

  await nav(page, 'Play').click();
  await dialog(page).getByRole('button', { name: 'Save' }).click();
  await page.locator('#page-play').waitFor();
  assert.equal(settingsLines(ini).vsync, 'true');
  assert.deepEqual(await marks(page, 'settings'), [false, false]);

  // A slow load: the switch still drawn from the last visit takes no edit until the load has drawn it again,
  // or the load would silently undo the edit.
  await page.evaluate(() => {
    const load = window.getSettings;
    window.getSettings = (...args) => new Promise(done => setTimeout(() => done(load(...args)), 700));
    document.getElementById('setting-vsync').dataset.lastVisit = '';
  });
  await nav(page, 'Settings').click();
  await page.waitForFunction(() => document.getElementById('setting-vsync')?.checked === true);
  await page.locator('#setting-vsync').uncheck();
  await page.locator('#setting-vsync:not([data-last-visit])').waitFor();
  assert.equal(await page.locator('#setting-vsync').isChecked(), false);
  assert.deepEqual(await marks(page, 'settings'), [true, true]);
  await nav(page, 'About').click();
  await dialog(page).getByRole('button', { name: 'Discard' }).click();
  await page.locator('#page-about').waitFor();
  assert.equal(settingsLines(ini).vsync, 'true');
  assert.deepEqual(await marks(page, 'settings'), [false, false]);

  // Escape is Stay.
  await nav(page, 'Settings').click();
  await page.waitForFunction(() => document.getElementById('setting-vsync')?.checked === true);
  await page.locator('#setting-vsync').uncheck();
  await nav(page, 'Play').click();
  await dialog(page).getByRole('button', { name: 'Stay' }).waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#page-settings').isVisible(), true);
});

test('Controls and Mods: an edit is marked and leaving asks; Save from the question writes it', async t => {
  const { home, dir, ini } = installedHome();
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await openOn(launcher, 'Controls');
  const forward = page.locator('#bindings [data-setting="mrf_key_forward"]');
  await forward.waitFor();
  await forward.getByRole('button', { name: 'Remove W from Move forward' }).click();
  assert.deepEqual(await marks(page, 'controls'), [true, true]);
  await nav(page, 'Mods').click();
  assert.equal(await text(page, '#ask-body'), 'The Controls page has changes that are not saved.');
  await dialog(page).getByRole('button', { name: 'Save' }).click();
  await page.locator('#page-mods').waitFor();
  assert.equal(settingsLines(ini).mrf_key_forward, '');

  await page.getByRole('button', { name: 'Add starter mods' }).click();
  await page.locator('#mod-list .mod').first().waitFor();
  assert.deepEqual(await marks(page, 'mods'), [false, false]);
  await page.locator('#mod-list .mod').first().getByRole('button', { name: 'Load later' }).click();
  assert.deepEqual(await marks(page, 'mods'), [true, true]);
  await nav(page, 'Play').click();
  assert.equal(await text(page, '#ask-body'), 'The Mods page has changes that are not saved.');
  await dialog(page).getByRole('button', { name: 'Save' }).click();
  await page.locator('#page-play').waitFor();
  // The first two of the starter mods' alphabetical order, swapped.
  const order = JSON.parse(fs.readFileSync(path.join(dir, 'mods.json'), 'utf8')).order;
  assert.deepEqual(order.slice(0, 2), ['Crosshair Style', 'Bot Difficulty']);
  assert.deepEqual(await marks(page, 'mods'), [false, false]);
});
