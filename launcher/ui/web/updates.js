// The Updates page: the update check, "Install update", "Install patch from file" and "Restore VERSION"
// (the previous patch, from its backup).
import { $, setText, messageOf } from './dom.js';
import { model, jobRunning } from './model.js';
import { setNotice, clearNotice, ask } from './notices.js';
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

// Asks the launcher which patch the installation can go back to: the "Restore VERSION" button, and while a
// restore is unfinished, a warning that the files are of two versions.
export async function refreshRestore() {
  let previous = null;
  try {
    previous = await previousPatch();
  } catch (e) {
    // no answer: nothing is offered
  }
  const wasInterrupted = !!(model.previous && model.previous.interrupted);
  model.previous = previous;
  drawJobButtons();
  if (previous && previous.interrupted) {
    const installed = model.state && model.state.patch_version;
    setNotice('updates-notes', 'warning', { bold: 'Restoring ' + previous.version + ' did not finish.' },
              ' Some files are of ' + previous.version + (installed ? ' and some of ' + installed : '') +
              '. Press "Restore ' + previous.version + '" to finish it before you play.');
  } else if (wasInterrupted) {
    clearNotice('updates-notes');
  }
}

async function restorePrevious() {
  const previous = model.previous;
  if (!previous || jobRunning()) return;
  const installed = (model.state && model.state.patch_version) || '';
  const answer = await ask('Restore patch ' + previous.version + '?',
    'The launcher checks the backup of ' + previous.version + ' and puts its files back.' +
    (installed ? ' Version ' + installed + ' is kept in the backup, so you can return to it without downloading.' : '') +
    ' Your settings stay as they are.',
    [['cancel', 'Cancel'], ['restore', 'Restore ' + previous.version]], 'cancel');
  if (answer !== 'restore' || jobRunning()) return;
  model.restoring = { version: previous.version, from: installed };
  showProgressCard('updates', 'restore');
  try {
    await restorePatch(previous.version);
  } catch (e) {
    hideProgressCard('updates');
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
  refreshRestore();
}

export function setUpUpdates() {
  $('check-updates').addEventListener('click', checkForUpdates);
  $('install-update').addEventListener('click', () => startUpdate('github', ''));
  $('install-patch-file').addEventListener('click', installFromFile);
  $('restore-patch').addEventListener('click', restorePrevious);
  $('updates-cancel').addEventListener('click', () => cancelJob().catch(() => {}));
  $('releases-page').addEventListener('click', () => openReleases().catch(e => setNotice('updates-notes', 'error', messageOf(e))));
}
