// The Play page's "Verify files" and "Repair files": the launcher reads every game and patch file and
// compares them with the records of the install; the card shows the progress, then what is missing,
// changed or extra, and Repair puts back what is damaged. An install made before records were kept, or
// whose disc image or patch package has gone, asks for it once.
import { $, el, messageOf } from './dom.js';
import { model, jobRunning } from './model.js';
import { setNotice, clearNotice, toast } from './notices.js';
import { showProgressCard, hideProgressCard, onJobEnd, sizeText } from './progress.js';
import { drawGameValue } from './draw.js';

const kShownFiles = 50;  // a longer list ends with "and N more"

// The job the card runs: 'verify' or 'repair'.
let running = 'verify';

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

// Which of the "choose again" buttons an error asks for.
function askFor(error) {
  $('verify-source').hidden = !/choose (the disc image or game folder|it again)/.test(error);
  $('verify-package').hidden = !/choose the package/.test(error);
}

function hideActions() {
  $('verify-repair').hidden = true;
  $('verify-source').hidden = true;
  $('verify-package').hidden = true;
}

function extraText(r) {
  const extras = (r.extra || []).length;
  if (extras === 1)
    return ' 1 extra file in the game folder (the game\'s own, or left by something else) is listed and left as it is.';
  if (extras > 1)
    return ' ' + extras + ' extra files in the game folder (the game\'s own, or left by something else) are listed ' +
      'and left as they are.';
  return '';
}

function setDamaged(damaged) {
  model.verifyDamaged = damaged;
  if (model.state) drawGameValue(model.state);
}

// A result kept by the launcher: the last verification's, or the one that just ended.
export function drawVerifyResult(r) {
  hideActions();
  setDamaged(!!r && !r.intact);
  if (!r) {
    clearNotice('verify-result');
    $('verify-list').hidden = true;
    return;
  }
  const when = whenText(r.checked);
  const made = r.record_made ? ' The record of the game files was made from your disc image or folder.' : '';
  if (r.intact) {
    setNotice('verify-result', 'success', { bold: 'All ' + plural(r.files, 'file is', 'files are') + ' intact.' },
              ' ' + sizeText(r.bytes) + ' checked' + (when ? ' on ' + when : '') + '.' + made + extraText(r));
  } else {
    const damage = [];
    if (r.missing.length) damage.push(r.missing.length + ' missing');
    if (r.changed.length) damage.push(r.changed.length + ' changed');
    setNotice('verify-result', 'error', { bold: 'Damaged: ' + damage.join(', ') + ' of ' + r.files + ' files.' },
              ' Repair puts back only these, from your disc image and the patch\'s package.' +
              (when ? ' Checked on ' + when + '.' : '') + made + extraText(r));
    $('verify-repair').hidden = false;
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

async function start(job, call) {
  if (jobRunning()) return;
  running = job;
  clearNotice('verify-result');
  $('verify-list').hidden = true;
  hideActions();
  showProgressCard('verify');
  try {
    await call();
  } catch (e) {
    hideProgressCard('verify');
    setNotice('verify-result', 'error', messageOf(e));
  }
}

// The disc image, game folder or package the player picks: the job that asked for it runs again with it.
async function retryWith(pick, asSource) {
  try {
    const path = await pick();
    if (!path) return;
    if (running === 'verify') start('verify', () => verifyFiles(path));
    else start('repair', () => (asSource ? repairFiles(path, '') : repairFiles('', path)));
  } catch (e) {
    setNotice('verify-result', 'error', messageOf(e));
  }
}

function jobEnded(p) {
  $('verify-progress').hidden = true;
  const job = running === 'verify' ? 'Verify' : 'Repair';
  if (p.cancelled) {
    setNotice('verify-result', 'info', { bold: job + ' cancelled.' },
              running === 'verify' ? ' Nothing was changed.' : ' The files put back so far stay; Repair again to finish.');
    $('verify-repair').hidden = running === 'verify';
    return;
  }
  if (p.error) {
    setNotice('verify-result', 'error', p.error);
    askFor(p.error);
    return;
  }
  if (running === 'verify') {
    showLast().then(() => toast('Verify complete', 'success'));
    return;
  }
  setDamaged(false);
  setNotice('verify-result', 'success', { bold: 'Repaired.' },
            ' The damaged files are put back and checked against the install\'s records.');
  $('verify-list').hidden = true;
  toast('Repair complete', 'success');
}

// The result shown belongs to the configured install, which may have changed since.
export function enterPlay() {
  if (!(model.job && model.job.target === 'verify')) showLast();
}

export function setUpVerify() {
  onJobEnd('verify', jobEnded);
  $('verify-files').addEventListener('click', () => start('verify', () => verifyFiles('')));
  $('repair-files').addEventListener('click', () => start('repair', () => repairFiles('', '')));
  $('verify-cancel').addEventListener('click', () => cancelJob().catch(() => {}));
  $('verify-pick-image').addEventListener('click', () => retryWith(() => pickISO(), true));
  $('verify-pick-folder').addEventListener('click', () => retryWith(() => pickGameFolder(), true));
  $('repair-pick-package').addEventListener('click', () => retryWith(() => pickPatchFile(), false));
  showLast();
}
