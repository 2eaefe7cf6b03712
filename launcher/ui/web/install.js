// The Install page: disc source, install location with the space needed and free, patch source, "Begin
// install" and its progress card.
import { $, messageOf } from './dom.js';
import { model, jobRunning } from './model.js';
import { setNotice, clearNotice, toast } from './notices.js';
import { showProgressCard, hideProgressCard, sizeText } from './progress.js';

let inspection = 0;  // numbers the disc-image checks, so that only the newest one is shown
let patchCheck = { path: '', ok: false, message: '' };  // the last patch file read, and what it gave
let spaceAsk = 0;    // numbers the free-space questions, so that only the newest answer is shown
let spaceTimer = null;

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
  showSpace();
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
    showSpace();
    setNotice('disc-notice', 'success', { bold: 'Marrowfall verified' },
              ' · title ID ' + info.title_id + ' · ' + info.files + ' files · ' + info.total_gb + ' to extract');
    if (model.state && !model.state.install_dir) {
      const dir = await defaultInstallDir(path);
      if (mine === inspection && !model.state.install_dir) {
        $('install-dir').value = dir;
        showSpace();
      }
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
  showSpace();
  setNotice('disc-notice', 'success', { bold: 'Game folder verified' }, ' · Marrowfall files found');
}

async function browseInstallDir() {
  try {
    const dir = await pickInstallDir();
    if (!dir) return;
    $('install-dir').value = dir;
    showSpace();
  } catch (e) {
    toast(messageOf(e));
  }
}

function choosePatchFrom() {
  const from = patchFrom();
  $('install-channel-row').hidden = from !== 'github';
  $('patch-file-row').hidden = from !== 'file';
  clearNotice('patch-notice');
  showSpace();
}

async function browsePatch() {
  let path;
  try {
    path = await pickPatchFile();
  } catch (e) {
    setNotice('patch-notice', 'error', messageOf(e));
    return;
  }
  if (!path) return;
  $('patch-file').value = path;
  const mine = patchCheck = { path, ok: false, message: '' };
  try {
    const m = await readPatch(path);
    mine.ok = true;
    const count = (m.files || []).length;
    setNotice('patch-notice', 'success', { bold: m.name + ' v' + m.version }, ' · ' + count + ' files' +
              (m.notes ? ' · ' + m.notes : ''));
  } catch (e) {
    mine.message = messageOf(e);
    setNotice('patch-notice', 'error', mine.message);
  }
  showSpace();
}

// The request that "Begin install" sends, from the page's fields.
function installRequest() {
  const iso = discKind() === 'iso';
  const path = $('disc-path').value;
  return {
    iso_path: iso ? path : '',
    game_folder: iso ? '' : path,
    install_dir: $('install-dir').value.trim(),
    patch_from: patchFrom(),
    patch_file: $('patch-file').value,
  };
}

// The space the install needs and the space free where it goes, once a source and a location are chosen.
function showSpace() {
  const mine = ++spaceAsk;
  if (!model.source || !$('install-dir').value.trim() || typeof installSpace !== 'function') {
    clearNotice('space-notice');
    return;
  }
  installSpace(installRequest()).then(r => {
    if (mine !== spaceAsk) return;
    const facts = 'Needs ' + sizeText(r.needed) + ' · ' + sizeText(r.free) + ' free at ' + r.folder;
    if (r.free < r.needed)
      setNotice('space-notice', 'warning', { bold: 'Not enough free space.' }, ' ' + facts);
    else
      setNotice('space-notice', 'info', facts);
  }, e => {
    if (mine === spaceAsk) setNotice('space-notice', 'warning', messageOf(e));
  });
}

// The location field asks again once the player stops typing.
function locationTyped() {
  clearTimeout(spaceTimer);
  spaceTimer = setTimeout(showSpace, 400);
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
  // A patch file that did not read as a patch would fail only after the whole disc is copied.
  if (from === 'file' && !(patchCheck.path === $('patch-file').value && patchCheck.ok)) {
    setNotice('patch-notice', 'error', patchCheck.message || 'The patch file is still being read - try again in a moment.');
    return;
  }
  if (jobRunning()) return;
  showProgressCard('install');
  try {
    await install(installRequest());
  } catch (e) {
    hideProgressCard('install');
    setNotice('begin-notice', 'error', messageOf(e));
  }
}

export function setUpInstall() {
  for (const radio of document.querySelectorAll('input[name="disc-kind"]'))
    radio.addEventListener('change', chooseDiscKind);
  for (const radio of document.querySelectorAll('input[name="patch-from"]'))
    radio.addEventListener('change', choosePatchFrom);
  $('disc-browse').addEventListener('click', browseDisc);
  $('install-dir-browse').addEventListener('click', browseInstallDir);
  $('install-dir').addEventListener('input', locationTyped);
  $('patch-browse').addEventListener('click', browsePatch);
  $('begin-install').addEventListener('click', beginInstall);
  $('install-cancel').addEventListener('click', () => cancelJob().catch(() => {}));
}
