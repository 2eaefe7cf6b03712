// The Install page: the disc choice, the default location, "Begin install" and its three checks, an install
// through the page with its progress card, a refused install, and the progress card's own rules.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  tempDir, fixture, writeConfig, readConfig, startLauncher, openPage, closeBrowser, waitText, text, loaded, choose,
  toasts,
} from './support.mjs';

after(closeBrowser);

const notice = (page, area) => page.evaluate(a => {
  const n = document.querySelector(`#${a} .notice`);
  return n ? `${n.dataset.kind}: ${n.querySelector('.msg').textContent}` : '';
}, area);

async function installPage(launcher) {
  const page = await openPage(launcher);
  await loaded(page);
  await page.getByRole('navigation').getByRole('button', { name: 'Install', exact: true }).click();
  return page;
}

test('choosing the disc: verification, the default location, and switching the choice', async t => {
  const home = tempDir();
  const image = path.join(home, 'Downloads/marrowfall.iso');
  fixture('image', image);
  const notAnImage = path.join(home, 'Downloads/notes.iso');
  fs.writeFileSync(notAnImage, 'not a disc');
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await installPage(launcher);
  const location = page.getByLabel('Install location', { exact: true });
  const homeDefault = path.join(home, 'Games/MRF PC Port');

  await t.test('the location starts at the default folder, which is also its placeholder', async () => {
    assert.equal(await location.inputValue(), homeDefault);
    assert.equal(await location.getAttribute('placeholder'), homeDefault);
  });

  await t.test('Begin install without a source', async () => {
    await page.getByRole('button', { name: 'Begin install' }).click();
    assert.equal(await notice(page, 'disc-notice'), 'error: Select your disc image (or an extracted folder) first.');
  });

  await t.test('an image that fails verification, then Begin install', async () => {
    await choose(page, 'pickISO', notAnImage);
    await page.locator('#disc-browse').click();
    await page.waitForFunction(() => document.querySelector('#disc-notice .notice.error'));
    assert.equal(await page.getByLabel('Disc image', { exact: true }).inputValue(), notAnImage);
    await page.getByRole('button', { name: 'Begin install' }).click();
    assert.equal(await notice(page, 'disc-notice'),
                 'error: This disc image did not pass verification - pick a valid Marrowfall ISO.');
  });

  await t.test('a verified image with no install folder sets the default folder for it', async () => {
    await location.fill('');
    await choose(page, 'pickISO', image);
    await page.getByRole('button', { name: 'Browse…' }).first().click();
    await page.waitForFunction(() => document.querySelector('#disc-notice .notice.success'));
    assert.match(await notice(page, 'disc-notice'),
                 /^success: Marrowfall verified · title ID 454108D4 · \d+ files · \d+\.\d\d GB to extract$/);
    await page.waitForFunction(() => document.getElementById('install-dir').value !== '');
    assert.equal(await location.inputValue(), homeDefault);
  });

  await t.test('switching to an extracted folder forgets the image', async () => {
    await page.getByRole('radio', { name: /Extracted folder/ }).check();
    assert.equal(await page.getByLabel('Game folder', { exact: true }).inputValue(), '');
    assert.equal(await page.getByLabel('Game folder', { exact: true }).getAttribute('placeholder'), 'No folder selected');
    assert.equal(await notice(page, 'disc-notice'), '');
    await page.getByRole('radio', { name: /Disc image/ }).check();
    assert.equal(await page.getByLabel('Disc image', { exact: true }).getAttribute('placeholder'), 'No disc image selected');
  });
});

test('an image on another writable file system installs at the top of that file system', async t => {
  const shm = '/dev/shm';
  if (!fs.existsSync(shm) || fs.statSync(shm).dev === fs.statSync(tempDir()).dev) {
    t.skip('no second file system here');
    return;
  }
  const home = tempDir();
  const images = fs.mkdtempSync(path.join(shm, 'mrf-pages-'));
  t.after(() => fs.rmSync(images, { recursive: true, force: true }));
  fixture('image', path.join(images, 'disc/marrowfall.iso'));
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await installPage(launcher);
  await choose(page, 'pickISO', path.join(images, 'disc/marrowfall.iso'));
  await page.locator('#disc-browse').click();
  await page.waitForFunction(() => document.getElementById('install-dir').value.startsWith('/dev/shm'));
  assert.equal(await page.locator('#install-dir').inputValue(), '/dev/shm/Games/MRF PC Port');
});

test('choosing a disc image while an install folder is configured leaves the location alone', async t => {
  const home = tempDir();
  const image = path.join(home, 'marrowfall.iso');
  fixture('image', image);
  const configured = path.join(home, 'Elsewhere/MRF PC Port');
  writeConfig(home, { install_dir: configured });
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await installPage(launcher);
  assert.equal(await page.locator('#install-dir').inputValue(), configured);
  await choose(page, 'pickISO', image);
  await page.locator('#disc-browse').click();
  await page.waitForFunction(() => document.querySelector('#disc-notice .notice.success'));
  assert.equal(await page.locator('#install-dir').inputValue(), configured);
});

test('the patch choice: rows, the patch file check and its notice', async t => {
  const home = tempDir();
  const folder = path.join(home, 'extracted');
  fixture('folder', folder);
  const zip = path.join(home, 'mrf-port-patch-1.4.0.zip');
  fixture('package', zip, '1.4.0', 'Sharper shadows.');
  const launcher = await startLauncher({ home, env: { MRF_GITHUB_HOST: 'git.example.org' } });
  t.after(() => launcher.stop());
  const page = await installPage(launcher);
  assert.equal(await text(page, '#github-option-text'), 'Downloads the newest release from git.example.org/Tarnwick/MRF-PC-Port');
  const channelRow = page.locator('#install-channel-row');
  const fileRow = page.locator('#patch-file-row');
  assert.deepEqual([await channelRow.isVisible(), await fileRow.isVisible()], [true, false]);

  await page.getByRole('radio', { name: /Extracted folder/ }).check();
  await choose(page, 'pickGameFolder', folder);
  await page.locator('#disc-browse').click();
  assert.equal(await notice(page, 'disc-notice'), 'success: Game folder verified · Marrowfall files found');

  await page.getByRole('radio', { name: /^Patch file/ }).check();
  assert.deepEqual([await channelRow.isVisible(), await fileRow.isVisible()], [false, true]);
  assert.equal(await page.getByLabel('Patch file', { exact: true }).getAttribute('placeholder'), 'No patch selected');
  await page.getByRole('button', { name: 'Begin install' }).click();
  assert.equal(await notice(page, 'patch-notice'), 'error: Select a patch file, or choose another patch option.');

  await choose(page, 'pickPatchFile', zip);
  await page.locator('#patch-browse').click();
  await page.waitForFunction(() => document.querySelector('#patch-notice .notice.success'));
  assert.equal(await notice(page, 'patch-notice'), 'success: MRF PC Port v1.4.0 · 2 files · Sharper shadows.');
  await page.getByRole('radio', { name: /Game files only/ }).check();
  assert.equal(await notice(page, 'patch-notice'), '');
  assert.deepEqual([await channelRow.isVisible(), await fileRow.isVisible()], [false, false]);
});

test('an install through the page: progress card, result, what lands on disk, and Launch', async t => {
  const home = tempDir();
  const image = path.join(home, 'marrowfall.iso');
  fixture('image', image);
  const zip = path.join(home, 'mrf-port-patch-1.4.0.zip');
  fixture('package', zip, '1.4.0');
  const dir = path.join(home, 'Games/New Install');
  const launcher = await startLauncher({ home, env: { FAKE_MRF_RUN_MS: '200' } });
  t.after(() => launcher.stop());
  const page = await installPage(launcher);
  await page.evaluate(() => {
    window.reports = [];
    const original = window.onProgress;
    window.onProgress = p => { window.reports.push(p); original(p); };
  });

  await choose(page, 'pickISO', image);
  await page.locator('#disc-browse').click();
  await page.waitForFunction(() => document.querySelector('#disc-notice .notice.success'));
  await page.getByRole('radio', { name: /^Patch file/ }).check();
  await choose(page, 'pickPatchFile', zip);
  await page.locator('#patch-browse').click();
  await page.waitForFunction(() => document.querySelector('#patch-notice .notice.success'));
  await page.locator('#install-dir').fill(`  ${dir}  `);
  await page.getByRole('button', { name: 'Begin install' }).click();

  const card = page.locator('#install-progress');
  assert.equal(await card.isVisible(), true);
  await page.waitForFunction(() => document.querySelector('#install-result .notice'));
  assert.equal(await notice(page, 'install-result'), 'success: Installed. Head to Play to launch the game.');
  assert.equal(await text(page, '#install-stage'), 'Install complete');
  assert.equal(await text(page, '#install-percent'), '100%');
  assert.equal(await page.getByRole('progressbar', { name: 'Install progress' }).getAttribute('aria-valuenow'), '100');
  assert.equal(await page.getByRole('button', { name: 'Begin install' }).isEnabled(), true);
  await waitText(page, '.toast.success', 'Install complete');
  const stages = await page.evaluate(() => window.reports.map(r => r.stage));
  assert.ok(stages.includes('Extracting game files'), stages.join(', '));

  assert.ok(fs.existsSync(path.join(dir, 'game/default.xex')));
  assert.ok(fs.existsSync(path.join(dir, 'mrf.exe')));
  assert.equal(JSON.parse(fs.readFileSync(path.join(dir, 'installed.json'), 'utf8')).version, '1.4.0');
  assert.equal(readConfig(home).install_dir, dir);

  await page.getByRole('button', { name: /^Play/ }).click();
  await waitText(page, '#port-value', 'v1.4.0');
  assert.equal(await text(page, '#game-value'), 'Ready');
  assert.equal(await text(page, '#launch-main'), 'Launch');

  // "Ready" can launch: the game from the disc image starts, with no mods to apply.
  await page.getByRole('button', { name: /^Launch/ }).click();
  await page.locator('.toast.success .toast-text', { hasText: 'Launching Marrowfall...' }).waitFor();
  await waitText(page, '#launch-main', 'Launch');  // the stand-in game ends by itself
  assert.deepEqual((await toasts(page)).filter(x => x.startsWith('error')), []);

  // A game file gone: readiness and Launch both tell damaged game files and the repair, never a mod problem.
  // (gameinfo.xtx is not the file to take: Launch keeps a backup of it, which readiness accepts.)
  fs.rmSync(path.join(dir, 'game/bin/tier0_360.dll'));
  await page.reload();
  await waitText(page, '#game-value', 'Missing');
  const damaged = `game files are missing or incomplete (missing bin/tier0_360.dll in ${dir}/game) - ` +
                  'run Install again from your disc image or game folder to repair them';
  assert.equal(await text(page, '#game-error'), damaged);
  assert.equal(await text(page, '#launch-main'), 'Install');
  assert.equal(await page.evaluate(() => launch().then(() => 'launched', e => e.message ?? String(e))), damaged);
});

test('a refused install hides the card and shows the message beside Begin install, not again as a toast', async t => {
  const home = tempDir();
  const folder = path.join(home, 'extracted');
  fixture('folder', folder);
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await installPage(launcher);
  await page.getByRole('radio', { name: /Extracted folder/ }).check();
  await choose(page, 'pickGameFolder', folder);
  await page.locator('#disc-browse').click();
  await page.locator('#install-dir').fill('Games/MRF');
  await page.getByRole('button', { name: 'Begin install' }).click();
  await page.waitForFunction(() => document.querySelector('#begin-notice .notice'));
  const message = `the install location must be a full path, e.g. ${home}/Games/MRF PC Port`;
  assert.equal(await notice(page, 'begin-notice'), `error: ${message}`);
  assert.deepEqual(await toasts(page), []);
  assert.equal(await page.locator('#install-progress').isVisible(), false);
  assert.equal(await page.getByRole('button', { name: 'Begin install' }).isEnabled(), true);
});

test('the progress card clamps and rounds the percentage and reports a failed job', async t => {
  const home = tempDir();
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await installPage(launcher);
  const bar = page.getByRole('progressbar', { name: 'Install progress' });
  const cases = [
    [120, '100%', '100%'],
    [37.9, '37%', '37.9%'],
    [-5, '0%', '0%'],
  ];
  for (const [percent, shown, width] of cases) {
    await page.evaluate(p => onProgress({ stage: 'Extracting game files', detail: 'default.xex', percent: p, done: false }), percent);
    assert.equal(await text(page, '#install-percent'), shown, `percent ${percent}`);
    assert.equal(await bar.evaluate(b => b.firstElementChild.style.width), width, `percent ${percent}`);
  }
  assert.equal(await text(page, '#install-detail'), 'default.xex');
  await page.evaluate(() => onProgress({ stage: 'Install failed', detail: '', percent: 0, done: true, error: 'disk full' }));
  assert.equal(await notice(page, 'install-result'), 'error: disk full');
  assert.deepEqual(await toasts(page), []);  // the card beside the player shows it already
});

test('a patch file that does not read as a patch stops Begin install before anything starts', async t => {
  const home = tempDir();
  const folder = path.join(home, 'extracted');
  fixture('folder', folder);
  const bad = path.join(home, 'mrf-port-patch-broken.zip');
  fs.writeFileSync(bad, 'not a zip archive');
  const dir = path.join(home, 'Games/MRF PC Port');
  writeConfig(home, {});
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await installPage(launcher);
  await page.getByRole('radio', { name: /Extracted folder/ }).check();
  await choose(page, 'pickGameFolder', folder);
  await page.locator('#disc-browse').click();
  await page.getByRole('radio', { name: /^Patch file/ }).check();
  await choose(page, 'pickPatchFile', bad);
  await page.locator('#patch-browse').click();
  await page.waitForFunction(() => document.querySelector('#patch-notice .notice.error'));
  const shown = await notice(page, 'patch-notice');
  await page.locator('#install-dir').fill(dir);
  await page.evaluate(() => document.getElementById('patch-notice').replaceChildren());
  await page.getByRole('button', { name: 'Begin install' }).click();
  assert.equal(await notice(page, 'patch-notice'), shown);
  assert.equal(await page.locator('#install-progress').isVisible(), false);
  assert.equal(fs.existsSync(dir), false);
  assert.equal(readConfig(home).install_dir, '');
});

// A running report and the job's end, as the launcher sends them.
const running = { stage: 'Extracting game files', detail: 'marrowfall/maps/c1m1_hotel.360.bsp', percent: 37.9, done: false,
                  bytes_done: 1234000000, bytes_total: 3000000000, rate: 85000000, seconds_left: 21 };

test('the progress card: speed, size and time left; the status strip on every page; a cancelled job', async t => {
  const home = tempDir();
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await installPage(launcher);

  await t.test('bytes done of total, the rate and the time left, each only once known', async () => {
    const cases = [
      [{}, '1.2 GB of 3.0 GB · 85 MB/s · 21 s left'],
      [{ rate: undefined, seconds_left: undefined }, '1.2 GB of 3.0 GB'],
      [{ bytes_done: 5000000, bytes_total: 40000000, rate: 2500000, seconds_left: 754 }, '5 MB of 40 MB · 3 MB/s · 12 min 34 s left'],
      [{ seconds_left: 7380 }, '1.2 GB of 3.0 GB · 85 MB/s · 2 h 03 min left'],
      [{ bytes_done: undefined, bytes_total: undefined, rate: undefined, seconds_left: undefined }, ''],
    ];
    for (const [change, shown] of cases) {
      await page.evaluate(p => onProgress(p), { ...running, ...change });
      assert.equal(await text(page, '#install-rate'), shown, JSON.stringify(change));
    }
  });

  await t.test('the status strip shows the job and its percentage on every page', async () => {
    await page.evaluate(p => onProgress(p), running);
    for (const name of ['Play', 'Settings', 'Controls', 'Mods', 'Updates', 'About', 'Install']) {
      await page.getByRole('navigation').getByRole('button', { name: new RegExp(`^${name}( F5)?$`) }).click();
      assert.equal(await text(page, '#status-text'), 'Installing 37 %', name);
      assert.equal(await page.locator('#status-text').isVisible(), true, name);
    }
    assert.equal(await page.getByRole('button', { name: 'Begin install' }).isDisabled(), true);
  });

  await t.test('a cancelled install is told as cancelled, and the card\'s buttons end with the job', async () => {
    await page.evaluate(() => onProgress({ stage: 'Install cancelled', detail: '', percent: 0, done: true, cancelled: true }));
    assert.equal(await notice(page, 'install-result'),
                 'info: Install cancelled. Nothing was changed: the install location is as it was.');
    assert.equal(await page.locator('#install-cancel').isVisible(), false);
    assert.equal(await page.getByRole('button', { name: 'Begin install' }).isEnabled(), true);
    assert.deepEqual(await toasts(page), []);
    assert.equal(await text(page, '#status-text'), 'Not installed');
    assert.equal(await text(page, '#install-rate'), '');
  });

  await t.test('a failure while the player is on another page is a toast that stays', async () => {
    await page.evaluate(p => onProgress(p), running);
    await page.getByRole('navigation').getByRole('button', { name: /^Play/ }).click();
    await page.evaluate(() => onProgress({ stage: 'Install failed', detail: '', percent: 0, done: true, error: 'disk full' }));
    assert.deepEqual(await toasts(page), ['error: disk full']);
  });
});

test('Begin install brings the progress card into view; an end out of focus is a desktop notice', async t => {
  const home = tempDir();
  const folder = path.join(home, 'extracted');
  fixture('folder', folder);
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await openPage(launcher, { width: 800, height: 600 });
  await loaded(page);
  await page.getByRole('navigation').getByRole('button', { name: 'Install', exact: true }).click();
  await page.getByRole('radio', { name: /Extracted folder/ }).check();
  await choose(page, 'pickGameFolder', folder);
  await page.locator('#disc-browse').click();
  await page.getByRole('radio', { name: /Game files only/ }).check();
  await page.evaluate(() => {
    window.install = async () => {};  // the job's reports come from the test
    window.notices = [];
    const real = window.notify;
    window.notify = (title, body) => { window.notices.push([title, body]); return real ? real(title, body) : Promise.resolve(); };
  });
  await page.getByRole('button', { name: 'Begin install' }).click();
  const inView = await page.evaluate(() => {
    const card = document.getElementById('install-progress').getBoundingClientRect();
    const content = document.getElementById('content').getBoundingClientRect();
    return card.top >= content.top && card.top + 60 <= content.bottom;
  });
  assert.equal(inView, true);

  await page.evaluate(() => { document.hasFocus = () => true; });
  await page.evaluate(() => onProgress({ stage: 'Install complete', detail: '', percent: 100, done: true }));
  assert.deepEqual(await page.evaluate(() => window.notices), []);  // the window has the focus
  await page.evaluate(() => { document.hasFocus = () => false; });
  await page.evaluate(() => onProgress({ stage: 'Install failed', detail: '', percent: 0, done: true, error: 'disk full' }));
  assert.deepEqual(await page.evaluate(() => window.notices), [['Install failed', 'disk full']]);
});

test('the Install page shows the space needed and the space free where the game goes', async t => {
  const home = tempDir();
  const folder = path.join(home, 'extracted');
  fixture('folder', folder);
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await installPage(launcher);
  await page.getByRole('radio', { name: /Extracted folder/ }).check();
  await choose(page, 'pickGameFolder', folder);
  await page.locator('#disc-browse').click();
  // The default location does not exist yet: the space is measured at the nearest folder that does.
  await page.waitForFunction(() => document.querySelector('#space-notice .notice'));
  assert.match(await notice(page, 'space-notice'), new RegExp(`^info: Needs \\d+ (bytes|KB|MB) · [\\d.]+ (GB|MB) free at ${home}$`));
  await page.locator('#install-dir').fill('Games/MRF');
  await page.waitForFunction(() => document.querySelector('#space-notice .notice.warning'));
});
