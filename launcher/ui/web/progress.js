// The progress cards of the Install and Updates pages, filled by the launcher's onProgress reports, and the
// status strip's job text while a job runs.
import { $, setText } from './dom.js';
import { model } from './model.js';
import { setNotice, clearNotice, toast } from './notices.js';
import { currentPage } from './nav.js';
import { drawStatusText, drawJobButtons } from './draw.js';

const jobNames = { install: 'Install', updates: 'Update' };

// Pages whose job ends in a result of their own (Verify files) take the final report themselves.
const endHandlers = {};
export function onJobEnd(target, handle) {
  endHandlers[target] = handle;
}

// Shows the card of a page as the target of the job about to start, brings it into view, and disables the
// buttons that start a job until it ends.
export function showProgressCard(target, kind = 'update') {
  model.target = target;
  model.kind = kind;
  model.job = { target, percent: 0 };
  setText(target + '-stage', 'Working');
  setText(target + '-detail', '');
  setText(target + '-rate', '');
  setPercent(target, 0);
  $(target + '-bar').classList.add('running');
  clearNotice(target + '-result');
  const card = $(target + '-progress');
  card.hidden = false;
  const cancel = card.querySelector('.actions');
  if (cancel) cancel.hidden = false;
  card.scrollIntoView({ block: 'nearest' });
  drawJobButtons();
  drawStatusText();
}

// The call that should have started the job failed: the card goes away and the buttons come back.
export function hideProgressCard(target) {
  $(target + '-progress').hidden = true;
  model.job = null;
  drawJobButtons();
  drawStatusText();
}

function setPercent(target, percent) {
  const value = Math.min(100, Math.max(0, Number(percent) || 0));
  setText(target + '-percent', Math.floor(value) + '%');
  const bar = $(target + '-bar');
  bar.firstElementChild.style.width = value + '%';
  bar.setAttribute('aria-valuenow', String(Math.floor(value)));
  return value;
}

// "1.2 GB", "840 MB", "12 KB": decimal units, as file managers show sizes.
export function sizeText(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  if (n >= 1e9) return (n / 1e9).toFixed(1) + ' GB';
  if (n >= 1e6) return Math.round(n / 1e6) + ' MB';
  if (n >= 1e3) return Math.round(n / 1e3) + ' KB';
  return n + ' bytes';
}

// "45 s", "3 min 05 s", "1 h 02 min".
export function timeLeftText(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  if (s < 60) return s + ' s';
  if (s < 3600) return Math.floor(s / 60) + ' min ' + String(s % 60).padStart(2, '0') + ' s';
  return Math.floor(s / 3600) + ' h ' + String(Math.floor(s / 60) % 60).padStart(2, '0') + ' min';
}

// Bytes done of total, the rate and the time left, each only when the report has it.
export function rateText(p) {
  const parts = [];
  if (p.bytes_total > 0) parts.push(sizeText(p.bytes_done) + ' of ' + sizeText(p.bytes_total));
  if (p.rate > 0) parts.push(sizeText(p.rate) + '/s');
  if (p.seconds_left !== undefined && p.seconds_left !== null) parts.push(timeLeftText(p.seconds_left) + ' left');
  return parts.join(' · ');
}

// A desktop notice when the job ends while the player is in another window.
function notifyEnd(title, body) {
  if (document.hasFocus() || typeof notify !== 'function') return;
  notify(title, body).catch(() => {});
}

export function progressReported(p) {
  const target = model.target;
  const card = $(target + '-progress');
  card.hidden = false;
  setText(target + '-stage', p.stage || '');
  setText(target + '-detail', p.detail || '');
  setText(target + '-rate', p.done ? '' : rateText(p));
  const percent = setPercent(target, p.percent);
  if (!p.done) {
    model.job = { target, percent };
    drawStatusText();
    drawJobButtons();
    return;
  }
  model.job = null;
  drawStatusText();
  drawJobButtons();
  $(target + '-bar').classList.remove('running');
  const cancel = card.querySelector('.actions');
  if (cancel) cancel.hidden = true;
  if (endHandlers[target]) {
    endHandlers[target](p);
    return;
  }
  const job = target === 'updates' && model.kind === 'restore' ? 'Restore' : jobNames[target];
  if (p.cancelled) {
    setNotice(target + '-result', 'info', { bold: job + ' cancelled.' },
              target === 'install' ? ' Nothing was changed: the install location is as it was.'
                                   : ' The installed patch is as it was.');
    notifyEnd(job + ' cancelled', 'Marrowfall launcher');
  } else if (p.error) {
    setNotice(target + '-result', 'error', p.error);
    // The card shows the error; a toast only when the player is on another page.
    if (currentPage() !== target) toast(p.error);
    notifyEnd(p.stage || job + ' failed', p.error);
  } else {
    if (target === 'install')
      setNotice(target + '-result', 'success', { bold: 'Installed.' }, ' Head to Play to launch the game.');
    else if (job === 'Restore') {
      const r = model.restoring || {};
      setNotice(target + '-result', 'success', { bold: 'Restored v' + r.version + '.' },
                r.from ? ' v' + r.from + ' is kept in the backup, so you can go forward again without downloading.' : '');
      clearNotice('updates-notes');  // an unfinished restore, or an update check of another version
    } else {
      setNotice(target + '-result', 'success', { bold: 'Update installed.' });
      clearNotice('updates-notes');  // "Update available" no longer holds
    }
    toast(p.stage || '', 'success');
    notifyEnd(p.stage || job + ' complete',
              target === 'install' ? 'Marrowfall is ready to play.'
                : job === 'Restore' ? 'The previous port patch is back.' : 'The new port patch is installed.');
  }
}
