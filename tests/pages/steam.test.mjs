// The Play page's Steam card: the status of the Steam users found, Add to Steam writing the shortcut and
// its artwork, the refusal while a stand-in Steam of this home runs and "Try again" once it has ended,
// Remove from Steam, and a computer without Steam.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { tempDir, fixture, writeConfig, startLauncher, openPage, closeBrowser, waitText, loaded, waitNotice, notice } from './support.mjs';

after(closeBrowser);

const vdfHead = Buffer.from('\x00shortcuts\x00', 'latin1');

test('adding, refusing while Steam runs, trying again and removing', async t => {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  writeConfig(home, { install_dir: dir });
  const config = path.join(home, '.local/share/Steam/userdata/4242/config');
  fs.mkdirSync(path.dirname(config), { recursive: true });
  const shortcuts = path.join(config, 'shortcuts.vdf');
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await openPage(launcher);
  await loaded(page);
  await waitText(page, '#steam-status', 'Not in Steam\'s library yet (1 Steam user found).');
  assert.equal(await page.locator('#steam-remove').isDisabled(), true);

  await t.test('refused while Steam runs, then tried again once it has ended', async () => {
    // A stand-in Steam: a program whose command name is "steam", running with this home.
    const bin = tempDir();
    fs.symlinkSync('/bin/sleep', path.join(bin, 'steam'));
    const steam = spawn(path.join(bin, 'steam'), ['60'], { env: { ...process.env, HOME: home }, stdio: 'ignore' });
    const ended = once(steam, 'exit');
    try {
      await page.getByRole('button', { name: 'Add to Steam' }).click();
      await waitNotice(page, 'steam-notice', 'warning: Steam is running. Steam rewrites its shortcuts when it exits, ' +
                                             'so nothing was changed. Close Steam, then try again.');
      assert.equal(fs.existsSync(shortcuts), false);
      assert.equal(await page.locator('#steam-retry').isVisible(), true);
    } finally {
      steam.kill();
      await ended;
    }
    await page.getByRole('button', { name: 'Try again' }).click();
    await waitNotice(page, 'steam-notice', 'success: Added to Steam. It shows in the library of 1 Steam user when Steam starts.');
    await waitText(page, '#steam-status', 'In Steam\'s library (1 Steam user).');
    assert.equal(await page.locator('#steam-retry').isVisible(), false);
    const bytes = fs.readFileSync(shortcuts);
    assert.deepEqual(bytes.subarray(0, vdfHead.length), vdfHead);
    assert.ok(bytes.includes(Buffer.from(`--play "${dir}"`)), 'the launch options name the install folder');
    assert.equal(fs.readdirSync(path.join(config, 'grid')).length, 5);
  });

  await t.test('removed', async () => {
    await page.getByRole('button', { name: 'Remove from Steam' }).click();
    await waitNotice(page, 'steam-notice', 'success: Removed from Steam. It leaves the library of 1 Steam user when Steam starts.');
    await waitText(page, '#steam-status', 'Not in Steam\'s library yet (1 Steam user found).');
    assert.deepEqual(fs.readFileSync(shortcuts), Buffer.concat([vdfHead, Buffer.from([8, 8])]));
    assert.deepEqual(fs.readdirSync(path.join(config, 'grid')), []);
    assert.equal(await page.locator('#steam-remove').isDisabled(), true);
  });
});

test('a computer without Steam', async t => {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  writeConfig(home, { install_dir: dir });
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await openPage(launcher);
  await loaded(page);
  const looked = `${home}/.steam/steam, ${home}/.local/share/Steam and ${home}/.var/app/com.valvesoftware.Steam/.local/share/Steam`;
  const why = `no Steam user was found in ${looked} - start Steam and log in once, then close it and try again`;
  await waitText(page, '#steam-status', why);
  await page.getByRole('button', { name: 'Add to Steam' }).click();
  await waitNotice(page, 'steam-notice', 'error: ' + why);
  assert.equal(await notice(page, 'steam-notice'), 'error: ' + why);
  assert.equal(fs.existsSync(path.join(home, '.local')), false, 'nothing was made');
});
