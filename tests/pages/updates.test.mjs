// The Updates page and the channel selectors, against the fake release service.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  tempDir, fixture, writeConfig, readConfig, startLauncher, startReleases, openPage, closeBrowser, waitText, text, loaded,
  waitNotice,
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

const notes = page => page.evaluate(() => {
  const n = document.querySelector('#updates-notes .notice');
  return n ? `${n.dataset.kind}: ${n.querySelector('.msg').textContent}` : '';
});

async function updatesPage(launcher) {
  const page = await openPage(launcher);
  await loaded(page);
  await page.getByRole('navigation').getByRole('button', { name: 'Updates' }).click();
  return page;
}

test('check for updates, install the update, and see the new version on Play', async t => {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  writeConfig(home, { install_dir: dir });
  const launcher = await startLauncher({ home, env: releases.env });
  t.after(() => launcher.stop());
  const page = await updatesPage(launcher);
  assert.equal(await text(page, '#updates-installed'), 'v1.2.0');
  assert.equal(await text(page, '#updates-latest'), '—');
  const install = page.getByRole('button', { name: 'Install update' });
  assert.equal(await install.isEnabled(), false);
  assert.equal(await page.locator('#restore-patch').isVisible(), false, 'no backup, nothing to restore');

  await page.getByRole('button', { name: 'Check for updates' }).click();
  await waitText(page, '#updates-latest', '1.4.0');
  assert.equal(await page.locator('#updates-pre').isVisible(), false);
  assert.match(await notes(page), /^warning: Update available \(\d+ MB\)\nFixes the flashlight\.\nFaster loading\.$/);
  assert.equal(await install.isEnabled(), true);

  await install.click();
  await page.waitForFunction(() => document.querySelector('#updates-result .notice'));
  assert.equal(await page.evaluate(() => document.querySelector('#updates-result .notice').textContent.trim()), '✓Update installed.');
  assert.equal(await text(page, '#updates-stage'), 'Update complete');
  assert.equal(await page.locator('#updates-cancel').isVisible(), false);
  await waitText(page, '#updates-installed', 'v1.4.0');
  assert.equal(JSON.parse(fs.readFileSync(path.join(dir, 'installed.json'), 'utf8')).version, '1.4.0');

  await page.getByRole('button', { name: /^Play/ }).click();
  assert.equal(await text(page, '#port-value'), 'v1.4.0');
  assert.equal(await text(page, '#launch-sub'), 'Marrowfall · port v1.4.0');

  await page.getByRole('navigation').getByRole('button', { name: 'Updates' }).click();
  await page.getByRole('button', { name: 'Check for updates' }).click();
  await page.waitForFunction(() => document.querySelector('#updates-notes .notice'));
  assert.equal(await notes(page), 'success: You have the latest patch.');
  assert.equal(await install.isEnabled(), false);
});

test('Cancel stops an update while it downloads: the installed patch stays and nothing is left behind', async t => {
  const held = await startReleases(path.join(packages, 'stable.zip'), '1.4.0', undefined, undefined, { held: true });
  t.after(() => held.stop());
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  writeConfig(home, { install_dir: dir });
  const tmp = tempDir();
  const launcher = await startLauncher({ home, env: { ...held.env, TMPDIR: tmp } });
  t.after(() => launcher.stop());
  const page = await updatesPage(launcher);
  await page.getByRole('button', { name: 'Check for updates' }).click();
  await waitText(page, '#updates-latest', '1.4.0');
  await page.getByRole('button', { name: 'Install update' }).click();
  await page.waitForFunction(() => /^Downloading/.test(document.getElementById('updates-stage').textContent));
  await page.locator('#updates-progress').getByRole('button', { name: 'Cancel' }).click();

  await waitNotice(page, 'updates-result', 'info: Update cancelled. The installed patch is as it was.');
  assert.equal(await page.locator('#updates-cancel').isVisible(), false);
  assert.equal(await page.getByRole('button', { name: 'Install update' }).isEnabled(), true);
  assert.equal(await text(page, '#updates-installed'), 'v1.2.0');
  assert.equal(JSON.parse(fs.readFileSync(path.join(dir, 'installed.json'), 'utf8')).version, '1.2.0');
  assert.deepEqual(fs.readdirSync(tmp), [], 'the part-downloaded package goes');
});

test('the channel selectors: current does nothing, the other switches, forgets the check and re-checks on Updates', async t => {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.4.0');
  writeConfig(home, { install_dir: dir });
  const launcher = await startLauncher({ home, env: releases.env });
  t.after(() => launcher.stop());
  const page = await updatesPage(launcher);
  const updates = page.locator('#page-updates');
  const pressed = () => page.evaluate(() => [...document.querySelectorAll('#page-updates [data-channel]')].map(b => b.getAttribute('aria-pressed')));

  await updates.getByRole('button', { name: 'Release', exact: true }).click();
  assert.equal(await page.locator('.toast').count(), 0);

  await updates.getByRole('button', { name: 'Pre-release' }).click();
  await waitText(page, '.toast.success', 'Following pre-releases');
  assert.deepEqual(await pressed(), ['false', 'true']);
  assert.equal(await text(page, '#page-updates .channel-help'), 'Newest builds, including test versions that may have bugs.');
  await waitText(page, '#updates-latest', '1.5.0-beta');
  assert.equal(await page.locator('#updates-pre').isVisible(), true);
  assert.equal(readConfig(home).channel, 'prerelease');

  // From the Install page: no automatic check, the last one is forgotten.
  await page.getByRole('navigation').getByRole('button', { name: 'Install' }).click();
  await page.locator('#page-install').getByRole('button', { name: 'Release', exact: true }).click();
  await page.getByText('Following stable releases').waitFor();
  assert.equal(await text(page, '#install-channel-row .channel-help'), 'Stable, tested builds only.');
  assert.equal(await text(page, '#updates-latest'), '—');
  assert.equal(await notes(page), '');
  assert.equal(await page.locator('#install-update').isDisabled(), true);
  assert.equal(readConfig(home).channel, 'release');
});

test('Check for updates with no install folder says to install first and offers nothing', async t => {
  const home = tempDir();
  const launcher = await startLauncher({ home, env: releases.env });
  t.after(() => launcher.stop());
  const page = await updatesPage(launcher);
  await page.getByRole('button', { name: 'Check for updates' }).click();
  await page.waitForFunction(() => document.querySelector('#updates-notes .notice'));
  assert.equal(await notes(page), 'warning: Install the game first. An update is applied to an installed game: ' +
                                 'set it up on the Install page, with the latest patch.');
  assert.equal(await text(page, '#updates-latest'), '—');
  assert.equal(await page.getByRole('button', { name: 'Install update' }).isEnabled(), false);
});

test('Install update is offered only for a release newer than the installed version', async t => {
  // installed version, whether 1.4.0 (the latest release) is offered
  for (const [installed, offered] of [['1.2.0', true], ['1.4.0', false], ['1.9.0', false]]) {
    const home = tempDir();
    const dir = path.join(home, 'Games/MRF PC Port');
    fixture('installed', dir, installed);
    writeConfig(home, { install_dir: dir });
    const launcher = await startLauncher({ home, env: releases.env });
    t.after(() => launcher.stop());
    const page = await updatesPage(launcher);
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await waitText(page, '#updates-latest', '1.4.0');
    assert.equal(await page.getByRole('button', { name: 'Install update' }).isEnabled(), offered, installed);
    await page.context().close();
  }
});

test('a failed check shows "—" and the error; a refused update hides its card', async t => {
  const offline = { MRF_GITHUB_API: 'http://127.0.0.1:9', MRF_GITHUB_UPLOADS: 'http://127.0.0.1:9', MRF_GITHUB_HOST: 'github.example' };
  const installedHome = tempDir();
  const dir = path.join(installedHome, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  writeConfig(installedHome, { install_dir: dir });
  const checking = await startLauncher({ home: installedHome, env: offline });
  t.after(() => checking.stop());
  const checkPage = await updatesPage(checking);
  await checkPage.getByRole('button', { name: 'Check for updates' }).click();
  await checkPage.waitForFunction(() => document.querySelector('#updates-notes .notice'));
  assert.equal(await text(checkPage, '#updates-latest'), '—');
  assert.match(await notes(checkPage), /^error: ./);
  assert.equal(await checkPage.getByRole('button', { name: 'Install update' }).isDisabled(), true);

  // No install folder: the launcher refuses the update before any job starts.
  const home = tempDir();
  const launcher = await startLauncher({ home, env: offline });
  t.after(() => launcher.stop());
  const page = await updatesPage(launcher);
  await page.evaluate(() => { window.pickPatchFile = async () => '/nowhere/patch.zip'; window.readPatch = async () => ({}); });
  await page.getByRole('button', { name: 'Install patch from file…' }).click();
  await page.waitForFunction(() => document.querySelector('#updates-notes .notice')?.textContent.includes('install the game first'));
  assert.equal(await notes(page), 'error: install the game first');
  assert.equal(await page.locator('#updates-progress').isVisible(), false);
  assert.equal(await page.evaluate(() => document.getElementById('begin-install').disabled), false);
});

test('a double click on Install update starts one job; afterwards the equal version cannot be reinstalled', async t => {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  writeConfig(home, { install_dir: dir });
  const launcher = await startLauncher({ home, env: releases.env });
  t.after(() => launcher.stop());
  const page = await updatesPage(launcher);
  await page.evaluate(() => {
    window.calls = 0;
    const real = window.applyPatch;
    window.applyPatch = (...a) => { window.calls++; return real(...a); };
  });
  await page.getByRole('button', { name: 'Check for updates' }).click();
  const install = page.getByRole('button', { name: 'Install update' });
  await page.waitForFunction(() => !document.getElementById('install-update').disabled);
  await install.dblclick();
  await page.waitForFunction(() => document.querySelector('#updates-result .notice'));
  assert.equal(await page.evaluate(() => window.calls), 1);
  assert.equal(await page.evaluate(() => document.querySelector('#updates-result .notice').textContent.trim()), '✓Update installed.');
  assert.equal(await notes(page), '');
  await waitText(page, '#updates-installed', 'v1.4.0');
  assert.equal(await install.isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Install patch from file…' }).isEnabled(), true);
});

test('with nothing installed, the Updates page says to install the game first', async t => {
  const home = tempDir();
  const launcher = await startLauncher({ home, env: releases.env });
  t.after(() => launcher.stop());
  const page = await updatesPage(launcher);
  assert.equal(await notes(page), 'warning: Install the game first. An update is applied to an installed game: ' +
                                 'set it up on the Install page, with the latest patch.');
  assert.equal(await page.getByRole('button', { name: 'Install update' }).isDisabled(), true);
});

// An install folder where 1.3.0 was installed over 1.2.0 (steps: a restore of 1.2.0 stopped after them).
function restorable(steps) {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('restorable', dir, '1.2.0', '1.3.0', ...(steps ? [String(steps)] : []));
  writeConfig(home, { install_dir: dir });
  return { home, dir };
}

const installedVersion = dir => JSON.parse(fs.readFileSync(path.join(dir, 'installed.json'), 'utf8')).version;
const restoreButton = page => page.locator('#restore-patch');

// Presses "Restore VERSION" and answers the question with the button named answer.
async function restoreAnswering(page, version, answer) {
  await restoreButton(page).click();
  const dialog = page.locator('#ask-dialog');
  await dialog.waitFor();
  assert.equal(await text(page, '#ask-title'), `Restore patch ${version}?`);
  await dialog.getByRole('button', { name: answer, exact: true }).click();
}

test('Restore goes back to the previous patch after a question, and forward again', async t => {
  const { home, dir } = restorable();
  const settings = fs.readFileSync(path.join(dir, 'mrf_settings.ini'), 'utf8');
  const launcher = await startLauncher({ home, env: releases.env });
  t.after(() => launcher.stop());
  const page = await updatesPage(launcher);
  await waitText(page, '#restore-patch', 'Restore 1.2.0');
  assert.equal(await text(page, '#updates-installed'), 'v1.3.0');

  await restoreAnswering(page, '1.2.0', 'Cancel');
  assert.equal(await page.locator('#updates-progress').isVisible(), false);
  assert.equal(installedVersion(dir), '1.3.0');

  await restoreButton(page).click();
  assert.equal(await text(page, '#ask-body'), 'The launcher checks the backup of 1.2.0 and puts its files back. ' +
    'Version 1.3.0 is kept in the backup, so you can return to it without downloading. Your settings stay as they are.');
  await page.locator('#ask-dialog').getByRole('button', { name: 'Restore 1.2.0' }).click();
  await waitNotice(page, 'updates-result', 'success: Restored v1.2.0. v1.3.0 is kept in the backup, so you can go forward again without downloading.');
  assert.equal(await text(page, '#updates-stage'), 'Restore complete');
  await waitText(page, '#updates-installed', 'v1.2.0');
  assert.equal(installedVersion(dir), '1.2.0');
  assert.equal(fs.existsSync(path.join(dir, 'bin/added.dll')), false);
  assert.equal(fs.readFileSync(path.join(dir, 'bin/port.dll'), 'utf8'), "the port's library, 1.2.0");
  assert.equal(fs.readFileSync(path.join(dir, 'mrf_settings.ini'), 'utf8'), settings);
  await waitText(page, '#restore-patch', 'Restore 1.3.0');

  await restoreAnswering(page, '1.3.0', 'Restore 1.3.0');
  await waitNotice(page, 'updates-result', 'success: Restored v1.3.0. v1.2.0 is kept in the backup, so you can go forward again without downloading.');
  await waitText(page, '#updates-installed', 'v1.3.0');
  assert.equal(fs.readFileSync(path.join(dir, 'bin/added.dll'), 'utf8'), 'added in 1.3.0');
  await waitText(page, '#restore-patch', 'Restore 1.2.0');
});

test('a restore that did not finish is told and finished; a damaged backup is refused, naming the file', async t => {
  const stopped = restorable(3);
  const launcher = await startLauncher({ home: stopped.home, env: releases.env });
  t.after(() => launcher.stop());
  const page = await updatesPage(launcher);
  await waitNotice(page, 'updates-notes', 'warning: Restoring 1.2.0 did not finish. Some files are of 1.2.0 and some of 1.3.0. ' +
                                          'Press "Restore 1.2.0" to finish it before you play.');
  await restoreAnswering(page, '1.2.0', 'Restore 1.2.0');
  await waitNotice(page, 'updates-result', 'success: Restored v1.2.0. v1.3.0 is kept in the backup, so you can go forward again without downloading.');
  assert.equal(await page.locator('#updates-notes .notice').count(), 0);
  assert.equal(installedVersion(stopped.dir), '1.2.0');
  await page.context().close();

  // One byte of a backup file changed (its size the same, so the restore is offered): the check refuses it.
  const damaged = restorable();
  const file = path.join(damaged.dir, '.backup/1.2.0/bin/port.dll');
  fs.writeFileSync(file, fs.readFileSync(file, 'utf8').replace('1.2.0', '1.2.1'));
  const second = await startLauncher({ home: damaged.home, env: releases.env });
  t.after(() => second.stop());
  const page2 = await updatesPage(second);
  await waitText(page2, '#restore-patch', 'Restore 1.2.0');
  await restoreAnswering(page2, '1.2.0', 'Restore 1.2.0');
  await waitNotice(page2, 'updates-result', 'error: cannot restore patch 1.2.0: bin/port.dll is missing from its backup or changed');
  assert.equal(await text(page2, '#updates-stage'), 'Restore failed');
  assert.equal(installedVersion(damaged.dir), '1.3.0');
  assert.equal(fs.readFileSync(path.join(damaged.dir, 'bin/added.dll'), 'utf8'), 'added in 1.3.0');
});
