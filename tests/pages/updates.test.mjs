// The Updates page and the channel selectors, against the fake release service.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  tempDir, fixture, writeConfig, readConfig, startLauncher, startReleases, openPage, closeBrowser, waitText, text, loaded,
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

  await page.getByRole('button', { name: 'Check for updates' }).click();
  await waitText(page, '#updates-latest', '1.4.0');
  assert.equal(await page.locator('#updates-pre').isVisible(), false);
  assert.match(await notes(page), /^warning: Update available \(\d+ MB\)\nFixes the flashlight\.\nFaster loading\.$/);
  assert.equal(await install.isEnabled(), true);

  await install.click();
  await page.waitForFunction(() => document.querySelector('#updates-result .notice'));
  assert.equal(await page.evaluate(() => document.querySelector('#updates-result .notice').textContent.trim()), '✓Update installed.');
  assert.equal(await text(page, '#updates-stage'), 'Update complete');
  assert.equal(await page.locator('#updates-progress button').count(), 0);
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
