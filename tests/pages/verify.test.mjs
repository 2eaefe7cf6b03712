// The Play page's Verify files and Repair files: an intact install, damage found and listed, an install
// older than records, which asks for its disc image once and then keeps the record, and a repair from an
// image that has moved.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  tempDir, fixture, writeConfig, startLauncher, closeBrowser, openPage, loaded, notice, waitNotice, choose, launcherExe,
} from './support.mjs';

after(closeBrowser);

// The notice of the verify card once a verification has ended.
async function verifyResult(page) {
  await page.waitForFunction(() => document.getElementById('verify-progress').hidden &&
                                   document.querySelector('#verify-result .notice'));
  return notice(page, 'verify-result');
}

const listed = page => page.evaluate(() =>
  [...document.querySelectorAll('#verify-list li')].map(li => li.textContent));

test('Verify files finds damage, lists it, and makes the record of an older install from its image', async t => {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  const image = path.join(home, 'marrowfall.iso');
  fixture('image', image);
  execFileSync(launcherExe, ['--install', image, dir, 'skip'], { env: { HOME: home }, stdio: 'ignore' });
  const files = JSON.parse(fs.readFileSync(path.join(dir, 'gamefiles.json'), 'utf8')).files.length;
  writeConfig(home, { install_dir: dir, iso_path: image });
  const launcher = await startLauncher({ home });
  t.after(() => launcher.stop());
  const page = await openPage(launcher);
  await loaded(page);
  const verify = page.getByRole('button', { name: 'Verify files' });
  const fresh = {};  // the launcher started without the image in its configuration, and its page

  await t.test('an intact install', async () => {
    assert.equal(await notice(page, 'verify-result'), '', 'no result before the first verification');
    await verify.click();
    assert.match(await verifyResult(page), new RegExp(`^success: All ${files} files are intact\\. \\S+ (KB|MB|bytes) checked on .+\\.$`));
    assert.equal(await page.locator('#verify-list').isHidden(), true);
  });

  await t.test('a changed, a missing and an extra file', async () => {
    fs.appendFileSync(path.join(dir, 'game/bin/engine_360.dll'), 'x');
    fs.rmSync(path.join(dir, 'game/default.xex'));
    fs.writeFileSync(path.join(dir, 'game/bin/stray.dll'), 'stray');
    await verify.click();
    assert.match(await verifyResult(page), new RegExp(
      `^error: Damaged: 1 missing, 1 changed of ${files} files\\. Repair puts back only these, from your disc image ` +
      'and the patch\'s package\\. Checked on .+\\. 1 extra file ' +
      'in the game folder \\(the game\'s own, or left by something else\\) is listed and left as it is\\.$'));
    assert.deepEqual(await listed(page), [
      'missing game/default.xex', 'changed game/bin/engine_360.dll', 'extra game/bin/stray.dll',
    ]);
  });

  await t.test('the last result is shown again when the page opens', async () => {
    const again = await openPage(launcher);
    await loaded(again);
    await waitNotice(again, 'verify-result', await notice(page, 'verify-result'));
    assert.equal((await listed(again)).length, 3);
    await again.close();
  });

  await t.test('an install without a record asks for its image, and keeps the record made from it', async () => {
    fs.rmSync(path.join(dir, 'gamefiles.json'));
    writeConfig(home, { install_dir: dir, iso_path: '' });
    // A launcher started afresh reads the configuration without the image.
    fresh.launcher = await startLauncher({ home });
    t.after(() => fresh.launcher.stop());
    const p = await openPage(fresh.launcher);
    fresh.page = p;
    await loaded(p);
    await p.getByRole('button', { name: 'Verify files' }).click();
    assert.equal(await verifyResult(p),
                 'error: this install has no record of its game files yet: choose the disc image or game folder it ' +
                 'was installed from, to make one');
    await choose(p, 'pickISO', image);
    await p.getByRole('button', { name: 'Choose disc image…' }).click();
    assert.match(await verifyResult(p), /^error: Damaged: 1 missing, 1 changed .* The record of the game files was made from your disc image or folder\. /);
    assert.equal(fs.existsSync(path.join(dir, 'gamefiles.json')), true);
    assert.equal(await p.getByRole('button', { name: 'Choose disc image…' }).isHidden(), true);
  });

  await t.test('Repair asks for the image that has moved, puts back the damaged files, and Verify agrees', async () => {
    const p = fresh.page;
    const moved = path.join(home, 'moved.iso');
    fs.renameSync(image, moved);
    await p.getByRole('button', { name: 'Repair files' }).click();
    assert.equal(await verifyResult(p), `error: the disc image or game folder this install came from is no longer at ${image}: choose it again`);
    await choose(p, 'pickISO', moved);
    await p.getByRole('button', { name: 'Choose disc image…' }).click();
    assert.equal(await verifyResult(p),
                 'success: Repaired. The damaged files are put back and checked against the install\'s records.');
    assert.equal(fs.existsSync(path.join(dir, 'game/default.xex')), true);
    await p.getByRole('button', { name: 'Verify files' }).click();
    assert.match(await verifyResult(p), new RegExp(`^success: All ${files} files are intact\\. .* 1 extra file in the game folder`));
    assert.deepEqual(await listed(p), ['extra game/bin/stray.dll']);
  });

  await t.test('the game files read "Damaged" on Play from a verification that finds damage until Repair', async () => {
    const p = fresh.page;
    const word = () => p.evaluate(() => { const v = document.getElementById('game-value'); return v.textContent + ' ' + v.className; });
    assert.equal(await word(), 'Ready big-value ok');
    fs.renameSync(path.join(home, 'moved.iso'), image);  // back where the install's record says
    fs.appendFileSync(path.join(dir, 'game/bin/engine_360.dll'), 'x');
    await p.getByRole('button', { name: 'Verify files' }).click();
    assert.match(await verifyResult(p), /^error: Damaged: 1 changed /);
    assert.equal(await word(), 'Damaged big-value bad');
    await p.getByRole('button', { name: 'Repair files' }).click();
    assert.match(await verifyResult(p), /^success: Repaired\./);
    assert.equal(await word(), 'Ready big-value ok');
  });
});
