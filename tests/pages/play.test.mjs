// The frame and the Play page: the state drawn in each of its cases, navigation and F5, launching with and
// without the exit dialog, toasts, and data texts shown as text.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  tempDir, fixture, writeConfig, readConfig, startLauncher, openPage, closeBrowser, waitText, text, loaded, freezeClock,
  choose, toasts, notice,
} from './support.mjs';

after(closeBrowser);

// What the Play page, the status strip and the Updates page show for a state.
async function shown(page) {
  return page.evaluate(() => {
    const t = id => document.getElementById(id).textContent.trim();
    const cls = id => (document.getElementById(id).classList.contains('ok') ? 'green' : 'red');
    return {
      port: t('port-value') + ' ' + cls('port-value'), date: t('port-date'),
      game: t('game-value') + ' ' + cls('game-value'), gameError: t('game-error'),
      location: t('location-dir'), launch: t('launch-main') + ' / ' + t('launch-sub'),
      launchDisabled: document.getElementById('launch').disabled,
      status: t('status-text') + ' | ' + t('status-patch') + ' | ' + t('status-dir'),
      diamond: document.getElementById('status-diamond').className,
      updates: t('updates-installed'),
    };
  });
}

test('the state table in each of its cases', async t => {
  const home = tempDir();
  const ready = path.join(home, 'Games/Ready');
  const unversioned = path.join(home, 'Games/Unversioned');
  const empty = path.join(home, 'Games/Empty');
  fixture('installed', ready, '1.2.0');
  fixture('installed', unversioned);
  fs.mkdirSync(empty, { recursive: true });
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await openPage(launcher);
  await loaded(page);

  await t.test('nothing installed', async () => {
    assert.deepEqual(await shown(page), {
      port: 'Not installed red', date: '', game: 'Not installed red', gameError: '',
      location: 'Not installed - choose Install to set up the game.',
      launch: 'Install / Game not installed yet - set it up from your disc image', launchDisabled: false,
      status: 'Not installed | none | ', diamond: 'diamond', updates: 'none',
    });
    assert.equal(await text(page, '#github-option-text'), 'Downloads the newest release from github.com/Tarnwick/MRF-PC-Port');
    assert.equal(await text(page, '.side-footer .display'), 'Launcher v1.3.0');
  });

  const setDir = dir => page.evaluate(d => setInstallDir(d).then(onState), dir);

  await t.test('a folder without the game', async () => {
    await setDir(empty);
    const s = await shown(page);
    assert.equal(s.port, 'Not installed red');
    assert.equal(s.game, 'Missing red');
    assert.equal(s.gameError, 'the game files are not installed yet - open Install first');
    assert.equal(s.location, empty);
    assert.equal(s.status, `Not installed | none | ${empty}`);
  });

  await t.test('the port without a recorded version', async () => {
    await setDir(unversioned);
    const s = await shown(page);
    assert.equal(s.port, 'Unversioned red');
    assert.equal(s.game, 'Ready green');
    assert.equal(s.gameError, '');
    assert.equal(s.launch, 'Launch / Marrowfall');
  });

  await t.test('ready with a version', async () => {
    await setDir(ready);
    assert.deepEqual(await shown(page), {
      port: 'v1.2.0 green', date: 'Built 2026-10-01', game: 'Ready green', gameError: '', location: ready,
      launch: 'Launch / Marrowfall · port v1.2.0', launchDisabled: false,
      status: `Ready | v1.2.0 | ${ready}`, diamond: 'diamond ready', updates: 'v1.2.0',
    });
  });

  await t.test('busy and running, as the launcher reports them', async () => {
    const s = await page.evaluate(() => getState());
    await page.evaluate(st => onState({ ...st, busy: true }), s);
    let d = await shown(page);
    assert.equal(d.launchDisabled, true);
    assert.equal(d.status, `Working | v1.2.0 | ${ready}`);
    await page.evaluate(st => onState({ ...st, busy: true, running: true }), s);
    d = await shown(page);
    assert.equal(d.launch, 'Running / Close the game window to return');
    assert.equal(d.status, `In game | v1.2.0 | ${ready}`);
    assert.equal(d.diamond, 'diamond running');
    await page.evaluate(st => onState(st), s);
  });
});

test('navigation marks one page, links switch pages, and F5 presses launch without reloading', async t => {
  const home = tempDir();
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await openPage(launcher);
  await loaded(page);
  const visible = () => page.evaluate(() => [...document.querySelectorAll('section.page')].filter(s => !s.hidden).map(s => s.id));
  const current = () => page.evaluate(() => [...document.querySelectorAll('[aria-current="page"]')].map(b => b.textContent.trim()));

  assert.deepEqual(await visible(), ['page-play']);
  assert.deepEqual(await current(), ['Play F5']);
  for (const [name, id] of [['Install', 'page-install'], ['Settings', 'page-settings'], ['Controls', 'page-controls'],
                            ['Mods', 'page-mods'], ['Updates', 'page-updates'], ['About', 'page-about']]) {
    await page.getByRole('navigation').getByRole('button', { name, exact: true }).click();
    assert.deepEqual(await visible(), [id]);
    assert.deepEqual(await current(), [name]);
  }
  assert.match(await text(page, '#page-about'), /logs\/crash\.txt.*logs\/settings_applied\.txt/s);

  await page.getByRole('button', { name: /^Play/ }).click();
  await page.getByRole('link', { name: 'Change the key bindings on the Controls page' }).click();
  assert.deepEqual(await visible(), ['page-controls']);

  // Not installed: F5 presses "Install", which opens the Install page; the page is not reloaded.
  await page.evaluate(() => { window.stillHere = true; });
  await page.keyboard.press('F5');
  assert.deepEqual(await visible(), ['page-install']);
  assert.equal(await page.evaluate(() => window.stillHere), true);

  // Every control is reachable with Tab: from the Play button, Tab reaches the Install button next.
  await page.getByRole('button', { name: /^Play/ }).focus();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'Install');
  assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'solid');
});

test('launching: a clean exit only refreshes, a crash opens the dialog that Escape closes', async t => {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  writeConfig(home, { install_dir: dir });
  const crash = 'Unhandled exception at 0x0041 in <b>mrf.exe</b> & "friends"\nstack: a > b';
  const launcher = await startLauncher({
    home, env: { FAKE_MRF_RUN_MS: '300', FAKE_MRF_CRASH: crash, FAKE_MRF_EXIT: '3' },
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
  assert.equal(await page.locator('#exit-crash b').count(), 0);
  assert.deepEqual(await page.getByRole('dialog').getByRole('button').allTextContents(), ['Open logs', 'Close']);
  await waitText(page, '#status-text', 'Ready');
  await page.keyboard.press('Escape');
  await page.locator('#exit-dialog:not([open])').waitFor({ state: 'attached' });

  await t.test('exit code 0 with a crash text still shows "The game crashed"', async () => {
    await page.evaluate(() => onGameExit({ code: 0, crash: 'boom' }));
    assert.equal(await text(page, '#exit-title'), 'The game crashed');
    await page.getByRole('button', { name: 'Close' }).click();
  });
  await t.test('another exit code without a crash text: "Game exited"', async () => {
    await page.evaluate(() => onGameExit({ code: 5, crash: '' }));
    assert.equal(await text(page, '#exit-title'), 'Game exited');
    assert.equal(await text(page, '#exit-body'), 'Exit code 5.');
    assert.equal(await page.locator('#exit-crash').isVisible(), false);
    await page.keyboard.press('Escape');
  });
});

test('a game that exits with code 0 and no crash text opens no dialog', async t => {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  writeConfig(home, { install_dir: dir });
  const launcher = await startLauncher({ home, env: { FAKE_MRF_RUN_MS: '300' } });
  t.after(() => launcher.stop());
  const page = await openPage(launcher);
  await waitText(page, '#launch-main', 'Launch');
  await page.evaluate(() => {
    window.exits = [];
    const original = window.onGameExit;
    window.onGameExit = g => { window.exits.push(g); original(g); };
  });
  await page.getByRole('button', { name: /^Launch/ }).click();
  await page.waitForFunction(() => window.exits.length === 1);
  await waitText(page, '#launch-main', 'Launch');
  assert.deepEqual(await page.evaluate(() => window.exits), [{ code: 0, crash: '' }]);
  assert.equal(await page.locator('#exit-dialog').evaluate(d => d.open), false);
});

test('a refused launch shows its message as a toast that stays until dismissed; other toasts leave after 5.2 seconds', async t => {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  writeConfig(home, { install_dir: dir });
  // A game file that cannot be run: the launcher refuses with its message.
  fs.chmodSync(path.join(dir, 'mrf.exe'), 0o644);
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await openPage(launcher, { clock: true });
  await waitText(page, '#launch-main', 'Launch');
  await freezeClock(page);
  await page.getByRole('button', { name: /^Launch/ }).click();
  const toast = page.locator('.toast.error');
  await toast.waitFor();
  assert.match(await toast.locator('.toast-text').textContent(), /^could not start mrf\.exe: /);
  assert.equal(await toast.getAttribute('data-kind'), 'error');
  assert.equal(await page.locator('#toasts').getAttribute('aria-live'), 'polite');
  await page.clock.runFor(60000);
  assert.equal(await toast.count(), 1);
  await toast.getByRole('button', { name: 'Dismiss' }).click();
  assert.equal(await toast.count(), 0);

  await page.evaluate(() => onProgress({ stage: 'Update complete', detail: '', percent: 100, done: true }));
  const success = page.locator('.toast.success');
  assert.equal(await success.count(), 1);
  await page.clock.runFor(5100);
  assert.equal(await success.count(), 1);
  await page.clock.runFor(150);
  assert.equal(await success.count(), 0);
});

test('texts from data are shown as text, never as markup', async t => {
  const home = tempDir();
  const dir = path.join(home, 'Games/<img src=x onerror="window.owned=1">&amp;');
  fs.mkdirSync(dir, { recursive: true });
  writeConfig(home, { install_dir: dir });
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await openPage(launcher);
  await waitText(page, '#location-dir', dir);
  assert.equal(await text(page, '#status-dir'), dir);
  assert.equal(await page.locator('#content img, .status-strip img').count(), 0);
  await page.evaluate(() => onProgress({ stage: '<i>Stage</i>', detail: '<b>file</b>', percent: 1, done: true, error: '<u>bad</u> & worse' }));
  assert.equal(await text(page, '#install-result .msg'), '<u>bad</u> & worse');
  assert.equal(await text(page, '.toast .toast-text'), '<u>bad</u> & worse');
  assert.equal(await page.evaluate(() => window.owned), undefined);
});

test('a Windows build: the runner line, the runner choice saved, what to do without one, the prefix being made', async t => {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  // Only mrf.exe's first bytes matter here: it is never started.
  const pe = Buffer.alloc(0x100);
  pe.write('MZ', 0, 'latin1');
  pe.writeUInt32LE(0x80, 60);
  pe.write('PE\0\0', 0x80, 'latin1');
  fs.writeFileSync(path.join(dir, 'mrf.exe'), pe);
  // Runners on a private search path and in a private Steam folder.
  const bin = path.join(home, 'bin');
  fs.mkdirSync(bin);
  const wine = path.join(bin, 'wine');
  fs.writeFileSync(wine, "#!/bin/sh\necho 'wine-8.0 (Debian 8.0~repack-4)'\n", { mode: 0o755 });
  const protonDir = path.join(home, '.local/share/Steam/steamapps/common/Proton 9.0');
  fs.mkdirSync(protonDir, { recursive: true });
  fs.writeFileSync(path.join(protonDir, 'proton'), '#!/bin/sh\n', { mode: 0o755 });
  writeConfig(home, { install_dir: dir });
  const launcher = await startLauncher({ home, env: { PATH: bin } });
  t.after(() => launcher.stop());
  const page = await openPage(launcher);
  await loaded(page);

  await waitText(page, '#runner-text', 'Runs through Proton 9.0');
  const options = () => page.$$eval('#runner-choice option', os => os.map(o => `${o.textContent} = ${o.value}`));
  assert.deepEqual(await options(), [
    'Automatic (Proton 9.0) = ', `Proton 9.0 = ${protonDir}/proton`, `Wine 8.0 = ${wine}`, 'Other… = other',
  ]);
  assert.equal(await page.locator('#runner-choice').inputValue(), '');
  // "Other…" opens the launcher's picker (none without a display, as if cancelled): nothing changes.
  await page.locator('#runner-choice').selectOption('other');
  await page.waitForFunction(() => document.querySelector('#runner-choice').value === '');
  assert.equal('runner' in readConfig(home), false);

  await page.locator('#runner-choice').selectOption(wine);
  await waitText(page, '#runner-text', 'Runs through Wine 8.0');
  assert.equal(readConfig(home).runner, wine);
  await page.locator('#runner-choice').selectOption('');
  await waitText(page, '#runner-text', 'Runs through Proton 9.0');
  assert.equal('runner' in readConfig(home), false, 'automatic is not written');

  fs.rmSync(wine);
  fs.rmSync(protonDir, { recursive: true });
  await page.evaluate(() => getState().then(onState));
  await waitText(page, '#runner-text', 'mrf.exe is a Windows program and no Wine or Proton was found - install Wine ' +
                 '(for example with: sudo apt install wine) or Proton, or choose a runner on the Play page');
  assert.equal(await page.$eval('#runner-text', e => e.classList.contains('warn')), true, 'in amber');
  assert.deepEqual(await options(), ['Automatic = ', 'Other… = other']);

  const s = await page.evaluate(() => getState());
  await page.evaluate(st => onState({ ...st, running: true, preparing: true }), s);
  assert.equal(await text(page, '#launch-main') + ' / ' + await text(page, '#launch-sub'),
               'Preparing Wine prefix / The first start can take a minute');

  // A native build needs no runner: the line goes.
  fs.writeFileSync(path.join(dir, 'mrf.exe'), '#!/bin/sh\n');
  await page.evaluate(() => getState().then(onState));
  await page.locator('#runner').waitFor({ state: 'hidden' });
});

test('Change location asks before leaving an installed folder; the information toast is not an error', async t => {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  writeConfig(home, { install_dir: dir });
  const other = path.join(home, 'Elsewhere/MRF PC Port');
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await openPage(launcher);
  await waitText(page, '#launch-main', 'Launch');
  await choose(page, 'pickInstallDir', other);

  await page.getByRole('button', { name: 'Change location' }).click();
  await page.locator('#ask-dialog[open]').waitFor();
  assert.equal(await text(page, '#ask-title'), 'Switch install location?');
  assert.equal(await text(page, '#ask-body'), `The game is installed at ${dir}. The launcher will use ${other} instead; ` +
               'nothing is deleted, and you can switch back later.');
  await page.getByRole('button', { name: 'Keep current' }).click();
  assert.equal(readConfig(home).install_dir, dir);
  assert.equal(await text(page, '#location-dir'), dir);

  await page.getByRole('button', { name: 'Change location' }).click();
  await page.getByRole('button', { name: 'Switch' }).click();
  await waitText(page, '#location-dir', other);
  assert.equal(readConfig(home).install_dir, other);
  assert.deepEqual(await toasts(page), ['info: Location set - run Install to put the game there']);
  assert.notEqual(await page.locator('.toast').evaluate(e => getComputedStyle(e).borderLeftColor), 'rgb(229, 36, 63)');

  // From a folder with nothing installed, no question.
  await choose(page, 'pickInstallDir', dir);
  await page.getByRole('button', { name: 'Change location' }).click();
  await waitText(page, '#location-dir', dir);
  assert.equal(await page.locator('#ask-dialog').evaluate(d => d.open), false);
});

test('with nothing installed, Open folder and Open logs say why they cannot', async t => {
  const home = tempDir();
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await openPage(launcher);
  await loaded(page);
  const cases = [
    ['Open folder', 'info: There is no install folder yet - choose Install to set up the game, then its folder opens here.'],
    ['Open logs', 'info: There are no logs yet - the game writes them into its install folder once it is installed and started.'],
  ];
  for (const [button, shown] of cases) {
    await page.locator('#page-play').getByRole('button', { name: button }).click();
    assert.equal(await notice(page, 'location-notice'), shown);
  }
});

test('the keyboard: a chosen page puts the focus on its heading; the skip link reaches the main action', async t => {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  writeConfig(home, { install_dir: dir });
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await openPage(launcher);
  await waitText(page, '#launch-main', 'Launch');
  const focused = () => page.evaluate(() => document.activeElement.id);
  const cases = [['Install', 'install-title', 'begin-install'], ['Updates', 'updates-title', 'check-updates'],
                 ['Mods', 'mods-title', 'mods-save'], ['Play', 'play-title', 'launch']];
  // The skip link is the first stop of the window's Tab order.
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'skip-link');
  const navButton = name => page.getByRole('navigation').getByRole('button', { name: new RegExp(`^${name}( F5)?$`) });
  for (const [name, heading, action] of cases) {
    await navButton(name).focus();
    await page.keyboard.press('Enter');
    assert.equal(await focused(), heading, name);
    // Back to the top of the Tab order: the skip link comes just before the navigation.
    await navButton('Play').focus();
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'skip-link', name);
    assert.equal(await page.locator('#skip-link').isVisible(), true);
    await page.keyboard.press('Enter');
    assert.equal(await focused(), action, name);
  }
});
