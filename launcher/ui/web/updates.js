// The Updates page: the update check, "Install update" and "Install patch from file".
import { $, setText, messageOf } from './dom.js';
import { model } from './model.js';
import { setNotice, clearNotice } from './notices.js';
import { showProgressCard, hideProgressCard } from './progress.js';

function showLatest(text, prerelease) {
  setText('updates-latest', text);
  $('updates-pre').hidden = !prerelease;
}

// Forgets the last check: latest unknown, nothing to install, no notes.
export function forgetUpdateCheck() {
  model.update = null;
  showLatest('—', false);
  $('install-update').disabled = true;
  clearNotice('updates-notes');
}

export async function checkForUpdates() {
  showLatest('Checking...', false);
  clearNotice('updates-notes');
  let info;
  try {
    info = await checkUpdate();
  } catch (e) {
    model.update = null;
    showLatest('—', false);
    $('install-update').disabled = true;
    setNotice('updates-notes', 'error', messageOf(e));
    return;
  }
  model.update = info;
  showLatest(info.latest, !!info.prerelease);
  $('install-update').disabled = !(info.available && model.state && model.state.install_dir);
  if (info.available)
    setNotice('updates-notes', 'warning', { bold: 'Update available' }, ' (' + info.size_mb + ')' +
              (info.notes ? '\n' + info.notes : ''));
  else
    setNotice('updates-notes', 'success', 'You have the latest patch.');
}

async function startUpdate(source, path) {
  showProgressCard('updates');
  try {
    await applyPatch(source, path);
  } catch (e) {
    hideProgressCard('updates');
    setNotice('updates-notes', 'error', messageOf(e));
  }
}

async function installFromFile() {
  try {
    const path = await pickPatchFile();
    if (!path) return;
    await readPatch(path);
    await startUpdate('file', path);
  } catch (e) {
    setNotice('updates-notes', 'error', messageOf(e));
  }
}

export function setUpUpdates() {
  $('check-updates').addEventListener('click', checkForUpdates);
  $('install-update').addEventListener('click', () => startUpdate('github', ''));
  $('install-patch-file').addEventListener('click', installFromFile);
  $('releases-page').addEventListener('click', () => openReleases().catch(e => setNotice('updates-notes', 'error', messageOf(e))));
}
