// The gamepad, with a scripted pad in place of navigator.getGamepads: a walk through every page of the
// launcher by the pad alone (shoulder buttons, D-pad, stick, A and B), dialogs closed by B or answered by A,
// the question before leaving unsaved changes, the pad keeping still while the Controls page captures a
// key, held directions repeating, and the shader cache page.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { tempDir, fixture, writeConfig, startLauncher, closeBrowser, browser, loaded } from './support.mjs';

after(closeBrowser);

// A standard-mapping pad whose buttons and stick the test sets; connected from the start unless told.
function scriptedPad(connected) {
  const pad = {
    id: 'Scripted pad', index: 0, connected, mapping: 'standard', timestamp: 0,
    buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })),
    axes: [0, 0, 0, 0],
  };
  window.scriptedPad = pad;
  navigator.getGamepads = () => [pad.connected ? pad : null, null, null, null];
  // Two frames: one for the pad to be read, one to be sure it was.
  window.padFrames = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
}

async function openWithPad(launcher, { connected = true } = {}) {
  const context = await (await browser()).newContext({ viewport: { width: 1180, height: 740 } });
  await context.addInitScript(scriptedPad, connected);
  const page = await context.newPage();
  page.on('pageerror', e => { page.errors = [...(page.errors || []), String(e)]; });
  await page.goto(launcher.url);
  return page;
}

const BUTTONS = { a: 0, b: 1, lb: 4, rb: 5, up: 12, down: 13, left: 14, right: 15 };

// Presses and lets go of a button, a frame or two each.
async function press(page, name) {
  await page.evaluate(async i => {
    const b = window.scriptedPad.buttons[i];
    b.pressed = true;
    b.value = 1;
    await window.padFrames();
    b.pressed = false;
    b.value = 0;
    await window.padFrames();
  }, BUTTONS[name]);
}

async function presses(page, ...names) {
  for (const name of names) await press(page, name);
}

// The focused element as its id, else its text.
function focused(page) {
  return page.evaluate(() => {
    const e = document.activeElement;
    return e.id || e.textContent.trim();
  });
}

const currentPage = page => page.evaluate(() => document.querySelector('section.page:not([hidden])').dataset.page);

async function installedLauncher() {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  writeConfig(home, { install_dir: dir });
  return startLauncher({ home });
}

test('every page by the pad alone', async t => {
  const launcher = await installedLauncher();
  t.after(() => launcher.stop());
  const page = await openWithPad(launcher);
  await loaded(page);

  await t.test('the first move takes the focus to the page\'s main action, with a clear ring', async () => {
    await press(page, 'down');
    assert.equal(await focused(page), 'launch');
    assert.deepEqual(await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return [document.body.classList.contains('pad-focus'), s.outlineStyle, s.outlineWidth];
    }), [true, 'solid', '3px']);
  });

  await t.test('the shoulder buttons go through the pages in the navigation\'s order, round the end', async () => {
    const seen = [];
    for (let i = 0; i < 7; ++i) {
      await press(page, 'rb');
      seen.push(await currentPage(page));
    }
    assert.deepEqual(seen, ['install', 'settings', 'controls', 'mods', 'updates', 'about', 'play']);
    await press(page, 'lb');
    assert.equal(await currentPage(page), 'about');
    await press(page, 'rb');
  });

  await t.test('the D-pad moves between controls by where they are; A presses one', async () => {
    await press(page, 'rb');  // Install, its heading focused
    assert.equal(await currentPage(page), 'install');
    assert.equal(await focused(page), 'install-title');
    // Down from the heading, card by card, to the patch's choices; then along them.
    const visited = [];
    for (let i = 0; i < 12 && (await page.evaluate(() => document.activeElement.name)) !== 'patch-from'; ++i) {
      await press(page, 'down');
      visited.push(await page.evaluate(() => document.activeElement.id || document.activeElement.value));
    }
    assert.equal(await page.evaluate(() => document.activeElement.name), 'patch-from', visited.join(' '));
    assert.ok(visited.includes('install-dir'), 'through the install location: ' + visited.join(' '));
    for (let i = 0; i < 2 && (await page.evaluate(() => document.activeElement.value)) !== 'github'; ++i)
      await press(page, 'left');
    assert.equal(await page.evaluate(() => document.activeElement.value), 'github', 'the first of the three');
    await press(page, 'right');
    assert.equal(await page.evaluate(() => document.activeElement.value), 'file');
    await press(page, 'a');
    assert.equal(await page.locator('#patch-file-row').isVisible(), true, 'A chose "Patch file"');
  });

  await t.test('the stick moves too, past its dead zone only', async () => {
    const before = await page.evaluate(() => document.activeElement.value);
    await page.evaluate(async () => {
      window.scriptedPad.axes[0] = -0.3;
      await window.padFrames();
      window.scriptedPad.axes[0] = 0;
      await window.padFrames();
    });
    assert.equal(await page.evaluate(() => document.activeElement.value), before, 'a light touch moves nothing');
    await page.evaluate(async () => {
      window.scriptedPad.axes[0] = -0.9;
      await window.padFrames();
      window.scriptedPad.axes[0] = 0;
      await window.padFrames();
    });
    assert.equal(await page.evaluate(() => document.activeElement.value), 'github');
  });

  await t.test('B goes back to the navigation column, where the D-pad and A pick a page', async () => {
    await press(page, 'b');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.page), 'install');
    await presses(page, 'down', 'down', 'down');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.page), 'mods');
    await press(page, 'a');
    assert.equal(await currentPage(page), 'mods');
    assert.equal(await focused(page), 'mods-title', 'the page\'s heading takes the focus');
    await presses(page, 'b', 'up', 'a');
    assert.equal(await currentPage(page), 'controls');
  });

  await t.test('a held direction repeats after a pause; a short press moves once', async () => {
    await press(page, 'b');
    await presses(page, 'up', 'up', 'up', 'up');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.page), 'play', 'nothing above Play');
    await page.evaluate(async () => {
      const b = window.scriptedPad.buttons[13];
      b.pressed = true;
      await new Promise(r => setTimeout(r, 700));
      b.pressed = false;
      await window.padFrames();
    });
    const reached = await page.evaluate(() => document.activeElement.dataset.page);
    assert.ok(['settings', 'controls', 'mods', 'updates', 'about'].includes(reached), `held down reached ${reached}`);
  });

  await t.test('while Controls captures a key the pad keeps still; the keyboard binds it', async () => {
    // Away and back: the Controls page's heading takes the focus; down into the first rows, right to a "+".
    await presses(page, 'rb', 'lb');
    assert.equal(await focused(page), 'controls-title');
    await press(page, 'down');
    for (let i = 0; i < 8 && !(await page.evaluate(() => document.activeElement.classList.contains('add-key'))); ++i)
      await press(page, 'right');
    const row = await page.evaluate(() => document.activeElement.closest('[data-setting]').dataset.setting);
    await press(page, 'a');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.binding.capturing')].map(r => r.dataset.setting)),
                     [row]);
    const addKey = await focused(page);
    await presses(page, 'down', 'b', 'a', 'rb');
    assert.equal(await focused(page), addKey, 'the focus stayed');
    assert.equal(await currentPage(page), 'controls');
    assert.equal(await page.locator('.binding.capturing').count(), 1, 'still capturing');
    await page.keyboard.press('KeyJ');
    assert.equal(await page.locator('.binding.capturing').count(), 0);
    assert.match(await page.locator(`#bindings [data-setting="${row}"]`).textContent(), /J/);
  });

  await t.test('leaving unsaved changes asks; B stays, and A on Discard leaves', async () => {
    await press(page, 'rb');
    await page.locator('#ask-dialog[open]').waitFor();
    assert.equal(await page.locator('#ask-title').textContent(), 'Unsaved changes');
    await press(page, 'b');
    assert.equal(await page.locator('#ask-dialog').evaluate(d => d.open), false);
    assert.equal(await currentPage(page), 'controls');
    await press(page, 'rb');
    await page.locator('#ask-dialog[open]').waitFor();
    assert.equal(await focused(page), 'Save', 'the dialog takes the focus');
    await press(page, 'rb');
    assert.equal(await currentPage(page), 'controls', 'no page switch under a dialog');
    await press(page, 'left');
    assert.equal(await focused(page), 'Discard');
    await press(page, 'a');
    await page.waitForFunction(() => !document.querySelector('#ask-dialog').open);
    assert.equal(await currentPage(page), 'mods');
  });

  await t.test('on About, down from the heading to "Save a report", and A saves one', async () => {
    await presses(page, 'rb', 'rb');
    assert.equal(await currentPage(page), 'about');
    for (let i = 0; i < 6 && (await focused(page)) !== 'save-report'; ++i) await press(page, 'down');
    assert.equal(await focused(page), 'save-report');
    await press(page, 'a');
    await page.locator('#report-notice .notice.success').waitFor();
  });

  await t.test('the game-exit dialog: B closes it, and so does A on Close', async () => {
    for (const keys of [['b'], ['right', 'a']]) {
      await page.evaluate(() => window.onGameExit({ code: 3, crash: '' }));
      await page.locator('#exit-dialog[open]').waitFor();
      await presses(page, ...keys);
      assert.equal(await page.locator('#exit-dialog').evaluate(d => d.open), false, keys.join(' '));
    }
  });

  assert.deepEqual(page.errors || [], []);
});

test('a pad connected after the page opened is heard through its event', async t => {
  const launcher = await installedLauncher();
  t.after(() => launcher.stop());
  const page = await openWithPad(launcher, { connected: false });
  await loaded(page);
  await press(page, 'rb');
  assert.equal(await currentPage(page), 'play', 'no pad yet');
  await page.evaluate(() => {
    window.scriptedPad.connected = true;
    window.dispatchEvent(new Event('gamepadconnected'));
  });
  await press(page, 'rb');
  assert.equal(await currentPage(page), 'install');
});

test('the shader cache page moves and presses by pad too', async t => {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  writeConfig(home, { install_dir: dir });
  const launcher = await startLauncher({ home, args: ['--shader-cache'] });
  t.after(() => launcher.stop());
  const page = await openWithPad(launcher);
  await page.locator('#build').waitFor();
  await press(page, 'down');
  assert.equal(await focused(page), 'build');
  await presses(page, 'right', 'right');
  assert.equal(await focused(page), 'play');
  await presses(page, 'left', 'a');
  await page.waitForFunction(() => document.querySelector('#delete').textContent !== 'Delete cache');
  assert.deepEqual(page.errors || [], []);
});
