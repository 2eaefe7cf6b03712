// The progress cards of the Install and Updates pages, filled by the launcher's onProgress reports.
import { $, setText } from './dom.js';
import { model } from './model.js';
import { setNotice, clearNotice, toast } from './notices.js';

// Shows the card of a page as the target of the job about to start; "Begin install" waits for its end.
export function showProgressCard(target) {
  model.target = target;
  setText(target + '-stage', 'Working');
  setText(target + '-detail', '');
  setPercent(target, 0);
  $(target + '-bar').classList.add('running');
  clearNotice(target + '-result');
  $(target + '-progress').hidden = false;
  $('begin-install').disabled = true;
}

export function hideProgressCard(target) {
  $(target + '-progress').hidden = true;
  $('begin-install').disabled = false;
}

function setPercent(target, percent) {
  const value = Math.min(100, Math.max(0, Number(percent) || 0));
  setText(target + '-percent', Math.floor(value) + '%');
  const bar = $(target + '-bar');
  bar.firstElementChild.style.width = value + '%';
  bar.setAttribute('aria-valuenow', String(Math.floor(value)));
}

export function progressReported(p) {
  const target = model.target;
  $(target + '-progress').hidden = false;
  setText(target + '-stage', p.stage || '');
  setText(target + '-detail', p.detail || '');
  setPercent(target, p.percent);
  if (!p.done) return;
  $(target + '-bar').classList.remove('running');
  $('begin-install').disabled = false;
  if (p.error) {
    setNotice(target + '-result', 'error', p.error);
    toast(p.error);
  } else {
    if (target === 'install')
      setNotice(target + '-result', 'success', { bold: 'Installed.' }, ' Head to Play to launch the game.');
    else
      setNotice(target + '-result', 'success', { bold: 'Update installed.' });
    toast(p.stage || '', 'success');
  }
}
