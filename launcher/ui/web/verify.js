// The Play page's "Verify files": the launcher reads every game and patch file and compares them with the
// records of the install; the card shows the progress, then what is missing, changed or extra. An install
// made before records were kept asks once for the disc image or game folder it came from.
import { $, el, setText, messageOf } from './dom.js';
import { model, jobRunning } from './model.js';
import { setNotice, clearNotice, toast } from './notices.js';
import { showProgressCard, hideProgressCard, onJobEnd, sizeText } from './progress.js';

const kShownFiles = 50;  // a longer list ends with "and N more"
const kNoRecord = 'this install has no record of its game files yet';

function plural(n, one, many) {
  return n + ' ' + (n === 1 ? one : many);
}

function whenText(checked) {
  const t = new Date(checked);
  return isNaN(t) ? '' : t.toLocaleString();
}

function drawList(r) {
  const list = $('verify-list');
  const rows = [];
  for (const [kind, paths] of [['missing', r.missing], ['changed', r.changed], ['extra', r.extra]])
    for (const p of paths || []) rows.push(el('li', 'file ' + kind, el('span', 'kind', kind), ' ', el('code', '', p)));
  const more = rows.length - kShownFiles;
  list.replaceChildren(...rows.slice(0, kShownFiles));
  if (more > 0) list.append(el('li', 'muted', 'and ' + more + ' more'));
  list.hidden = rows.length === 0;
}

// A result kept by the launcher: the last verification's, or the one that just ended.
export function drawVerifyResult(r) {
  $('verify-source').hidden = true;
  if (!r) {
    clearNotice('verify-result');
    $('verify-list').hidden = true;
    return;
  }
  const when = whenText(r.checked);
  const made = r.record_made ? ' The record of the game files was made from your disc image or folder.' : '';
  const extras = (r.extra || []).length;
  const extra = extras === 1
    ? ' 1 extra file in the game folder (the game\'s own, or left by something else) is listed and left as it is.'
    : extras > 1
    ? ' ' + extras + ' extra files in the game folder (the game\'s own, or left by something else) are listed ' +
      'and left as they are.'
    : '';
  if (r.intact) {
    setNotice('verify-result', 'success', { bold: 'All ' + plural(r.files, 'file is', 'files are') + ' intact.' },
              ' ' + sizeText(r.bytes) + ' checked' + (when ? ' on ' + when : '') + '.' + made + extra);
  } else {
    const damage = [];
    if (r.missing.length) damage.push(r.missing.length + ' missing');
    if (r.changed.length) damage.push(r.changed.length + ' changed');
    setNotice('verify-result', 'error', { bold: 'Damaged: ' + damage.join(', ') + ' of ' + r.files + ' files.' },
              ' Run Install again from your disc image or game folder to restore the game files, or install ' +
              'the patch again from Updates.' + (when ? ' Checked on ' + when + '.' : '') + made + extra);
  }
  drawList(r);
}

async function showLast() {
  try {
    drawVerifyResult(await lastVerify());
  } catch (e) {
    drawVerifyResult(null);
  }
}

async function startVerify(source) {
  if (jobRunning()) return;
  clearNotice('verify-result');
  $('verify-list').hidden = true;
  $('verify-source').hidden = true;
  showProgressCard('verify');
  try {
    await verifyFiles(source);
  } catch (e) {
    hideProgressCard('verify');
    setNotice('verify-result', 'error', messageOf(e));
  }
}

async function pickSource(pick) {
  try {
    const path = await pick();
    if (path) startVerify(path);
  } catch (e) {
    setNotice('verify-result', 'error', messageOf(e));
  }
}

function verifyEnded(p) {
  $('verify-progress').hidden = true;
  if (p.cancelled) {
    setNotice('verify-result', 'info', { bold: 'Verify cancelled.' }, ' Nothing was changed.');
    return;
  }
  if (p.error) {
    setNotice('verify-result', 'error', p.error);
    // An install older than records: the player names where its game files came from.
    $('verify-source').hidden = !p.error.startsWith(kNoRecord);
    return;
  }
  showLast().then(() => toast('Verify complete', 'success'));
}

// The result shown belongs to the configured install, which may have changed since.
export function enterPlay() {
  if (!(model.job && model.job.target === 'verify')) showLast();
}

export function setUpVerify() {
  onJobEnd('verify', verifyEnded);
  $('verify-files').addEventListener('click', () => startVerify(''));
  $('verify-cancel').addEventListener('click', () => cancelJob().catch(() => {}));
  $('verify-pick-image').addEventListener('click', () => pickSource(() => pickISO()));
  $('verify-pick-folder').addEventListener('click', () => pickSource(() => pickGameFolder()));
  showLast();
}
