// The Install page: disc source, install location, patch source, "Begin install" and its progress card.
import { $, messageOf } from './dom.js';
import { model } from './model.js';
import { setNotice, clearNotice, toast } from './notices.js';
import { showProgressCard, hideProgressCard } from './progress.js';

let inspection = 0;  // numbers the disc-image checks, so that only the newest one is shown

function discKind() {
  return document.querySelector('input[name="disc-kind"]:checked').value;
}

function patchFrom() {
  return document.querySelector('input[name="patch-from"]:checked').value;
}

function chooseDiscKind() {
  model.source = null;
  inspection++;
  const field = $('disc-path');
  field.value = '';
  const iso = discKind() === 'iso';
  field.placeholder = iso ? 'No disc image selected' : 'No folder selected';
  $('disc-path-label').textContent = iso ? 'Disc image' : 'Game folder';
  clearNotice('disc-notice');
}

async function browseDisc() {
  return discKind() === 'iso' ? browseImage() : browseFolder();
}

async function browseImage() {
  let path;
  try {
    path = await pickISO();
  } catch (e) {
    setNotice('disc-notice', 'error', messageOf(e));
    return;
  }
  if (!path) return;
  const mine = ++inspection;
  $('disc-path').value = path;
  model.source = null;
  setNotice('disc-notice', 'warning', 'Reading disc image…');
  try {
    const info = await inspectISO(path);
    if (mine !== inspection) return;
    model.source = { iso: info };
    setNotice('disc-notice', 'success', { bold: 'Marrowfall verified' },
              ' · title ID ' + info.title_id + ' · ' + info.files + ' files · ' + info.total_gb + ' to extract');
    if (model.state && !model.state.install_dir) {
      const dir = await defaultInstallDir(path);
      if (mine === inspection && !model.state.install_dir) $('install-dir').value = dir;
    }
  } catch (e) {
    if (mine === inspection) setNotice('disc-notice', 'error', messageOf(e));
  }
}

async function browseFolder() {
  let path;
  try {
    path = await pickGameFolder();
  } catch (e) {
    model.source = null;
    $('disc-path').value = '';
    setNotice('disc-notice', 'error', messageOf(e));
    return;
  }
  if (!path) return;
  $('disc-path').value = path;
  model.source = { folder: path };
  setNotice('disc-notice', 'success', { bold: 'Game folder verified' }, ' · Marrowfall files found');
}

async function browseInstallDir() {
  try {
    const dir = await pickInstallDir();
    if (dir) $('install-dir').value = dir;
  } catch (e) {
    toast(messageOf(e));
  }
}

function choosePatchFrom() {
  const from = patchFrom();
  $('install-channel-row').hidden = from !== 'github';
  $('patch-file-row').hidden = from !== 'file';
  clearNotice('patch-notice');
}

async function browsePatch() {
  try {
    const path = await pickPatchFile();
    if (!path) return;
    $('patch-file').value = path;
    const m = await readPatch(path);
    const count = (m.files || []).length;
    setNotice('patch-notice', 'success', { bold: m.name + ' v' + m.version }, ' · ' + count + ' files' +
              (m.notes ? ' · ' + m.notes : ''));
  } catch (e) {
    setNotice('patch-notice', 'error', messageOf(e));
  }
}

async function beginInstall() {
  const iso = discKind() === 'iso';
  const path = $('disc-path').value;
  const from = patchFrom();
  clearNotice('begin-notice');
  if (!path) {
    setNotice('disc-notice', 'error', 'Select your disc image (or an extracted folder) first.');
    return;
  }
  if (iso && !(model.source && model.source.iso)) {
    setNotice('disc-notice', 'error', 'This disc image did not pass verification - pick a valid Marrowfall ISO.');
    return;
  }
  if (from === 'file' && !$('patch-file').value) {
    setNotice('patch-notice', 'error', 'Select a patch file, or choose another patch option.');
    return;
  }
  const request = {
    iso_path: iso ? path : '',
    game_folder: iso ? '' : path,
    install_dir: $('install-dir').value.trim(),
    patch_from: from,
    patch_file: $('patch-file').value,
  };
  showProgressCard('install');
  try {
    await install(request);
  } catch (e) {
    const message = messageOf(e);
    hideProgressCard('install');
    toast(message);
    setNotice('begin-notice', 'error', message);
  }
}

export function setUpInstall() {
  for (const radio of document.querySelectorAll('input[name="disc-kind"]'))
    radio.addEventListener('change', chooseDiscKind);
  for (const radio of document.querySelectorAll('input[name="patch-from"]'))
    radio.addEventListener('change', choosePatchFrom);
  $('disc-browse').addEventListener('click', browseDisc);
  $('install-dir-browse').addEventListener('click', browseInstallDir);
  $('patch-browse').addEventListener('click', browsePatch);
  $('begin-install').addEventListener('click', beginInstall);
  $('install-cancel').addEventListener('click', () => cancelJob().catch(() => {}));
}
