// The Settings page: the schema's shown rows as cards, values from the files, saving into mrf_settings.ini
// with its fixed layout, "Reset to defaults" then Save, the keyboard, and the page without an install folder.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  tempDir, fixture, writeConfig, startLauncher, closeBrowser, waitText, openOn, notice, waitNotice, toasts,
  defaultSettingsFile, settingsLines,
} from './support.mjs';

after(closeBrowser);

async function installedHome(userFile, defaultFile) {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  if (userFile !== undefined) fs.writeFileSync(path.join(dir, 'mrf_settings.ini'), userFile);
  if (defaultFile !== undefined) fs.writeFileSync(path.join(dir, 'mrf_settings.default.ini'), defaultFile);
  writeConfig(home, { install_dir: dir });
  return { home, dir, ini: path.join(dir, 'mrf_settings.ini') };
}

async function settingsPage(home) {
  const launcher = await startLauncher({ home });
  const page = await openOn(launcher, 'Settings');
  await page.locator('#settings-cards .settings-card').first().waitFor();
  return { launcher, page };
}

// Cards with their rows: "label [switch on|off | drop-down: shown label] (help)".
function drawnCards(page) {
  return page.evaluate(() => [...document.querySelectorAll('#settings-cards .settings-card')].map(card => ({
    title: card.querySelector('h2').textContent,
    rows: [...card.querySelectorAll('.setting-row')].map(row => {
      const control = row.querySelector('input, select');
      const shown = control.tagName === 'SELECT' ? control.selectedOptions[0].textContent
                                                 : `${control.getAttribute('role')} ${control.checked ? 'on' : 'off'}`;
      return `${row.querySelector('label').textContent}: ${shown}${row.querySelector('.setting-help') ? ' (help)' : ''}`;
    }),
  })));
}

test('the cards show the schema rows with the loaded values, and Save writes them into mrf_settings.ini', async t => {
  const { home, ini } = await installedHome(
    'vsync=true\nanisotropic_override=3\nmrf_fps_max=75\nmrf_key_reload=T\nmrf_fov=15\nmy_extra=1\n',
    'fullscreen=false\nvsync=false\nmrf_overlay_corner=2\ndefault_only=1\n');
  const { launcher, page } = await settingsPage(home);
  t.after(() => launcher.stop());

  await t.test('cards by section in schema order; hidden, key and text rows left out', async () => {
    const cards = await drawnCards(page);
    assert.deepEqual(cards.map(c => c.title), ['Display', 'Rendering', 'Overlay', 'Input & Audio', 'Debug']);
    assert.deepEqual(cards[0].rows, [
      'Fullscreen: switch off',  // from the default file
      'V-Sync: switch on (help)',  // the user's file wins over the default file
      'Internal resolution: 1x  (1280x720, native) (help)',
      'Texture filtering: 4x anisotropic',
      'Anti-aliasing (post): Off',
      'Aspect ratio: 16:9 (1280x720) (help)',
      // A hand-set value that is none of the choices stays selected as it is.
      'Frame-rate cap: 75 (custom) (help)',
      'Keep aspect ratio (bars instead of stretching): switch on',
    ]);
    assert.deepEqual(cards[2].rows.at(-1), 'Overlay position: Bottom left');
    assert.deepEqual(cards[3].rows, [
      'PC keyboard & mouse controls: switch on (help)',
      'Mouse sensitivity: 1.0',
      'Invert mouse Y: switch off',
      'Controller-style keyboard (only when PC controls are off): switch off (help)',
      'Controller API: SDL (all controllers)',
      'Mute audio: switch off',
    ]);
    assert.deepEqual(cards[4].rows, ['Performance log: switch on (help)', 'Automatic screenshots: Off (help)',
                                     'Log level: Info (help)']);
    // Rendering: every row of the section, with the empty-valued choice among the drop-down's entries.
    assert.equal(cards[1].rows.length, 11);
    assert.deepEqual(await page.getByLabel('Render target emulation').evaluate(s => [...s.options].map(o => [o.value, o.text])),
                     [['rov', 'Accurate (ROV)'], ['', 'Fast (RTV)']]);
  });

  await t.test('switches and drop-downs are named by their row, with the help text as description', async () => {
    const vsync = page.getByRole('switch', { name: 'V-Sync' });
    assert.equal(await vsync.isChecked(), true);
    assert.match(await vsync.evaluate(e => document.getElementById(e.getAttribute('aria-describedby')).textContent),
                 /30/);
    assert.equal(await page.getByRole('combobox', { name: 'Texture filtering' }).inputValue(), '3');
  });

  await t.test('every control works from the keyboard, with a visible focus', async () => {
    const fullscreen = page.getByRole('switch', { name: 'Fullscreen' });
    await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).focus();
    let steps = 0;
    while (!(await fullscreen.evaluate(e => e === document.activeElement)) && steps++ < 20) await page.keyboard.press('Tab');
    assert.equal(await fullscreen.evaluate(e => getComputedStyle(e).outlineStyle), 'solid');
    await page.keyboard.press('Space');
    assert.equal(await fullscreen.isChecked(), true);
    await page.keyboard.press('Tab');  // V-Sync
    await page.keyboard.press('Space');
    assert.equal(await page.getByRole('switch', { name: 'V-Sync' }).isChecked(), false);
  });

  await t.test('Save sends every schema name and the file keeps its layout', async () => {
    await page.getByLabel('Render target emulation').selectOption({ label: 'Fast (RTV)' });
    await page.getByLabel('Aspect ratio', { exact: true }).selectOption({ label: '21:9 ultrawide (1456x624)' });
    await page.getByRole('button', { name: 'Save settings' }).click();
    await waitNotice(page, 'settings-notice', 'success: Saved. Changes apply the next time the game starts.');
    assert.deepEqual(await toasts(page), ['success: Settings saved']);
    const file = fs.readFileSync(ini, 'utf8');
    assert.ok(file.startsWith('# MRF PC Port settings - written by the launcher. Safe to edit by hand;\n' +
                              '# any runtime setting name=value is accepted. Applied at game start;\n' +
                              '# see logs\\settings_applied.txt for what took effect.\n\n[Display]\n' +
                              'fullscreen=true\nvsync=false\nresolution_scale=1\nanisotropic_override=3\n' +
                              'swap_post_effect=none\nvideo_mode_width=1456\nmrf_fps_max=75\nvideo_mode_height=624\n' +
                              'mrf_fov=15\npresent_letterbox=true\n\n[Rendering]\n'), file);
    assert.ok(file.endsWith('\n[Debug]\nmrf_perf_log=true\nmrf_autoshot=0\nlog_level=info\n\n[Custom]\nmy_extra=1\n'), file);
    const lines = settingsLines(ini);
    assert.equal(Object.keys(lines).length, 69);
    assert.equal(lines.render_target_path_d3d12, '');
    assert.equal(lines.mrf_overlay_corner, '2');
    assert.equal(lines.mrf_key_reload, 'T');
    assert.equal(lines.mrf_key_jump, 'Space');
    assert.equal(lines.default_only, undefined);
  });

  await t.test('a later visit reloads the values from the files', async () => {
    fs.appendFileSync(ini, 'vsync=true\n');
    await page.getByRole('navigation').getByRole('button', { name: 'Mods' }).click();
    await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();
    await page.waitForFunction(() => document.querySelector('[data-setting="vsync"]').checked);
    assert.equal(await page.getByLabel('Render target emulation').inputValue(), '');
    assert.equal(await notice(page, 'settings-notice'), '');
  });
});

test('Reset to defaults, then Save, writes the schema defaults of every setting, key bindings included', async t => {
  const user = 'fullscreen=false\nvsync=true\nvideo_mode_width=1456\nmrf_fov=15\nmnk_mouse=false\n' +
               'mrf_key_reload=T,Q\nmrf_key_menu_select=Space\nmrf_console_commands=mrf_fov 100\nmy_extra=1\n';
  const { home, ini } = await installedHome(user, 'swap_post_effect=fxaa\n');
  const { launcher, page } = await settingsPage(home);
  t.after(() => launcher.stop());
  const before = fs.readFileSync(ini, 'utf8');

  await page.getByRole('button', { name: 'Reset to defaults' }).click();
  await waitNotice(page, 'settings-notice', 'warning: Defaults restored - press Save to keep them.');
  // The controls show the schema's defaults (not the default file's), and nothing is written yet.
  assert.equal(await page.getByRole('switch', { name: 'Fullscreen' }).isChecked(), true);
  assert.equal(await page.getByRole('switch', { name: 'V-Sync' }).isChecked(), false);
  assert.equal(await page.getByLabel('Anti-aliasing (post)').inputValue(), 'none');
  assert.equal(fs.readFileSync(ini, 'utf8'), before);

  await page.getByRole('button', { name: 'Save settings' }).click();
  await waitNotice(page, 'settings-notice', 'success: Saved. Changes apply the next time the game starts.');
  // The user's own name stays, under [Custom].
  assert.equal(fs.readFileSync(ini, 'utf8'), defaultSettingsFile + '\n[Custom]\nmy_extra=1\n');

  await t.test('the Controls page then shows the default bindings', async () => {
    await page.getByRole('navigation').getByRole('button', { name: 'Controls' }).click();
    await waitText(page, '[data-setting="mrf_key_reload"] .binding-keys', 'R+');
  });
});

test('without an install folder: the warning, the defaults shown, and Save refused', async t => {
  const home = tempDir();
  const { launcher, page } = await settingsPage(home);
  t.after(() => launcher.stop());
  await waitNotice(page, 'settings-notice', 'warning: Install the game first - settings are stored in the install folder.');
  assert.equal((await drawnCards(page))[0].rows[0], 'Fullscreen: switch on');
  await page.getByRole('button', { name: 'Save settings' }).click();
  await waitNotice(page, 'settings-notice', 'error: install the game first; settings are stored with the install');
  assert.deepEqual(await toasts(page), []);
});
