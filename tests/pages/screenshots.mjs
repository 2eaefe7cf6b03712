// Takes the README's screenshots from the running launcher (served to Chromium), into docs/screenshots:
// Play, Install with a verified disc image, its progress card during an install, Updates with an update
// available, the crash dialog, a verification that found damage, Settings, Controls while a row captures
// a key, Mods with the starter mods and with mods replacing the same files, Updates asking before it
// restores the previous patch, the Play page's Steam card once the game is added to Steam, the shader cache
// window in the middle of a run, and the Play page's launch switches. Run through
// scripts/screenshots.sh.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  root, fixture, writeConfig, startLauncher, startReleases, openPage, closeBrowser, waitText, loaded, choose,
} from './support.mjs';

const out = process.env.MRF_SCREENSHOTS || path.join(root, 'docs/screenshots');
const base = path.join(os.tmpdir(), 'mrf-screenshots');
fs.rmSync(base, { recursive: true, force: true });
const home = path.join(base, 'home/player');
const dir = path.join(home, 'Games/MRF PC Port');
fs.mkdirSync(out, { recursive: true });

fixture('installed', dir, '1.2.0');
fixture('image', path.join(home, 'Downloads/Marrowfall (USA).iso'), '3.5');
fixture('package', path.join(base, 'stable.zip'), '1.3.0');
const releases = await startReleases(path.join(base, 'stable.zip'), '1.3.0');
const cache = path.join(home, '.cache/mrf/shaders');
fs.mkdirSync(cache, { recursive: true });
fs.writeFileSync(path.join(cache, 'pipelines.bin'), Buffer.alloc(148 << 20, 1));
// A Steam user, for the Steam card.
fs.mkdirSync(path.join(home, '.local/share/Steam/userdata/31337'), { recursive: true });

// The pointer rests where the background's light shows, or elsewhere when that spot is a control.
const shot = async (page, name, [x, y] = [900, 160]) => {
  await page.mouse.move(x, y);
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: path.join(out, name) });
  console.log(path.join(out, name));
};

try {
  writeConfig(home, { install_dir: dir });
  const launcher = await startLauncher({
    home,
    env: {
      ...releases.env, MRF_GITHUB_HOST: 'github.com', FAKE_MRF_RUN_MS: '200', FAKE_MRF_EXIT: '3',
      FAKE_MRF_CRASH: 'Unhandled exception 0xC0000005 (access violation) at mrf.exe+0x1a2b3c\n' +
        'Thread 0 (render):\n  #0 mrf.exe+0x1a2b3c  d3d_translate_shader\n  #1 mrf.exe+0x0f1e20  draw_scene\n' +
        '  #2 mrf.exe+0x0c0400  frame_loop\nMap: c2m1_highway  Pipelines: 18204',
    },
  });
  const page = await openPage(launcher, { reducedMotion: 'reduce' });
  await loaded(page);
  await waitText(page, '#launch-main', 'Launch');
  await shot(page, 'play.png');

  await page.getByRole('button', { name: 'Add to Steam' }).click();
  await waitText(page, '#steam-status', 'In Steam\'s library (1 Steam user).');
  await page.locator('#steam-card').scrollIntoViewIfNeeded();
  await page.locator('#steam-card').screenshot({ path: path.join(out, 'play-steam.png') });
  console.log(path.join(out, 'play-steam.png'));
  await page.evaluate(() => window.scrollTo(0, 0));

  await page.getByRole('navigation').getByRole('button', { name: 'Install' }).click();
  await choose(page, 'pickISO', path.join(home, 'Downloads/Marrowfall (USA).iso'));
  await page.locator('#disc-browse').click();
  await page.waitForFunction(() => document.querySelector('#disc-notice .notice.success'));
  await shot(page, 'install.png');

  // The progress card in the middle of the extraction: a report as the launcher sends it, with bytes done,
  // the smoothed rate and the time left. The install itself is not started.
  await page.evaluate(() => { window.install = async () => {}; });
  await page.getByRole('radio', { name: /Game files only/ }).check();
  await page.getByRole('button', { name: 'Begin install' }).click();
  await page.evaluate(() => onProgress({
    stage: 'Extracting game files', detail: 'marrowfall/pak01_000.vpk', percent: 41.6, done: false,
    bytes_done: 1562378240, bytes_total: 3758096384, rate: 96468992, seconds_left: 23,
  }));
  await shot(page, 'install-progress.png');
  await page.reload();
  await loaded(page);

  await page.getByRole('navigation').getByRole('button', { name: 'Updates' }).click();
  await page.getByRole('button', { name: 'Check for updates' }).click();
  await waitText(page, '#updates-latest', '1.3.0');
  await shot(page, 'updates.png');

  await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();
  await page.locator('#settings-cards .settings-card').first().waitFor();
  await shot(page, 'settings.png');

  await page.getByRole('navigation').getByRole('button', { name: 'Controls' }).click();
  await page.locator('#bindings .binding').first().waitFor();
  await page.locator('[data-setting="mrf_key_reload"] .add-key').click();
  await shot(page, 'controls.png', [1000, 60]);
  await page.locator('[data-setting="mrf_key_reload"] .add-key').click();

  await page.getByRole('navigation').getByRole('button', { name: 'Mods' }).click();
  await page.getByRole('button', { name: 'Add starter mods' }).click();
  await page.locator('#mod-list .mod').first().waitFor();
  await page.evaluate(() => document.querySelector('#mods-notice').replaceChildren());
  await shot(page, 'mods.png');

  // Three texture mods above the starter mods, two of them replacing the same files.
  const mods = path.join(dir, 'game/mods');
  const texture = (mod, title, files) => {
    for (const f of files) {
      fs.mkdirSync(path.dirname(path.join(mods, mod, f)), { recursive: true });
      fs.writeFileSync(path.join(mods, mod, f), Buffer.alloc(64 << 10));
    }
    fs.writeFileSync(path.join(mods, mod, 'mod.json'), JSON.stringify({ title, version: '1.0', author: 'Ashgrove' }));
  };
  texture('hd-rocks', 'HD Rocks', ['materials/rock/cliff01.vtf', 'materials/rock/cliff02.vtf', 'materials/rock/boulder.vtf']);
  texture('winter', 'Winter Overhaul', ['materials/rock/cliff01.vtf', 'materials/rock/cliff02.vtf',
                                        'materials/nature/grass.vtf', 'materials/nature/snow.vtf']);
  texture('old-cliffs', 'Old Cliffs', ['materials/rock/cliff01.vtf']);
  const starters = fs.readdirSync(mods).filter(m => !['hd-rocks', 'winter', 'old-cliffs'].includes(m)).sort();
  const order = ['hd-rocks', 'winter', 'old-cliffs', ...starters];
  fs.writeFileSync(path.join(dir, 'mods.json'), JSON.stringify({
    order, enabled: Object.fromEntries(order.map(m => [m, true])) }));
  await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('navigation').getByRole('button', { name: 'Mods' }).click();
  const winter = page.locator('#mod-list > li').nth(1);
  await winter.locator('.mod-overlap-text').waitFor();
  await winter.getByRole('button', { name: 'Show files' }).click();
  await winter.locator('.mod-shared li').first().waitFor();
  await shot(page, 'mods-overlaps.png');

  await page.getByRole('navigation').getByRole('button', { name: /^Play/ }).click();
  await page.getByRole('button', { name: /^Launch/ }).click();
  await page.locator('#exit-dialog[open]').waitFor();
  await shot(page, 'crash.png');

  // A verification that found damage, as the launcher keeps its result, shown on the Play page.
  fs.writeFileSync(path.join(dir, 'verify.json'), JSON.stringify({
    checked: '2026-12-18T09:12:40+01:00', files: 2391, bytes: 7937427456, intact: false, record_made: false,
    missing: ['game/marrowfall/pak01_003.vpk'], changed: ['game/bin/engine_360.dll', 'bin/mrf_render.dll'],
    extra: ['game/marrowfall/cfg/autoexec.cfg'],
  }, null, 2));
  await page.reload();
  await loaded(page);
  await page.locator('#verify-list li').first().waitFor();
  await page.locator('#verify-files').scrollIntoViewIfNeeded();
  await shot(page, 'verify.png');
  await launcher.stop();

  // Going back: another install folder, where 1.3.0 replaced 1.2.0; Updates asks before it restores 1.2.0.
  const restorable = path.join(home, 'Games/Marrowfall');
  fixture('restorable', restorable, '1.2.0', '1.3.0');
  writeConfig(home, { install_dir: restorable });
  const restoring = await startLauncher({ home, env: { ...releases.env, MRF_GITHUB_HOST: 'github.com' } });
  const restorePage = await openPage(restoring, { reducedMotion: 'reduce' });
  await loaded(restorePage);
  await restorePage.getByRole('navigation').getByRole('button', { name: 'Updates' }).click();
  await waitText(restorePage, '#restore-patch', 'Restore 1.2.0');
  await restorePage.locator('#restore-patch').click();
  await restorePage.locator('#ask-dialog').waitFor();
  await shot(restorePage, 'updates-restore.png', [1000, 60]);
  await restoring.stop();
  writeConfig(home, { install_dir: dir });

  fs.mkdirSync(path.join(dir, 'logs'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'logs/paths.txt'), `cache_root=${cache}\n`);
  const sc = await startLauncher({
    home, args: ['--shader-cache'],
    env: {
      FAKE_MRF_PRECACHE: JSON.stringify({ state: 'running', phase: 'compiling', index: 2, total: 5, map: 'c1m2_streets', pipelines: 7421 }),
      FAKE_MRF_RUN_MS: '60000',
    },
  });
  const scPage = await openPage(sc, { width: 720, height: 470, reducedMotion: 'reduce' });
  await waitText(scPage, '#phase', 'Ready');
  await scPage.getByRole('button', { name: 'Build cache' }).click();
  await waitText(scPage, '#phase', 'Compiling shaders — 2 of 5');
  await scPage.waitForFunction(() => document.getElementById('time').textContent >= '0:02');
  await shot(scPage, 'shader-cache.png');
  await scPage.getByRole('button', { name: 'Exit' }).click();
  await sc.exited;

  // The Play page's launch switches, with stand-ins of their three programs on the search path and
  // gamescope on at 2560×1440, limited to 60 frames per second.
  const bin = path.join(base, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  for (const name of ['mangohud', 'gamemoderun', 'gamescope'])
    fs.writeFileSync(path.join(bin, name), '#!/bin/sh\nexec "$@"\n', { mode: 0o755 });
  writeConfig(home, {
    install_dir: dir, gamemode: true, gamescope: true, gamescope_width: 2560, gamescope_height: 1440,
    gamescope_frame_limit: 60,
  });
  const withSwitches = await startLauncher({ home, env: { PATH: bin + ':' + process.env.PATH } });
  const switchesPage = await openPage(withSwitches, { reducedMotion: 'reduce' });
  await loaded(switchesPage);
  await switchesPage.locator('#switches-card').waitFor();
  await switchesPage.evaluate(() => document.getElementById('switches-card').scrollIntoView({ block: 'center' }));
  await shot(switchesPage, 'play-switches.png', [1000, 60]);
  await withSwitches.stop();
} finally {
  await closeBrowser();
  await releases.stop();
  fs.rmSync(base, { recursive: true, force: true });
}
