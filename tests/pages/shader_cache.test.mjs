// The shader cache window's page with the stand-in game: a whole run, Stop, the two-click delete, Play game
// and Exit.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  tempDir, fixture, writeConfig, startLauncher, openPage, closeBrowser, waitText, text, waitUntil, freezeClock,
} from './support.mjs';

after(closeBrowser);

// A ready install folder whose game has reported a shader cache of 3 MiB.
function prepare() {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  writeConfig(home, { install_dir: dir });
  const cache = path.join(home, 'shadercache');
  fs.mkdirSync(path.join(cache, 'pipelines'), { recursive: true });
  fs.writeFileSync(path.join(cache, 'pipelines/a.bin'), Buffer.alloc(3 << 20, 1));
  fs.mkdirSync(path.join(dir, 'logs'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'logs/paths.txt'), `cache_root=${cache}\n`);
  return { home, dir, cache };
}

async function open(home, env = {}, options = {}) {
  const launcher = await startLauncher({ home, env, args: ['--shader-cache'] });
  const page = await openPage(launcher, { width: 720, height: 470, ...options });
  return { launcher, page };
}

const shown = page => page.evaluate(() => {
  const t = id => document.getElementById(id).textContent.trim();
  const visible = id => !document.getElementById(id).hidden;
  return {
    phase: t('phase'), pct: t('pct'), map: t('map'), shaders: t('shaders'), time: t('time'), message: t('message'),
    buttons: ['build', 'stop', 'delete', 'play', 'exit'].filter(visible)
      .map(id => t(id) + (document.getElementById(id).disabled ? ' (disabled)' : '')),
  };
});

// The stand-in game writes its process id first thing.
async function recordedPid(record) {
  await waitUntil(() => fs.existsSync(record) && /pid=\d+\n/.test(fs.readFileSync(record, 'utf8')));
  return Number(/pid=(\d+)/.exec(fs.readFileSync(record, 'utf8'))[1]);
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

test('a whole run: phase, percent, map, shaders, time and the done message', async t => {
  const { home, cache } = prepare();
  const { launcher, page } = await open(home, {
    FAKE_MRF_PRECACHE: JSON.stringify({ state: 'running', phase: 'looking', index: 3, total: 5, map: 'c2m1_highway', pipelines: 12345 }),
    FAKE_MRF_RUN_MS: '4000',
    FAKE_MRF_PRECACHE_END: JSON.stringify({ state: 'done', index: 5, total: 5, pipelines: 23456, elapsed: 61.4 }),
    FAKE_MRF_PATHS: `cache_root=${cache}\n`,
  });
  t.after(() => launcher.stop());
  await waitText(page, '#message', 'Current cache: 3 MB');
  assert.deepEqual(await shown(page), {
    phase: 'Ready', pct: '0%', map: '5 maps', shaders: '0', time: '0:00', message: 'Current cache: 3 MB',
    buttons: ['Build cache', 'Delete cache', 'Play game', 'Exit'],
  });
  assert.equal(await text(page, 'h1 .accent'), 'Cache');

  await page.getByRole('button', { name: 'Build cache' }).click();
  await waitText(page, '#phase', 'Looking around — 3 of 5');
  const running = await shown(page);
  assert.deepEqual({ ...running, time: undefined }, {
    phase: 'Looking around — 3 of 5', pct: '52%', map: 'c2m1_highway', shaders: '12,345', time: undefined,
    message: 'The game window will open and play by itself. Please leave it running.',
    buttons: ['Stop', 'Delete cache (disabled)', 'Play game (disabled)', 'Exit'],
  });
  assert.match(running.time, /^0:0\d$/);
  assert.equal(await page.getByRole('progressbar').getAttribute('aria-valuenow'), '52');
  assert.equal(await page.locator('#bar.running').count(), 1);

  await waitText(page, '#phase', 'Done');
  assert.deepEqual(await shown(page), {
    phase: 'Done', pct: '100%', map: 'All maps', shaders: '23,456', time: '1:01',
    message: 'Shader cache built (3 MB). Play-throughs should no longer stutter on new effects.',
    buttons: ['Build again', 'Delete cache', 'Play game', 'Exit'],
  });
  assert.equal(await page.locator('#message.ok').count(), 1);
  assert.equal(await page.locator('#bar.complete:not(.running)').count(), 1);
});

test('Stop: before the game reports progress the label counts from 1; Stop ends the game', async t => {
  const { home, dir } = prepare();
  const record = path.join(home, 'game.txt');
  const { launcher, page } = await open(home, { FAKE_MRF_RUN_MS: '120000', FAKE_MRF_RECORD: record });
  t.after(() => launcher.stop());
  await waitText(page, '#phase', 'Ready');
  await page.getByRole('button', { name: 'Build cache' }).click();
  await waitText(page, '#phase', 'Starting the game — 1 of 5');
  assert.equal(await text(page, '#map'), '5 maps');
  const pid = await recordedPid(record);
  assert.ok(alive(pid));
  assert.match(fs.readFileSync(path.join(dir, 'logs/precache_settings.ini'), 'utf8'), /mrf_precache_maps=c1m1_hotel,/);

  await page.getByRole('button', { name: 'Stop' }).click();
  await waitText(page, '#phase', 'Stopped');
  assert.deepEqual(await shown(page).then(s => [s.message, s.buttons]), [
    'Cancelled. Shaders compiled so far are kept.', ['Build again', 'Delete cache', 'Play game', 'Exit'],
  ]);
  assert.equal(await page.locator('#bar.running').count(), 0);
  assert.equal(alive(pid), false);
});

test('Delete cache asks for a second click within 4 seconds', async t => {
  const { home, cache } = prepare();
  const { launcher, page } = await open(home, {}, { clock: true });
  t.after(() => launcher.stop());
  await waitText(page, '#message', 'Current cache: 3 MB');
  await freezeClock(page);
  const button = page.locator('#delete');

  await button.click();
  assert.equal(await button.textContent(), 'Click again to delete');
  await page.clock.runFor(4001);
  assert.equal(await button.textContent(), 'Delete cache');
  await button.click();
  assert.equal(await button.textContent(), 'Click again to delete', 'a click beyond 4 s only asks again');
  assert.deepEqual(fs.readdirSync(cache), ['pipelines']);

  await page.clock.runFor(3000);
  await button.click();
  assert.equal(await button.textContent(), 'Delete cache');
  await waitText(page, '#message', 'Shader cache deleted. It rebuilds as you play, or press Build cache.');
  assert.equal(await page.locator('#message.ok').count(), 1);
  assert.deepEqual(fs.readdirSync(cache), []);
});

test('Play game closes the window; a failed one keeps it open with the error', async t => {
  await t.test('success', async () => {
    const { home } = prepare();
    const { launcher, page } = await open(home);
    t.after(() => launcher.stop());
    await waitText(page, '#phase', 'Ready');
    await page.getByRole('button', { name: 'Play game' }).click();
    assert.equal(await launcher.exited, 0);
  });
  await t.test('failure keeps the window open with the error', async () => {
    const { home, dir } = prepare();
    // A game file that cannot be run.
    fs.chmodSync(path.join(dir, 'mrf.exe'), 0o644);
    const { launcher, page } = await open(home);
    t.after(() => launcher.stop());
    await waitText(page, '#phase', 'Ready');
    await page.getByRole('button', { name: 'Play game' }).click();
    await page.waitForFunction(() => /^could not start mrf\.exe: /.test(document.getElementById('message').textContent));
    assert.equal(launcher.running, true);
  });
  await t.test('a folder without an installed game: install from the launcher first; Build, Delete and Play disabled', async () => {
    const { home, dir } = prepare();
    fs.rmSync(path.join(dir, 'mrf.exe'));
    const { launcher, page } = await open(home);
    t.after(() => launcher.stop());
    await waitText(page, '#message', 'The game is not installed here yet. Install the game from the launcher first, ' +
                   'then build its shader cache.');
    assert.deepEqual((await shown(page)).buttons,
                     ['Build cache (disabled)', 'Delete cache (disabled)', 'Play game (disabled)', 'Exit']);
  });
});

test('Exit during a build ends the game and the window', async t => {
  const { home } = prepare();
  const record = path.join(home, 'game.txt');
  const { launcher, page } = await open(home, { FAKE_MRF_RUN_MS: '120000', FAKE_MRF_RECORD: record });
  t.after(() => launcher.stop());
  await waitText(page, '#phase', 'Ready');
  await page.getByRole('button', { name: 'Build cache' }).click();
  await waitText(page, '#phase', 'Starting the game — 1 of 5');
  const pid = await recordedPid(record);
  await page.getByRole('button', { name: 'Exit' }).click();
  assert.equal(await launcher.exited, 0);
  assert.equal(alive(pid), false);
});
