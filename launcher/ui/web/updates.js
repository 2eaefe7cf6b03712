// The Updates page: the update check, "Install update" and "Install patch from file".
import { $, setText, messageOf } from './dom.js';
import { model, jobRunning } from './model.js';
import { setNotice, clearNotice } from './notices.js';
import { showProgressCard, hideProgressCard } from './progress.js';
import { drawState, drawJobButtons, canUpdate } from './draw.js';

function showLatest(text, prerelease) {
  setText('updates-latest', text);
  $('updates-pre').hidden = !prerelease;
}

// Forgets the last check: latest unknown, nothing to install, no notes.
export function forgetUpdateCheck() {
  model.update = null;
  showLatest('—', false);
  drawJobButtons();
  clearNotice('updates-notes');
}

export async function checkForUpdates() {
  clearNotice('updates-notes');
  // With no install folder there is nothing to compare with: the launcher would refuse the check.
  if (model.state && !model.state.install_dir) {
    model.update = null;
    showLatest('—', false);
    drawJobButtons();
    setNotice('updates-notes', 'warning', ...installFirst);
    return;
  }
  showLatest('Checking...', false);
  let info;
  try {
    info = await checkUpdate();
  } catch (e) {
    model.update = null;
    showLatest('—', false);
    drawJobButtons();
    setNotice('updates-notes', 'error', messageOf(e));
    return;
  }
  model.update = info;
  showLatest(info.latest, !!info.prerelease);
  drawJobButtons();
  if (!canUpdate(model.state))
    setNotice('updates-notes', 'warning', ...installFirst);
  else if (info.available)
    setNotice('updates-notes', 'warning', { bold: 'Update available' }, ' (' + info.size_mb + ')' +
              (info.notes ? '\n' + info.notes : ''));
  else
    setNotice('updates-notes', 'success', 'You have the latest patch.');
}

async function startUpdate(source, path) {
  if (jobRunning()) return;  // a second click while the first one starts the job
  showProgressCard('updates');
  try {
    await applyPatch(source, path);
  } catch (e) {
    hideProgressCard('updates');
    setNotice('updates-notes', 'error', messageOf(e));
  }
}

async function installFromFile() {
  if (jobRunning()) return;
  try {
    const path = await pickPatchFile();
    if (!path) return;
    await readPatch(path);
    await startUpdate('file', path);
  } catch (e) {
    setNotice('updates-notes', 'error', messageOf(e));
  }
}

const installFirst = [{ bold: 'Install the game first.' },
  ' An update is applied to an installed game: set it up on the Install page, with the latest patch.'];

// Entering the page: the installed version again, and without an installed game, why nothing can be updated.
export function enterUpdates() {
  if (!model.state) return;
  drawState(model.state);
  if (!canUpdate(model.state) && !$('updates-notes').firstChild) setNotice('updates-notes', 'warning', ...installFirst);
}

export function setUpUpdates() {
  $('check-updates').addEventListener('click', checkForUpdates);
  $('install-update').addEventListener('click', () => startUpdate('github', ''));
  $('install-patch-file').addEventListener('click', installFromFile);
  $('releases-page').addEventListener('click', () => openReleases().catch(e => setNotice('updates-notes', 'error', messageOf(e))));
}
