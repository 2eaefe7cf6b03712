// A player's day from an empty configuration: install from a disc image and cancel it, install from a release,
// launch, change settings and key bindings, add and order mods, update to a newer release.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  tempDir, fixture, readConfig, startLauncher, startReleases, openPage, closeBrowser, waitText, text, loaded, choose,
  waitNotice, notice, settingsLines, toasts,
} from './support.mjs';

let releases;
const packages = tempDir();
before(async () => {
  fixture('package', path.join(packages, 'stable.zip'), '1.4.0');
  fixture('package', path.join(packages, 'beta.zip'), '1.5.0-beta');
  releases = await startReleases(path.join(packages, 'stable.zip'), '1.4.0', path.join(packages, 'beta.zip'), '1.5.0-beta');
});
after(async () => {
  await closeBrowser();
  await releases.stop();
});

// Play's button also shows its shortcut, F5.
const nav = (page, name) => page.getByRole('navigation').getByRole('button', { name: new RegExp(`^${name}( F5)?$`) });

test('a whole day: install, cancel, install from a release, launch, settings, controls, mods, update', async t => {
  const home = tempDir();
  // A 2 GiB game file (a hole in the image): the install is still copying it when Cancel is pressed.
  const image = path.join(home, 'Downloads/marrowfall.iso');
  fixture('image', image, '2');
  const dir = path.join(home, 'Games/MRF PC Port');
  const launcher = await startLauncher({ home, env: { ...releases.env, FAKE_MRF_RUN_MS: '200' } });
  t.after(() => launcher.stop());
  const page = await openPage(launcher);
  await loaded(page);

  await t.test('Install from the disc image, cancelled in the middle of a large file', async () => {
    await page.getByRole('button', { name: /^Install/ }).first().click();  // the launch button sends there
    await page.locator('#page-install').waitFor();
    await choose(page, 'pickISO', image);
    await page.locator('#disc-browse').click();
    await page.waitForFunction(() => document.querySelector('#disc-notice .notice.success'));
    await page.locator('#install-dir').fill(dir);
    await page.getByRole('button', { name: 'Begin install' }).click();
    await page.waitForFunction(() => /^Installing \d+ %$/.test(document.getElementById('status-text').textContent));
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.waitForFunction(() => document.querySelector('#install-result .notice'), null, { timeout: 30000 });
    assert.equal(await notice(page, 'install-result'),
                 'info: Install cancelled. Nothing was changed: the install location is as it was.');
    assert.equal(await page.locator('#install-cancel').isVisible(), false);
    // Nothing configured: launcher.json is not even written.
    assert.equal(fs.existsSync(path.join(home, 'config/MRFPCPort/launcher.json')) ? readConfig(home).install_dir : '', '');
    assert.deepEqual(await toasts(page), []);
  });

  await t.test('Install again, with the latest release', async () => {
    await page.getByRole('radio', { name: /Latest from GitHub/ }).check();
    await page.getByRole('button', { name: 'Begin install' }).click();
    await page.waitForFunction(() => document.querySelector('#install-result .notice'), null, { timeout: 120000 });
    assert.equal(await notice(page, 'install-result'), 'success: Installed. Head to Play to launch the game.');
    assert.equal(readConfig(home).install_dir, dir);
  });

  await t.test('Launch', async () => {
    await nav(page, 'Play').click();
    await waitText(page, '#game-value', 'Ready');
    await waitText(page, '#launch-main', 'Launch');
    await page.getByRole('button', { name: /^Launch/ }).click();
    await page.locator('.toast.success .toast-text', { hasText: 'Launching Marrowfall...' }).waitFor();
    await waitText(page, '#launch-main', 'Launch');  // the stand-in game ends by itself
    assert.equal(await page.locator('#exit-dialog').evaluate(d => d.open), false);
  });

  await t.test('Settings and Controls, each saved on its own page', async () => {
    await nav(page, 'Settings').click();
    await page.locator('#setting-vsync').waitFor();
    await page.locator('#setting-vsync').check();
    await page.getByRole('button', { name: 'Save settings' }).click();
    await waitNotice(page, 'settings-notice', 'success: Saved. Changes apply the next time the game starts.');
    await nav(page, 'Controls').click();
    const reload = page.locator('#bindings [data-setting="mrf_key_reload"]');
    await reload.locator('.add-key').click();
    await page.keyboard.press('KeyT');
    await page.getByRole('button', { name: 'Save controls' }).click();
    await waitNotice(page, 'controls-notice', 'success: Saved. Applies the next time the game starts.');
    const lines = settingsLines(path.join(dir, 'mrf_settings.ini'));
    assert.equal(lines.vsync, 'true');
    assert.equal(lines.mrf_key_reload, 'R,T');
  });

  await t.test('Mods: the starter mods, one moved up, saved', async () => {
    await nav(page, 'Mods').click();
    await page.getByRole('button', { name: 'Add starter mods' }).click();
    await page.locator('#mod-list .mod').nth(1).waitFor();
    await page.locator('#mod-list .mod').nth(1).getByRole('button', { name: 'Load earlier' }).click();
    await page.getByRole('button', { name: 'Save mods' }).click();
    await waitNotice(page, 'mods-notice', 'success: Saved. Applied the next time you press Launch.');
    const order = JSON.parse(fs.readFileSync(path.join(dir, 'mods.json'), 'utf8')).order;
    assert.deepEqual(order.slice(0, 2), ['Crosshair Style', 'Bot Difficulty']);
  });

  await t.test('Update to the pre-release', async () => {
    await nav(page, 'Updates').click();
    await waitText(page, '#updates-installed', 'v1.4.0');
    await page.locator('#page-updates').getByRole('button', { name: 'Pre-release' }).click();
    await waitText(page, '#updates-latest', '1.5.0-beta');
    await page.getByRole('button', { name: 'Install update' }).click();
    await page.waitForFunction(() => document.querySelector('#updates-result .notice'), null, { timeout: 60000 });
    assert.equal(await text(page, '#updates-result .msg'), 'Update installed.');
    await waitText(page, '#updates-installed', 'v1.5.0-beta');
    assert.equal(await page.getByRole('button', { name: 'Install update' }).isDisabled(), true);
    // The player's settings and mods are still there.
    assert.equal(settingsLines(path.join(dir, 'mrf_settings.ini')).mrf_key_reload, 'R,T');
    assert.ok(fs.existsSync(path.join(dir, 'mods.json')));
  });
});
