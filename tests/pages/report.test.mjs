// The About page's diagnostics report: the zip it writes, listed and read by Debian's unzip; what goes in,
// what never does (the environment's token, other files, the home folder's path), and without an install.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { tempDir, fixture, writeConfig, startLauncher, closeBrowser, openOn, notice } from './support.mjs';

after(closeBrowser);

const kToken = 'ghp_S3cretTokenForTheReportTest';

const unzip = (...args) => execFileSync('unzip', args, { encoding: 'utf8' });

// A vulkaninfo of our own on the launcher's search path, mentioning the home folder as drivers do.
function standInVulkaninfo(home) {
  const bin = path.join(home, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, 'vulkaninfo'),
    '#!/bin/sh\n[ "$1" = --summary ] || exit 2\n' +
    'echo "GPU0: deviceName = Test GPU 9000"\necho "driverName = testdrv 24.1"\n' +
    'echo "layer manifest: $HOME/.local/share/vulkan/implicit_layer.d/overlay.json"\n', { mode: 0o755 });
  return bin;
}

test('Save a report writes one zip with the install\'s records, the system and the graphics, and nothing secret', async t => {
  const home = tempDir();
  const dir = path.join(home, 'Games/MRF PC Port');
  fixture('installed', dir, '1.2.0');
  const winHome = 'Z:' + home.replaceAll('/', '\\');
  fs.mkdirSync(path.join(dir, 'logs'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'logs/crash.txt'), `Unhandled exception at mrf.exe+0x10\nlog: ${winHome}\\Games\\x.log\n`);
  fs.writeFileSync(path.join(dir, 'logs/paths.txt'), `cache_root=${home}/.cache/mrf\n`);
  fs.writeFileSync(path.join(dir, 'logs/private-notes.txt'), 'not for the report');
  fs.writeFileSync(path.join(dir, 'mods.json'), '{"order": ["a"], "enabled": {"a": true}}');
  fs.writeFileSync(path.join(dir, 'mrf_settings.ini'), '[Video]\nfullscreen=1\n');
  fs.writeFileSync(path.join(dir, 'verify.json'), '{"intact": false, "changed": ["game/default.xex"]}\n');
  fs.writeFileSync(path.join(dir, 'gamefiles.json'), '{"files": []}\n');  // the whole list is not the report's
  writeConfig(home, { install_dir: dir });
  const bin = standInVulkaninfo(home);
  const launcher = await startLauncher({
    home, env: { PATH: bin + ':' + process.env.PATH, GITHUB_TOKEN: kToken, GH_TOKEN: kToken },
  });
  t.after(() => launcher.stop());
  const page = await openOn(launcher, 'About');

  await page.getByRole('button', { name: 'Save a report' }).click();
  await page.waitForFunction(() => document.querySelector('#report-notice .notice.success'));
  const shown = (await notice(page, 'report-notice')).replace(/^success: Saved the report as /, '');
  assert.match(shown, /^.*\/Games\/MRF PC Port\/logs\/mrf-report-\d{8}-\d{6}\.zip$/);
  assert.equal(shown.startsWith(dir + '/logs/'), true);
  assert.equal(await page.getByRole('button', { name: 'Show in folder' }).isVisible(), true);

  assert.deepEqual(unzip('-Z1', shown).trim().split('\n'), [
    'report.txt', 'vulkan.txt', 'installed.json', 'mrf_settings.ini', 'mods.json', 'logs/crash.txt', 'logs/paths.txt',
    'verify.json',
  ]);

  const report = unzip('-p', shown, 'report.txt');
  const lines = report.trim().split('\n');
  assert.match(lines[0], /^MRF PC Port launcher report: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$/);
  assert.deepEqual(lines.slice(1).filter(l => !/^(System|Free space):/.test(l)), [
    'Launcher: 1.3.0',
    'Install folder: ~/Games/MRF PC Port',
    'Game files: ready',
    'Port: installed',
    'Patch: 1.2.0 (2026-10-01T09:30:00Z)',
    'Runner: not needed',
    'Update channel: release',
    'Graphics: see vulkan.txt',
  ]);
  assert.match(report, /\nSystem: .+; Linux \S+; \S+\n/);
  assert.match(report, /\nFree space: \d+\.\d\d GB\n/);
  assert.equal(unzip('-p', shown, 'vulkan.txt'),
               'GPU0: deviceName = Test GPU 9000\ndriverName = testdrv 24.1\n' +
               'layer manifest: ~/.local/share/vulkan/implicit_layer.d/overlay.json\n');
  assert.equal(unzip('-p', shown, 'logs/crash.txt'), 'Unhandled exception at mrf.exe+0x10\nlog: ~\\Games\\x.log\n');
  assert.equal(unzip('-p', shown, 'logs/paths.txt'), 'cache_root=~/.cache/mrf\n');

  const everything = unzip('-p', shown);
  assert.equal(everything.includes(kToken), false, 'the token of the environment');
  assert.equal(everything.includes(home), false, 'the home folder\'s path');
  assert.equal(everything.includes('not for the report'), false, 'a file that is not one of the records');
});

test('without an install folder the report goes beside launcher.json and says there is no install', async t => {
  const home = tempDir();
  const empty = path.join(home, 'bin');  // a search path without vulkaninfo, whatever this machine has
  fs.mkdirSync(empty);
  const launcher = await startLauncher({ home, env: { PATH: empty } });
  t.after(() => launcher.stop());
  const page = await openOn(launcher, 'About');
  await page.getByRole('button', { name: 'Show in folder' }).waitFor({ state: 'hidden' });
  await page.getByRole('button', { name: 'Save a report' }).click();
  await page.waitForFunction(() => document.querySelector('#report-notice .notice.success'));
  const shown = (await notice(page, 'report-notice')).replace(/^success: Saved the report as /, '');
  assert.equal(path.dirname(shown), path.join(home, 'config/MRFPCPort'));
  assert.deepEqual(unzip('-Z1', shown).trim().split('\n'), ['report.txt']);
  const lines = unzip('-p', shown, 'report.txt').trim().split('\n');
  assert.deepEqual(lines.filter(l => /^(Install folder|Graphics|Runner):/.test(l)),
                   ['Install folder: none', 'Graphics: vulkaninfo not found']);
});
