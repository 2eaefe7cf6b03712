// The Controls page: rows and display names, removing keys, capturing keys by physical code, mouse buttons
// and wheel directions, reserved and unknown keys, ending a capture, duplicates, Reset and Save, and the page
// without an install folder.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  tempDir, fixture, writeConfig, startLauncher, closeBrowser, text, openOn, waitNotice, toasts, settingsLines,
  defaultSettingsFile,
} from './support.mjs';

after(closeBrowser);

async function controlsPage(userFile) {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  if (userFile !== undefined) fs.writeFileSync(path.join(dir, 'mrf_settings.ini'), userFile);
  writeConfig(home, { install_dir: dir });
  const launcher = await startLauncher({ home });
  const page = await openOn(launcher, 'Controls');
  await page.locator('#bindings .binding').first().waitFor();
  return { launcher, page, ini: path.join(dir, 'mrf_settings.ini') };
}

const row = (page, setting) => page.locator(`#bindings [data-setting="${setting}"]`);

// The keys a row shows, as shown; amber-outlined ones marked with "!".
function keysOf(page, setting) {
  return row(page, setting).locator('button.key').evaluateAll(bs => bs.map(b => b.textContent + (b.classList.contains('dup') ? '!' : '')));
}

const addButton = (page, setting) => row(page, setting).locator('.add-key');

// A press of the left button where the element is, as the player's mouse makes it (capture takes such a
// press before the element sees it).
async function clickAt(page, locator) {
  const box = await locator.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

async function capturing(page) {
  return page.evaluate(() => [...document.querySelectorAll('#bindings .binding.capturing')].map(r => r.dataset.setting));
}

test('rows, display names, capture and its edge cases, duplicates, and Save', async t => {
  const { launcher, page, ini } = await controlsPage('mrf_key_voice= Z , ,C \nvsync=true\nmy_extra=1\n');
  t.after(() => launcher.stop());

  await t.test('one row per key setting in schema order, with display names', async () => {
    const labels = await page.locator('#bindings .binding-label').allTextContents();
    assert.equal(labels.length, 27);
    assert.deepEqual(labels.slice(0, 3), ['Move forward', 'Move back', 'Move left']);
    assert.equal(labels.at(-1), 'Menu: right');
    assert.deepEqual(await keysOf(page, 'mrf_key_switch_weapon'), ['Q', '1', '2', 'Wheel up', 'Wheel down']);
    assert.deepEqual(await keysOf(page, 'mrf_key_fire'), ['Left click']);
    assert.deepEqual(await keysOf(page, 'mrf_key_shove'), ['Right click']);
    assert.deepEqual(await keysOf(page, 'mrf_key_zoom'), ['Middle click']);
    assert.deepEqual(await keysOf(page, 'mrf_key_voice'), ['Z', 'C']);  // split at ",", trimmed, empty items dropped
    assert.equal(await text(page, '#controls-hint'), '');
    assert.match(await text(page, '#page-controls'), /Reserved keys.*F2.*F3.*`.*F4.*F12/s);
  });

  await t.test('"+" starts capture, says what it waits for, and a second click stops it', async () => {
    await addButton(page, 'mrf_key_reload').click();
    assert.deepEqual(await capturing(page), ['mrf_key_reload']);
    assert.equal(await addButton(page, 'mrf_key_reload').textContent(), 'Press a key…');
    assert.match(await text(page, '[data-setting="mrf_key_reload"]'), /Shift\+Esc cancels/);
    await addButton(page, 'mrf_key_reload').click();
    assert.deepEqual(await capturing(page), []);
    assert.equal(await addButton(page, 'mrf_key_reload').textContent(), '+');
    // The "+" of another row moves the capture there.
    await addButton(page, 'mrf_key_reload').click();
    await addButton(page, 'mrf_key_use').click();
    assert.deepEqual(await capturing(page), ['mrf_key_use']);
    await addButton(page, 'mrf_key_use').click();
  });

  await t.test('F3 and the backtick are refused with a toast while capture goes on; a media key does nothing', async () => {
    await addButton(page, 'mrf_key_reload').click();
    await page.keyboard.press('F3');
    await page.keyboard.press('Backquote');
    await page.keyboard.press('AudioVolumeMute');
    assert.deepEqual(await toasts(page), ["error: F3 is used by the port and can't be bound",
                                          "error: Backtick is used by the port and can't be bound"]);
    assert.deepEqual(await capturing(page), ['mrf_key_reload']);
    assert.deepEqual(await keysOf(page, 'mrf_key_reload'), ['R']);
  });

  await t.test('plain Escape is captured as "Escape" and ends the capture', async () => {
    await page.keyboard.press('Escape');
    assert.deepEqual(await keysOf(page, 'mrf_key_reload'), ['R', 'Escape!']);
    assert.deepEqual(await capturing(page), []);
    assert.deepEqual(await keysOf(page, 'mrf_key_pause'), ['Escape!']);
    await row(page, 'mrf_key_reload').getByRole('button', { name: 'Remove Escape from Reload' }).click();
    assert.deepEqual(await keysOf(page, 'mrf_key_reload'), ['R']);
  });

  await t.test('Shift then Escape ends the capture without a change; Shift alone binds when let go', async () => {
    // Shift pressed during the capture, then Escape: the capture ends and nothing is bound.
    await addButton(page, 'mrf_key_jump').click();
    await page.keyboard.down('Shift');
    assert.deepEqual(await keysOf(page, 'mrf_key_jump'), ['Space']);
    await page.keyboard.press('Escape');
    await page.keyboard.up('Shift');
    assert.deepEqual(await capturing(page), []);
    assert.deepEqual(await keysOf(page, 'mrf_key_jump'), ['Space']);

    // Shift pressed and let go alone is the key.
    await addButton(page, 'mrf_key_jump').click();
    await page.keyboard.down('ShiftRight');
    assert.deepEqual(await capturing(page), ['mrf_key_jump']);
    await page.keyboard.up('ShiftRight');
    assert.deepEqual(await keysOf(page, 'mrf_key_jump'), ['Space', 'Shift!']);
    assert.deepEqual(await capturing(page), []);
    await row(page, 'mrf_key_jump').getByRole('button', { name: 'Remove Shift' }).click();

    // Shift held before "+" (its key repeating), then Escape.
    await page.keyboard.down('Shift');
    await addButton(page, 'mrf_key_jump').click();
    await page.keyboard.down('Shift');  // the held key repeating
    await page.keyboard.press('Escape');
    await page.keyboard.up('Shift');
    assert.deepEqual(await capturing(page), []);
    assert.deepEqual(await keysOf(page, 'mrf_key_jump'), ['Space']);
  });

  await t.test('Q on Reload and Switch weapon is marked in both rows and named; Enter on Menu: select is not counted', async () => {
    await addButton(page, 'mrf_key_reload').click();
    await page.keyboard.press('KeyQ');
    assert.deepEqual(await keysOf(page, 'mrf_key_reload'), ['R', 'Q!']);
    assert.deepEqual(await keysOf(page, 'mrf_key_switch_weapon'), ['Q!', '1', '2', 'Wheel up', 'Wheel down']);
    assert.equal(await text(page, '#controls-hint'), 'Bound to more than one action: Q');
    assert.equal(await row(page, 'mrf_key_reload').locator('button.dup').evaluate(b => getComputedStyle(b).borderColor),
                 'rgb(240, 160, 32)');

    await addButton(page, 'mrf_key_jump').click();
    await page.keyboard.press('Enter');
    assert.deepEqual(await keysOf(page, 'mrf_key_jump'), ['Space', 'Enter']);
    assert.deepEqual(await keysOf(page, 'mrf_key_menu_select'), ['Enter']);
    assert.equal(await text(page, '#controls-hint'), 'Bound to more than one action: Q');
  });

  await t.test('a key already in the row ends the capture without a second copy', async () => {
    await addButton(page, 'mrf_key_jump').click();
    await page.keyboard.press('Space');
    assert.deepEqual(await capturing(page), []);
    assert.deepEqual(await keysOf(page, 'mrf_key_jump'), ['Space', 'Enter']);
  });

  await t.test('mouse buttons, the wheel and a suppressed context menu', async () => {
    // A point on the page's text, far from any add button, where it shows now (the rows' redraws scroll).
    const introPoint = async () => {
      const intro = page.locator('#page-controls .intro');
      await intro.scrollIntoViewIfNeeded();
      const box = await intro.boundingBox();
      return [box.x + 20, box.y + 5];
    };
    // The middle button pressed on the page's text.
    await addButton(page, 'mrf_key_use').click();
    await page.mouse.click(...await introPoint(), { button: 'middle' });
    assert.deepEqual(await keysOf(page, 'mrf_key_use'), ['E', 'Middle click!']);

    // A left click on another row's key binds the button, and that key stays.
    await addButton(page, 'mrf_key_flashlight').click();
    await clickAt(page, row(page, 'mrf_key_grenade').locator('button.key'));
    assert.deepEqual(await keysOf(page, 'mrf_key_flashlight'), ['F', 'Left click!']);
    assert.deepEqual(await keysOf(page, 'mrf_key_grenade'), ['3']);

    await addButton(page, 'mrf_key_grenade').click();
    await page.mouse.move(...await introPoint());
    await page.mouse.wheel(0, -120);
    assert.deepEqual(await keysOf(page, 'mrf_key_grenade'), ['3', 'Wheel up!']);

    await addButton(page, 'mrf_key_pills').click();
    await page.mouse.wheel(0, 120);
    assert.deepEqual(await keysOf(page, 'mrf_key_pills'), ['5', 'Wheel down!']);

    // The side buttons, 3 and 4, and the context menu while capturing.
    const contextMenuAllowed = () => page.evaluate(() => document.querySelector('#page-controls .intro').dispatchEvent(
      new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 })));
    assert.equal(await contextMenuAllowed(), true);
    await addButton(page, 'mrf_key_turn_around').click();
    assert.equal(await contextMenuAllowed(), false);
    for (const button of [3, 4]) {
      if (button === 4) await addButton(page, 'mrf_key_turn_around').click();
      await page.evaluate(b => document.querySelector('#page-controls .intro').dispatchEvent(
        new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: b })), button);
    }
    assert.deepEqual(await keysOf(page, 'mrf_key_turn_around'), ['V', 'Mouse 4', 'Mouse 5']);

    await addButton(page, 'mrf_key_scoreboard').click();
    await page.mouse.click(...await introPoint(), { button: 'right' });
    assert.deepEqual(await keysOf(page, 'mrf_key_scoreboard'), ['Tab', 'Right click!']);
    assert.equal(await text(page, '#controls-hint'),
                 'Bound to more than one action: Left click, Right click, Middle click, Q, Wheel up, Wheel down');
  });

  await t.test('the page takes the input first: F5 while capturing is a key, not the launch button', async () => {
    await addButton(page, 'mrf_key_health').click();
    await page.keyboard.press('F5');
    assert.deepEqual(await keysOf(page, 'mrf_key_health'), ['4', 'F5']);
    assert.equal(await page.locator('#page-controls').isVisible(), true);
  });

  await t.test('clicking a key removes it; the hint follows', async () => {
    for (const [setting, name] of [['mrf_key_shove', 'Right click'], ['mrf_key_scoreboard', 'Right click'],
                                   ['mrf_key_use', 'Middle click'], ['mrf_key_flashlight', 'Left click'],
                                   ['mrf_key_grenade', 'Wheel up'], ['mrf_key_pills', 'Wheel down']])
      await row(page, setting).getByRole('button', { name: 'Remove ' + name }).click();
    assert.equal(await text(page, '#controls-hint'), 'Bound to more than one action: Q');
    assert.deepEqual(await keysOf(page, 'mrf_key_shove'), []);
  });

  await t.test('Save writes every binding, keeps the other settings, and reports it', async () => {
    await page.getByRole('button', { name: 'Save controls' }).click();
    await waitNotice(page, 'controls-notice', 'success: Saved. Applies the next time the game starts.');
    assert.deepEqual(await toasts(page).then(ts => ts.filter(x => x.startsWith('success'))), ['success: Controls saved']);
    const lines = settingsLines(ini);
    assert.equal(lines.mrf_key_reload, 'R,Q');
    assert.equal(lines.mrf_key_jump, 'Space,Enter');
    assert.equal(lines.mrf_key_shove, '');
    assert.equal(lines.mrf_key_turn_around, 'V,Mouse4,Mouse5');
    assert.equal(lines.mrf_key_health, '4,F5');
    assert.equal(lines.mrf_key_voice, 'Z,C');
    assert.equal(lines.vsync, 'true');
    assert.equal(lines.my_extra, '1');
    assert.equal(Object.keys(lines).length, 69);
  });

  await t.test('a press on Reset while capturing is captured; Reset returns every row to its default; Save then writes the defaults', async () => {
    await addButton(page, 'mrf_key_back').click();
    await clickAt(page, page.getByRole('button', { name: 'Reset to defaults' }));
    // The press on Reset was taken by the capture: it bound the left button to Move back.
    assert.deepEqual(await keysOf(page, 'mrf_key_back'), ['S', 'Left click!']);
    await page.getByRole('button', { name: 'Reset to defaults' }).click();
    await waitNotice(page, 'controls-notice', 'warning: Defaults restored - press Save controls to keep them.');
    assert.deepEqual(await keysOf(page, 'mrf_key_back'), ['S']);
    assert.deepEqual(await keysOf(page, 'mrf_key_reload'), ['R']);
    assert.deepEqual(await keysOf(page, 'mrf_key_shove'), ['Right click']);
    await page.getByRole('button', { name: 'Save controls' }).click();
    await waitNotice(page, 'controls-notice', 'success: Saved. Applies the next time the game starts.');
    assert.equal(fs.readFileSync(ini, 'utf8'),
                 defaultSettingsFile.replace('vsync=false', 'vsync=true') + '\n[Custom]\nmy_extra=1\n');
  });
});

test('keys are named by their physical code', async t => {
  const { launcher, page } = await controlsPage();
  t.after(() => launcher.stop());
  const cases = [
    ['KeyG', 'G'], ['Digit7', '7'], ['Numpad5', 'Numpad5'], ['NumpadEnter', 'Enter'], ['F1', 'F1'], ['F11', 'F11'],
    ['Tab', 'Tab'], ['Backspace', 'Backspace'], ['CapsLock', 'CapsLock'], ['Insert', 'Insert'], ['Delete', 'Delete'],
    ['Home', 'Home'], ['End', 'End'], ['PageUp', 'PageUp'], ['PageDown', 'PageDown'], ['ShiftRight', 'Shift'],
    ['ControlRight', 'Ctrl'], ['ControlLeft', 'Ctrl'], ['AltLeft', 'Alt'], ['AltRight', 'Alt'], ['ArrowUp', 'Up'],
    ['ArrowLeft', 'Left'], ['Space', 'Space'],
  ];
  for (const [code, name] of cases) {
    await addButton(page, 'mrf_key_forward').click();
    await page.keyboard.press(code);
    assert.deepEqual((await keysOf(page, 'mrf_key_forward')).map(k => k.replace('!', '')), ['W', name], code);
    assert.deepEqual(await capturing(page), [], code);
    await row(page, 'mrf_key_forward').locator('button.key').nth(1).click();
  }
  // F13 to F24, which the test keyboard lacks, as the key events a keyboard with them sends.
  for (const code of ['F13', 'F24']) {
    await addButton(page, 'mrf_key_forward').click();
    await page.evaluate(c => document.activeElement.dispatchEvent(
      new KeyboardEvent('keydown', { code: c, key: c, bubbles: true, cancelable: true })), code);
    assert.deepEqual(await keysOf(page, 'mrf_key_forward'), ['W', code]);
    await row(page, 'mrf_key_forward').locator('button.key').nth(1).click();
  }
  // The reserved keys by name: F2, F4, F12.
  await addButton(page, 'mrf_key_forward').click();
  for (const code of ['F2', 'F4', 'F12']) await page.keyboard.press(code);
  assert.deepEqual(await toasts(page), ['F2', 'F4', 'F12'].map(k => `error: ${k} is used by the port and can't be bound`));
  assert.deepEqual(await capturing(page), ['mrf_key_forward']);
});

test('the keyboard alone: Tab to "+", Space starts capture, Space is captured and does not start it again', async t => {
  const { launcher, page } = await controlsPage();
  t.after(() => launcher.stop());
  const add = addButton(page, 'mrf_key_crouch');
  await row(page, 'mrf_key_jump').locator('.add-key').focus();
  await page.keyboard.press('Tab');  // the Crouch row's Ctrl
  await page.keyboard.press('Tab');  // its "+"
  assert.equal(await add.evaluate(b => b === document.activeElement), true);
  assert.equal(await add.evaluate(b => getComputedStyle(b).outlineStyle), 'solid');
  await page.keyboard.press('Space');
  assert.deepEqual(await capturing(page), ['mrf_key_crouch']);
  await page.keyboard.press('Space');
  assert.deepEqual(await keysOf(page, 'mrf_key_crouch'), ['Ctrl', 'Space!']);
  assert.deepEqual(await capturing(page), []);
  assert.equal(await add.evaluate(b => b === document.activeElement), true);
  // Enter on a key removes it.
  await row(page, 'mrf_key_crouch').locator('button.key').nth(1).focus();
  await page.keyboard.press('Enter');
  assert.deepEqual(await keysOf(page, 'mrf_key_crouch'), ['Ctrl']);
});

test('without an install folder: the warning, the default bindings, and Save refused', async t => {
  const home = tempDir();
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await openOn(launcher, 'Controls');
  await waitNotice(page, 'controls-notice', 'warning: Install the game first - controls are stored in the install folder.');
  assert.deepEqual(await keysOf(page, 'mrf_key_forward'), ['W']);
  await page.getByRole('button', { name: 'Save controls' }).click();
  await waitNotice(page, 'controls-notice', 'error: install the game first; settings are stored with the install');
});
