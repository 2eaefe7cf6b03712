// The Mods page: the starter mods added, reordered, switched and configured, then saved into mods.json; the
// rows' texts; data shown as text; the add buttons' answers; and the page without an install folder.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  tempDir, fixture, writeConfig, startLauncher, closeBrowser, text, openOn, notice, waitNotice, toasts, choose,
} from './support.mjs';

after(closeBrowser);

async function installedLauncher() {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  writeConfig(home, { install_dir: dir });
  const launcher = await startLauncher({ home });
  return { launcher, dir, mods: path.join(dir, 'game/mods') };
}

// Each row as "#n title | facts | description", with "(off)" for a disabled mod.
function rows(page) {
  return page.locator('#mod-list > li').evaluateAll(lis => lis.map(li => {
    const t = s => li.querySelector(s)?.textContent ?? '';
    const on = li.querySelector('.mod-head input[role="switch"]').checked;
    return `${t('.mod-number')} ${t('.mod-title')}${on ? '' : ' (off)'} | ${t('.mod-facts')}` +
           (li.querySelector('.mod-description') ? ' | ' + t('.mod-description').slice(0, 20) : '');
  }));
}

const modRow = (page, title) => page.locator('#mod-list > li').filter({ has: page.locator('.mod-title', { hasText: title }) });

test('starter mods: added, reordered, switched, configured and saved into mods.json', async t => {
  const { launcher, dir } = await installedLauncher();
  t.after(() => launcher.stop());
  const page = await openOn(launcher, 'Mods');

  await t.test('an empty list shows the advice and no hint', async () => {
    await page.locator('#mods-empty').waitFor();
    assert.match(await text(page, '#mods-empty'), /^No mods yet\.\s+Press Add starter mods for FOV Changer and Skip Intro, add a folder or a \.vpk \/ \.zip, or drop folders into the mods folder\.$/);
    assert.equal(await text(page, '#mods-hint'), '');
    assert.equal(await page.getByRole('button', { name: 'Add starter mods' }).getAttribute('title'),
                 'FOV Changer (template with a slider) and Skip Intro');
  });

  await t.test('Add starter mods lists all seven, enabled, with their facts', async () => {
    await page.getByRole('button', { name: 'Add starter mods' }).click();
    await waitNotice(page, 'mods-notice', 'success: Added Bot Difficulty and Crosshair Style and FOV Changer and ' +
                     'No Film Grain and Skip Intro and Unlock All Chapters and Viewmodel FOV. Applied the next time you press Launch.');
    assert.equal(await page.locator('#mods-empty').isVisible(), false);
    const r = await rows(page);
    assert.deepEqual(r.map(x => x.slice(0, x.indexOf(' |'))), [
      '#1 Bot Difficulty v1.0', '#2 Crosshair Style v1.0', '#3 FOV Changer v1.0', '#4 No Film Grain v1.0',
      '#5 Skip Intro v1.0', '#6 Unlock All Chapters v1.0', '#7 Viewmodel FOV v1.0']);
    assert.equal(r[0].split(' | ')[1], 'MRF PC Port · 1 files · 0.0 MB · 5 console commands');
    assert.equal(r[2].split(' | ')[1], 'MRF PC Port · 2 files · 0.0 MB · 1 console command');
    assert.equal(r[4].split(' | ')[1], 'MRF PC Port · 1 files · 0.0 MB · 1 console command · starts the game with -novid');
    assert.equal(await text(page, '#mods-hint'), '7 of 7 enabled');
    // Nothing to move past the ends.
    assert.equal(await modRow(page, 'Bot Difficulty').getByRole('button', { name: 'Load earlier' }).isDisabled(), true);
    assert.equal(await modRow(page, 'Viewmodel FOV').getByRole('button', { name: 'Load later' }).isDisabled(), true);
  });

  await t.test('a second press adds nothing and says so', async () => {
    await page.getByRole('button', { name: 'Add starter mods' }).click();
    await waitNotice(page, 'mods-notice', 'success: The starter mods are already in your mods folder.');
  });

  await t.test('up and down swap a mod with its neighbour; focus stays with the mod', async () => {
    await modRow(page, 'Skip Intro').getByRole('button', { name: 'Load earlier' }).click();
    await modRow(page, 'Skip Intro').getByRole('button', { name: 'Load earlier' }).click();
    await page.keyboard.press('Enter');  // focus is still on Skip Intro's up button
    assert.equal(await page.evaluate(() => document.activeElement.closest('li').querySelector('.mod-title').textContent),
                 'Skip Intro v1.0');
    // At the top the up button gives way, and focus moves to the same mod's other button.
    await page.keyboard.press('Enter');
    assert.equal(await modRow(page, 'Skip Intro').getByRole('button', { name: 'Load earlier' }).isDisabled(), true);
    assert.equal(await page.evaluate(() => document.activeElement.title), 'Load later');
    const order = (await rows(page)).map(x => x.slice(0, x.indexOf(' v1.0')));
    assert.deepEqual(order, ['#1 Skip Intro', '#2 Bot Difficulty', '#3 Crosshair Style', '#4 FOV Changer',
                             '#5 No Film Grain', '#6 Unlock All Chapters', '#7 Viewmodel FOV']);
  });

  await t.test('the enable switch, named by the title, dims the settings and counts in the hint', async () => {
    const crosshair = modRow(page, 'Crosshair Style');
    await page.getByRole('switch', { name: 'Unlock All Chapters v1.0' }).click();
    await page.getByRole('switch', { name: 'Crosshair Style v1.0' }).focus();
    await page.keyboard.press('Space');
    assert.equal(await text(page, '#mods-hint'), '5 of 7 enabled');
    assert.equal(await crosshair.locator('.mod-settings').evaluate(e => getComputedStyle(e).opacity), '0.45');
    await page.keyboard.press('Space');
    assert.equal(await crosshair.locator('.mod-settings').evaluate(e => getComputedStyle(e).opacity), '1');
    assert.equal(await text(page, '#mods-hint'), '6 of 7 enabled');
  });

  await t.test('a slider moves with the arrow keys and while dragging, with its unit beside it', async () => {
    const fov = page.getByRole('slider', { name: 'Field of view' });
    const value = modRow(page, 'FOV Changer').locator('.slider-value');
    assert.equal(await value.textContent(), '90°');
    assert.equal(await fov.getAttribute('title'), 'Field of view in degrees. The console version allows only 75-90; ' +
                 'the port removes that limit. 90 is the default.');
    await fov.focus();
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
    assert.equal(await value.textContent(), '93°');

    const thickness = page.getByRole('slider', { name: 'Thickness' });
    const box = await thickness.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width + 40, box.y + box.height / 2, { steps: 4 });
    // Still held: the value beside it already follows.
    assert.equal(await modRow(page, 'Crosshair Style').locator('.slider-value').first().textContent(), '5 px');
    await page.mouse.up();
    assert.equal(await page.getByRole('slider', { name: 'Opacity' }).inputValue(), '255');
  });

  await t.test('a toggle and a drop-down', async () => {
    const spread = page.getByRole('switch', { name: 'Spread with accuracy' });
    assert.equal(await spread.isChecked(), true);
    await spread.click();
    await page.getByRole('combobox', { name: 'Colour' }).selectOption({ label: 'Green' });
    await page.getByRole('combobox', { name: 'Film grain' }).selectOption({ label: 'On (game default)' });
  });

  await t.test('Save mods writes the whole in-page list', async () => {
    await page.getByRole('button', { name: 'Save mods' }).click();
    await waitNotice(page, 'mods-notice', 'success: Saved. Applied the next time you press Launch.');
    assert.ok((await toasts(page)).includes('success: Mods saved'));
    assert.equal(fs.readFileSync(path.join(dir, 'mods.json'), 'utf8'), `{
  "order": [
    "Skip Intro",
    "Bot Difficulty",
    "Crosshair Style",
    "FOV Changer",
    "No Film Grain",
    "Unlock All Chapters",
    "Viewmodel FOV"
  ],
  "enabled": {
    "Bot Difficulty": true,
    "Crosshair Style": true,
    "FOV Changer": true,
    "No Film Grain": true,
    "Skip Intro": true,
    "Unlock All Chapters": false,
    "Viewmodel FOV": true
  },
  "values": {
    "Bot Difficulty": {
      "skill": "1000 0.5 2.0 1.0 0.5"
    },
    "Crosshair Style": {
      "alpha": "255",
      "color": "0 255 0",
      "dyn": "0",
      "thick": "5"
    },
    "FOV Changer": {
      "fov": "93"
    },
    "No Film Grain": {
      "grain": "1"
    },
    "Viewmodel FOV": {
      "fov": "51"
    }
  }
}`);
  });

  await t.test('the next visit lists the saved state', async () => {
    await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('navigation').getByRole('button', { name: 'Mods' }).click();
    await page.waitForFunction(() => document.querySelector('#mod-list .mod-title')?.textContent === 'Skip Intro v1.0');
    assert.equal(await notice(page, 'mods-notice'), '');
    assert.equal(await page.getByRole('switch', { name: 'Unlock All Chapters v1.0' }).isChecked(), false);
    assert.equal(await modRow(page, 'Unlock All Chapters').getAttribute('class'), 'card mod off');
    assert.equal(await page.getByRole('slider', { name: 'Field of view' }).inputValue(), '93');
    assert.equal(await page.getByRole('switch', { name: 'Spread with accuracy' }).isChecked(), false);
  });
});

test('texts from mods are shown as text; a mod without mod.json and a broken one', async t => {
  const { launcher, mods } = await installedLauncher();
  t.after(() => launcher.stop());
  fs.mkdirSync(path.join(mods, 'evil'), { recursive: true });
  fs.writeFileSync(path.join(mods, 'evil/mod.json'), JSON.stringify({
    title: '<img src=x onerror="window.owned=1"><b>Bold</b>',
    version: '<i>2</i>',
    author: 'A & <B>',
    description: '<script>window.owned=2</script>desc',
    launch_options: ['-w', '<u>x</u>'],
    commands: ['a', 'b'],
    settings: [{ key: 'k', label: '<em>Level</em>', type: 'choice', default: 'v', choices: [['v', '<s>Value</s>']] }],
  }));
  fs.mkdirSync(path.join(mods, 'plain/materials'), { recursive: true });
  fs.writeFileSync(path.join(mods, 'plain/materials/a.vtf'), Buffer.alloc(300 * 1024));
  fs.mkdirSync(path.join(mods, 'broken'), { recursive: true });
  fs.writeFileSync(path.join(mods, 'broken/mod.json'), '{"title": ');
  const page = await openOn(launcher, 'Mods');
  await page.waitForFunction(() => document.querySelectorAll('#mod-list > li').length === 3);
  const r = await rows(page);
  assert.equal(r[0].slice(0, r[0].indexOf(' |')), '#1 broken (off)');
  assert.match(r[0], /\| 1 files · 0\.0 MB \| Broken mod\.json: mod/);
  assert.equal(r[1], '#2 <img src=x onerror="window.owned=1"><b>Bold</b> v<i>2</i> (off) | ' +
                     'A & <B> · 1 files · 0.0 MB · 2 console commands · starts the game with -w <u>x</u> | <script>window.owned');
  assert.equal(r[2], '#3 plain (off) | 1 files · 0.3 MB');
  assert.equal(await page.getByRole('combobox', { name: '<em>Level</em>' }).evaluate(s => s.selectedOptions[0].textContent),
               '<s>Value</s>');
  assert.equal(await page.locator('#mod-list img, #mod-list b, #mod-list script, #mod-list em').count(), 0);
  assert.equal(await page.evaluate(() => window.owned), undefined);
  assert.equal(await text(page, '#mods-hint'), '0 of 3 enabled');
});

test('Add folder and Add .vpk / .zip: a cancelled chooser does nothing, a returned name is announced and listed', async t => {
  const { launcher, mods } = await installedLauncher();
  t.after(() => launcher.stop());
  const page = await openOn(launcher, 'Mods');
  await page.locator('#mods-empty').waitFor();
  // Without a display the launcher's chooser answers as if cancelled; the calls are watched, not replaced.
  await page.evaluate(() => {
    window.answers = [];
    for (const name of ['addModFolder', 'addModFile']) {
      const real = window[name];
      window[name] = async () => { const a = await real(); window.answers.push(a); return a; };
    }
  });
  await page.getByRole('button', { name: 'Add folder…' }).click();
  await page.getByRole('button', { name: 'Add .vpk / .zip…' }).click();
  await page.waitForFunction(() => window.answers.length === 2);
  assert.deepEqual(await page.evaluate(() => window.answers), ['', '']);
  assert.deepEqual(await toasts(page), []);
  assert.equal(await notice(page, 'mods-notice'), '');

  fs.mkdirSync(path.join(mods, 'Better Lights/materials'), { recursive: true });
  fs.writeFileSync(path.join(mods, 'Better Lights/materials/x.vmt'), 'x');
  await choose(page, 'addModFile', 'Better Lights');
  await page.getByRole('button', { name: 'Add .vpk / .zip…' }).click();
  await page.locator('#mod-list .mod-title').waitFor();
  assert.deepEqual(await toasts(page), ['success: Added Better Lights']);
  assert.equal(await text(page, '#mod-list .mod-title'), 'Better Lights');
  assert.equal(await text(page, '#mods-hint'), '0 of 1 enabled');
});

test('adding a mod keeps the unsaved order and switches; the new mod joins at the end', async t => {
  const { launcher, mods } = await installedLauncher();
  t.after(() => launcher.stop());
  const page = await openOn(launcher, 'Mods');
  await page.getByRole('button', { name: 'Add starter mods' }).click();
  await page.locator('#mod-list > li').nth(6).waitFor();
  await modRow(page, 'Skip Intro').getByRole('button', { name: 'Load earlier' }).click();
  await modRow(page, 'Bot Difficulty').locator('.mod-head input[role="switch"]').uncheck();

  fs.mkdirSync(path.join(mods, 'Better Lights/materials'), { recursive: true });
  fs.writeFileSync(path.join(mods, 'Better Lights/materials/x.vmt'), 'x');
  await choose(page, 'addModFolder', 'Better Lights');
  await page.getByRole('button', { name: 'Add folder…' }).click();
  await page.locator('#mod-list > li').nth(7).waitFor();
  const r = await rows(page);
  assert.deepEqual(r.map(x => x.slice(0, x.indexOf(' |'))), [
    '#1 Bot Difficulty v1.0 (off)', '#2 Crosshair Style v1.0', '#3 FOV Changer v1.0', '#4 Skip Intro v1.0',
    '#5 No Film Grain v1.0', '#6 Unlock All Chapters v1.0', '#7 Viewmodel FOV v1.0', '#8 Better Lights (off)']);
  assert.equal(await page.locator('#mods-unsaved').isVisible(), true);
});

test('without an install folder: the warning, the empty list, and every change refused', async t => {
  const home = tempDir();
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await openOn(launcher, 'Mods');
  await waitNotice(page, 'mods-notice', 'warning: install the game first');
  assert.equal(await page.locator('#mods-empty').isVisible(), true);
  assert.equal(await text(page, '#mods-hint'), '');
  for (const name of ['Save mods', 'Add folder…', 'Add .vpk / .zip…', 'Add starter mods']) {
    await page.evaluate(() => document.querySelector('#mods-notice').replaceChildren());
    await page.getByRole('button', { name }).click();
    await waitNotice(page, 'mods-notice', 'error: install the game first');
  }
  await page.getByRole('button', { name: 'Open mods folder' }).click();
  assert.deepEqual(await toasts(page), []);
});

test('a mods folder that cannot be read: Save mods refuses instead of writing an empty list', async t => {
  const { launcher, dir, mods } = await installedLauncher();
  t.after(() => launcher.stop());
  const saved = '{\n  "order": ["a", "b"],\n  "enabled": {\n    "a": true,\n    "b": false\n  }\n}';
  fs.writeFileSync(path.join(dir, 'mods.json'), saved);
  fs.mkdirSync(path.dirname(mods), { recursive: true });
  fs.writeFileSync(mods, 'a file where the mods folder belongs');
  const page = await openOn(launcher, 'Mods');
  await page.waitForFunction(() => document.querySelector('#mods-notice .notice')?.dataset.kind === 'warning');
  const why = (await notice(page, 'mods-notice')).replace(/^warning: /, '');
  await page.getByRole('button', { name: 'Save mods' }).click();
  await waitNotice(page, 'mods-notice', 'error: ' + why);
  assert.equal(fs.readFileSync(path.join(dir, 'mods.json'), 'utf8'), saved);
});

test('which mod wins each file: counts under each enabled mod, the shared files on request, and the order changing them', async t => {
  const { launcher, mods, dir } = await installedLauncher();
  t.after(() => launcher.stop());
  const put = (mod, files) => {
    for (const f of files) {
      fs.mkdirSync(path.dirname(path.join(mods, mod, f)), { recursive: true });
      fs.writeFileSync(path.join(mods, mod, f), 'x');
    }
  };
  put('HD Textures', ['mod.json', 'materials/rock.vtf', 'materials/sky.vtf']);
  fs.writeFileSync(path.join(mods, 'HD Textures/mod.json'), JSON.stringify({ title: 'HD Textures' }));
  put('Rock Pack', ['mod.json', 'materials/Rock.vtf', 'models/rock.mdl']);
  put('Old Sky', ['materials/sky.vtf']);
  put('Off Mod', ['materials/sky.vtf']);
  fs.writeFileSync(path.join(dir, 'mods.json'), JSON.stringify({
    order: ['HD Textures', 'Rock Pack', 'Old Sky', 'Off Mod'],
    enabled: { 'HD Textures': true, 'Rock Pack': true, 'Old Sky': true, 'Off Mod': false },
  }));
  const page = await openOn(launcher, 'Mods');
  const overlap = title => modRow(page, title).locator('.mod-overlap-text');
  await overlap('Old Sky').waitFor();

  await t.test('each enabled mod says what it loses and wins; a mod that changes nothing is marked', async () => {
    assert.equal(await overlap('HD Textures').textContent(), 'Overrides mods below: 2 files');
    assert.equal(await overlap('Rock Pack').textContent(), 'Overridden by mods above: 1 file');
    assert.equal(await overlap('Old Sky').textContent(),
                 'Every file is overridden by mods above: this mod changes nothing');
    assert.equal(await modRow(page, 'Old Sky').evaluate(li => li.classList.contains('all-overridden')), true);
    // A disabled mod is not loaded, so it neither loses nor wins.
    assert.equal(await modRow(page, 'Off Mod').locator('.mod-overlap').textContent(), '');
  });

  await t.test('Show files lists the shared files with the mod the game reads each from', async () => {
    const show = modRow(page, 'HD Textures').getByRole('button', { name: 'Show files' });
    await show.click();
    const items = modRow(page, 'HD Textures').locator('.mod-shared li');
    await items.first().waitFor();
    assert.deepEqual(await items.allTextContents(), [
      'materials/rock.vtf: read from this mod; also in Rock Pack',
      'materials/sky.vtf: read from this mod; also in Old Sky',
    ]);
    assert.equal(await modRow(page, 'HD Textures').getByRole('button', { name: 'Hide files' }).getAttribute('aria-expanded'), 'true');
  });

  await t.test('moving a mod and switching one off change the counts before anything is saved', async () => {
    await modRow(page, 'Old Sky').getByRole('button', { name: 'Load earlier' }).click();
    await modRow(page, 'Old Sky').getByRole('button', { name: 'Load earlier' }).click();
    await page.waitForFunction(() => document.querySelector('#mod-list > li .mod-overlap-text')?.textContent === 'Overrides mods below: 1 file');
    assert.equal(await overlap('HD Textures').textContent(), 'Overridden by mods above: 1 file · Overrides mods below: 1 file');
    await modRow(page, 'Rock Pack').getByRole('switch').click();
    await page.waitForFunction(() => !document.querySelector('#mod-list > li.all-overridden') &&
      [...document.querySelectorAll('.mod-overlap-text')].map(p => p.textContent).join('|') ===
      'Overrides mods below: 1 file|Overridden by mods above: 1 file');
    const show = modRow(page, 'HD Textures').getByRole('button', { name: 'Show files' });
    await show.click();
    await modRow(page, 'HD Textures').locator('.mod-shared li').first().waitFor();
    assert.deepEqual(await modRow(page, 'HD Textures').locator('.mod-shared li').allTextContents(),
                     ['materials/sky.vtf: read from Old Sky; also in this mod']);
    // Nothing was saved by looking.
    assert.equal(JSON.parse(fs.readFileSync(path.join(dir, 'mods.json'), 'utf8')).order[0], 'HD Textures');
  });
});
