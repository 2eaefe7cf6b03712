// The main flows of both pages against the Windows launcher under Wine (tests/windows/pages-under-wine.sh):
// an install from a disc image with a patch package, Launch with a clean end and with a crash, Settings,
// Controls, Mods, an update from the fake release service, and the shader cache window's run and Stop. The
// page is handed Windows paths (Z:\...), and the game is the Windows stand-in (win_mrf.exe), started
// natively. The steps and texts are those of the Linux page tests.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  tempDir, fixture, writeConfig, readConfig, startLauncher, startReleases, openPage, openOn, closeBrowser, waitText,
  text, loaded, choose, toasts, notice, waitNotice, settingsLines, defaultSettingsFile, windowsBuild, winPath,
  buildDir,
} from './support.mjs';

after(closeBrowser);

const winMrf = path.join(buildDir, 'tests/win_mrf.exe');

// Play's button also shows its shortcut, F5.
const nav = (page, name) => page.getByRole('navigation').getByRole('button', { name: new RegExp(`^${name}( F5)?$`) });

// One folder for everything the tests make, a folder of its own for each test's files.
const work = tempDir();
const newHome = () => fs.mkdtempSync(path.join(work, 'home-'));

// A ready install folder (game files, the Windows stand-in game as mrf.exe, version 1.2.0) configured as the
// launcher's install folder, in Windows form.
function installedHome() {
  const home = newHome();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0', '--windows');
  writeConfig(home, { install_dir: winPath(dir) });
  return { home, dir };
}

// What the stand-in game recorded of its last start (logs\win_mrf.txt), CR LF or not.
const gameRecord = dir => fs.readFileSync(path.join(dir, 'logs/win_mrf.txt'), 'utf8').replaceAll('\r\n', '\n');

// The Unix processes of Wine that run the install folder's mrf.exe (Wine gives each Windows process the
// program's path, in Windows form, as its command line).
function gameProcesses(dir) {
  const exe = winPath(path.join(dir, 'mrf.exe')).toLowerCase();
  return fs.readdirSync('/proc').filter(p => /^\d+$/.test(p)).filter(p => {
    try {
      return fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').toLowerCase().includes(exe);
    } catch {
      return false;
    }
  });
}

test('the Windows launcher under Wine', { skip: !windowsBuild && 'MRF_WINDOWS_BUILD is not set' }, async t => {
  await t.test('install from a disc image with a patch package, then Ready on Play', async t => {
    const home = newHome();
    const image = path.join(home, 'Downloads/marrowfall.iso');
    fixture('image', image);
    const zip = path.join(home, 'mrf-port-patch-1.4.0.zip');
    fixture('package', zip, '1.4.0', 'Sharper shadows.', '--windows');
    const dir = path.join(home, 'Games/New Install');
    writeConfig(home, {});
    const launcher = await startLauncher({ home });
    t.after(() => launcher.stop());
    const page = await openOn(launcher, 'Install');

    await choose(page, 'pickISO', winPath(image));
    await page.locator('#disc-browse').click();
    await page.waitForFunction(() => document.querySelector('#disc-notice .notice:not(.warning)'));
    assert.match(await notice(page, 'disc-notice'),
                 /^success: Marrowfall verified · title ID 454108D4 · \d+ files · \d+\.\d\d GB to extract$/);
    assert.equal(await page.getByLabel('Disc image', { exact: true }).inputValue(), winPath(image));
    await page.getByRole('radio', { name: /^Patch file/ }).check();
    await choose(page, 'pickPatchFile', winPath(zip));
    await page.locator('#patch-browse').click();
    await page.waitForFunction(() => document.querySelector('#patch-notice .notice:not(.warning)'));
    assert.equal(await notice(page, 'patch-notice'), 'success: MRF PC Port v1.4.0 · 2 files · Sharper shadows.');
    await page.locator('#install-dir').fill(winPath(dir));
    await page.getByRole('button', { name: 'Begin install' }).click();

    await page.waitForFunction(() => document.querySelector('#install-result .notice'), null, { timeout: 60000 });
    assert.equal(await notice(page, 'install-result'), 'success: Installed. Head to Play to launch the game.');
    assert.equal(await text(page, '#install-stage'), 'Install complete');
    assert.equal(await text(page, '#install-percent'), '100%');
    assert.ok(fs.existsSync(path.join(dir, 'game/default.xex')));
    assert.ok(fs.readFileSync(path.join(dir, 'mrf.exe')).equals(fs.readFileSync(winMrf)), 'the package\'s mrf.exe');
    assert.equal(JSON.parse(fs.readFileSync(path.join(dir, 'installed.json'), 'utf8')).version, '1.4.0');
    assert.equal(readConfig(home).install_dir, winPath(dir));

    await nav(page, 'Play').click();
    await waitText(page, '#port-value', 'v1.4.0');
    assert.equal(await text(page, '#game-value'), 'Ready');
    assert.equal(await text(page, '#location-dir'), winPath(dir));
    assert.equal(await text(page, '#launch-main'), 'Launch');
  });

  await t.test('Launch: the game starts natively in the install folder and its clean end opens no dialog', async t => {
    const { home, dir } = installedHome();
    const launcher = await startLauncher({ home, env: { WIN_MRF_RUN_MS: '300' } });
    t.after(() => launcher.stop());
    const page = await openPage(launcher);
    await waitText(page, '#launch-main', 'Launch');
    await page.evaluate(() => {
      window.exits = [];
      const original = window.onGameExit;
      window.onGameExit = g => { window.exits.push(g); original(g); };
    });
    await page.getByRole('button', { name: /^Launch/ }).click();
    await page.locator('.toast.success .toast-text', { hasText: 'Launching Marrowfall...' }).waitFor();
    await page.waitForFunction(() => window.exits.length === 1);
    await waitText(page, '#launch-main', 'Launch');
    assert.deepEqual(await page.evaluate(() => window.exits), [{ code: 0, crash: '' }]);
    assert.equal(await page.locator('#exit-dialog').evaluate(d => d.open), false);
    assert.deepEqual((await toasts(page)).filter(x => x.startsWith('error')), []);
    // No runner: the launcher itself started the game, in the install folder.
    const record = gameRecord(dir).split('\n');
    assert.equal(record[0], `cwd=${winPath(dir)}`);
    assert.equal(record[1].toLowerCase(), `arg=${winPath(path.join(dir, 'mrf.exe'))}`.toLowerCase());
  });

  await t.test('Launch with a crash: the dialog shows the exit code and the crash text', async t => {
    const { home } = installedHome();
    const crash = 'Unhandled exception at 0x0041 in <b>mrf.exe</b> & "friends"\nstack: a > b';
    const launcher = await startLauncher({
      home, env: { WIN_MRF_RUN_MS: '300', WIN_MRF_CRASH: crash, WIN_MRF_EXIT: '3' },
    });
    t.after(() => launcher.stop());
    const page = await openPage(launcher);
    await waitText(page, '#launch-main', 'Launch');
    await page.keyboard.press('F5');
    await waitText(page, '.toast', 'Launching Marrowfall...');
    await page.locator('#exit-dialog[open]').waitFor();
    assert.equal(await text(page, '#exit-title'), 'The game crashed');
    assert.equal(await text(page, '#exit-body'), 'Exit code 3. Crash details are below and in logs/crash.txt.');
    assert.equal(await page.locator('#exit-crash').textContent(), crash);
    assert.deepEqual(await page.getByRole('dialog').getByRole('button').allTextContents(), ['Open logs', 'Close']);
    await waitText(page, '#status-text', 'Ready');
    await page.keyboard.press('Escape');
    await page.locator('#exit-dialog:not([open])').waitFor({ state: 'attached' });
  });

  await t.test('Settings: a changed switch saved into mrf_settings.ini in its fixed layout', async t => {
    const { home, dir } = installedHome();
    const launcher = await startLauncher({ home });
    t.after(() => launcher.stop());
    const page = await openOn(launcher, 'Settings');
    const vsync = page.getByRole('switch', { name: 'V-Sync' });
    await vsync.waitFor();
    assert.equal(await vsync.isChecked(), false);
    await vsync.check();
    await page.getByLabel('Aspect ratio', { exact: true }).selectOption({ label: '21:9 ultrawide (1456x624)' });
    await page.getByRole('button', { name: 'Save settings' }).click();
    await waitNotice(page, 'settings-notice', 'success: Saved. Changes apply the next time the game starts.');
    assert.deepEqual(await toasts(page), ['success: Settings saved']);
    assert.equal(fs.readFileSync(path.join(dir, 'mrf_settings.ini'), 'utf8'),
                 defaultSettingsFile.replace('vsync=false', 'vsync=true')
                   .replace('video_mode_width=1280', 'video_mode_width=1456')
                   .replace('video_mode_height=720', 'video_mode_height=624'));
  });

  await t.test('Controls: a key added by clicking "+" and pressing it, one removed by clicking it, saved', async t => {
    const { home, dir } = installedHome();
    const launcher = await startLauncher({ home });
    t.after(() => launcher.stop());
    const page = await openOn(launcher, 'Controls');
    const reload = page.locator('#bindings [data-setting="mrf_key_reload"]');
    await reload.waitFor();
    await reload.locator('.add-key').click();
    assert.equal(await reload.locator('.add-key').textContent(), 'Press a key…');
    await page.keyboard.press('KeyT');
    await reload.getByRole('button', { name: 'Remove R from Reload' }).click();
    assert.deepEqual(await reload.locator('button.key').allTextContents(), ['T']);
    await page.getByRole('button', { name: 'Save controls' }).click();
    await waitNotice(page, 'controls-notice', 'success: Saved. Applies the next time the game starts.');
    const lines = settingsLines(path.join(dir, 'mrf_settings.ini'));
    assert.equal(lines.mrf_key_reload, 'T');
    assert.equal(lines.mrf_key_jump, 'Space');
    assert.equal(Object.keys(lines).length, 68);
  });

  await t.test('Mods: the starter mods and a folder mod added, the folder mod enabled, saved and applied at Launch', async t => {
    const { home, dir } = installedHome();
    const launcher = await startLauncher({ home });
    t.after(() => launcher.stop());
    const page = await openOn(launcher, 'Mods');
    await page.locator('#mods-empty').waitFor();
    await page.getByRole('button', { name: 'Add starter mods' }).click();
    await waitNotice(page, 'mods-notice', 'success: Added Bot Difficulty and Crosshair Style and FOV Changer and ' +
                     'No Film Grain and Skip Intro and Unlock All Chapters and Viewmodel FOV. Applied the next time you press Launch.');
    assert.equal(await text(page, '#mods-hint'), '7 of 7 enabled');

    // The folder chooser answers with the name of the mod it has added to the mods folder.
    const mods = path.join(dir, 'game/mods');
    fs.mkdirSync(path.join(mods, 'Better Lights/materials'), { recursive: true });
    fs.writeFileSync(path.join(mods, 'Better Lights/materials/x.vmt'), 'x');
    await choose(page, 'addModFolder', 'Better Lights');
    await page.getByRole('button', { name: 'Add folder…' }).click();
    await page.locator('#mod-list > li').nth(7).waitFor();
    assert.ok((await toasts(page)).includes('success: Added Better Lights'));
    const better = page.getByRole('switch', { name: 'Better Lights' });
    assert.equal(await better.isChecked(), false);
    await better.check();
    assert.equal(await text(page, '#mods-hint'), '8 of 8 enabled');
    await page.getByRole('button', { name: 'Save mods' }).click();
    await waitNotice(page, 'mods-notice', 'success: Saved. Applied the next time you press Launch.');
    const saved = JSON.parse(fs.readFileSync(path.join(dir, 'mods.json'), 'utf8'));
    assert.equal(saved.order.at(-1), 'Better Lights');
    assert.equal(saved.enabled['Better Lights'], true);

    await nav(page, 'Play').click();
    await page.getByRole('button', { name: /^Launch/ }).click();
    await page.locator('.toast.success .toast-text', { hasText: 'Launching Marrowfall...' }).waitFor();
    await waitText(page, '#launch-main', 'Launch');
    const gameInfo = fs.readFileSync(path.join(dir, 'game/marrowfall/gameinfo.xtx'), 'utf8');
    assert.ok(gameInfo.includes('Game\t\t\t\t"mods/Better Lights"'), gameInfo);
  });

  await t.test('Updates: the release service offers 1.4.0 and Install update installs it', async t => {
    const packages = newHome();
    fixture('package', path.join(packages, 'stable.zip'), '1.4.0', '--windows');
    const releases = await startReleases(path.join(packages, 'stable.zip'), '1.4.0');
    t.after(() => releases.stop());
    const { home, dir } = installedHome();
    const launcher = await startLauncher({ home, env: releases.env });
    t.after(() => launcher.stop());
    const page = await openOn(launcher, 'Updates');
    assert.equal(await text(page, '#updates-installed'), 'v1.2.0');
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await waitText(page, '#updates-latest', '1.4.0');
    const notes = await page.evaluate(() => document.querySelector('#updates-notes .msg').textContent);
    assert.match(notes, /^Update available \(\d+ MB\)\nFixes the flashlight\.\nFaster loading\.$/);
    await page.getByRole('button', { name: 'Install update' }).click();
    await page.waitForFunction(() => document.querySelector('#updates-result .notice'), null, { timeout: 60000 });
    assert.equal(await text(page, '#updates-result .msg'), 'Update installed.');
    assert.equal(await text(page, '#updates-stage'), 'Update complete');
    await waitText(page, '#updates-installed', 'v1.4.0');
    assert.equal(JSON.parse(fs.readFileSync(path.join(dir, 'installed.json'), 'utf8')).version, '1.4.0');
    await nav(page, 'Play').click();
    assert.equal(await text(page, '#launch-sub'), 'Marrowfall · port v1.4.0');
  });

  // The shader cache window: its install folder with a cache of 3 MiB that the game reported.
  function shaderCacheHome() {
    const { home, dir } = installedHome();
    const cache = path.join(home, 'shadercache');
    fs.mkdirSync(path.join(cache, 'pipelines'), { recursive: true });
    fs.writeFileSync(path.join(cache, 'pipelines/a.bin'), Buffer.alloc(3 << 20, 1));
    fs.mkdirSync(path.join(dir, 'logs'), { recursive: true });
    const paths = `cache_root=${winPath(cache)}\r\n`;
    fs.writeFileSync(path.join(dir, 'logs/paths.txt'), paths);
    return { home, dir, paths };
  }
  const running = JSON.stringify({ state: 'running', phase: 'looking', index: 3, total: 5, map: 'c2m1_highway', pipelines: 12345 });
  const shown = page => page.evaluate(() => {
    const t = id => document.getElementById(id).textContent.trim();
    return {
      phase: t('phase'), pct: t('pct'), map: t('map'), shaders: t('shaders'), message: t('message'),
      buttons: ['build', 'stop', 'delete', 'play', 'exit'].filter(id => !document.getElementById(id).hidden)
        .map(id => t(id) + (document.getElementById(id).disabled ? ' (disabled)' : '')),
    };
  });

  await t.test('the shader cache window: a build runs with its progress to the done message', async t => {
    const { home, paths } = shaderCacheHome();
    const launcher = await startLauncher({
      home, args: ['--shader-cache'], env: {
        WIN_MRF_PATHS: paths, WIN_MRF_PRECACHE: running, WIN_MRF_RUN_MS: '3000',
        WIN_MRF_PRECACHE_END: JSON.stringify({ state: 'done', index: 5, total: 5, pipelines: 23456, elapsed: 61.4 }),
      },
    });
    t.after(() => launcher.stop());
    const page = await openPage(launcher, { width: 720, height: 470 });
    await waitText(page, '#message', 'Current cache: 3 MB');
    assert.deepEqual((await shown(page)).buttons, ['Build cache', 'Delete cache', 'Play game', 'Exit']);
    await page.getByRole('button', { name: 'Build cache' }).click();
    await waitText(page, '#phase', 'Looking around — 3 of 5');
    assert.deepEqual(await shown(page), {
      phase: 'Looking around — 3 of 5', pct: '52%', map: 'c2m1_highway', shaders: '12,345',
      message: 'The game window will open and play by itself. Please leave it running.',
      buttons: ['Stop', 'Delete cache (disabled)', 'Play game (disabled)', 'Exit'],
    });
    await waitText(page, '#phase', 'Done');
    assert.deepEqual(await shown(page), {
      phase: 'Done', pct: '100%', map: 'All maps', shaders: '23,456',
      message: 'Shader cache built (3 MB). Play-throughs should no longer stutter on new effects.',
      buttons: ['Build again', 'Delete cache', 'Play game', 'Exit'],
    });
  });

  await t.test('the shader cache window: Stop ends the game and keeps what was compiled', async t => {
    const { home, dir } = shaderCacheHome();
    const launcher = await startLauncher({ home, args: ['--shader-cache'], env: { WIN_MRF_RUN_MS: '120000' } });
    t.after(() => launcher.stop());
    const page = await openPage(launcher, { width: 720, height: 470 });
    await waitText(page, '#phase', 'Ready');
    await page.getByRole('button', { name: 'Build cache' }).click();
    await waitText(page, '#phase', 'Starting the game — 1 of 5');
    const record = path.join(dir, 'logs/win_mrf.txt');
    const until = Date.now() + 30000;
    while (!fs.existsSync(record) && Date.now() < until) await new Promise(r => setTimeout(r, 50));
    assert.match(gameRecord(dir), /\narg=--mrf_settings_file=Z:\\.*\\logs\\precache_settings\.ini\nsettings:\n/);
    assert.match(gameRecord(dir), /mrf_precache_maps=c1m1_hotel,/);
    assert.notDeepEqual(gameProcesses(dir), [], 'the game runs');

    await page.getByRole('button', { name: 'Stop' }).click();
    await waitText(page, '#phase', 'Stopped');
    assert.deepEqual(await shown(page).then(s => [s.message, s.buttons]), [
      'Cancelled. Shaders compiled so far are kept.', ['Build again', 'Delete cache', 'Play game', 'Exit'],
    ]);
    assert.deepEqual(gameProcesses(dir), []);
  });
});
