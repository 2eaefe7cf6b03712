// Notices (one message inside a card) and toasts (pop-up messages above the status strip).
import { $, el } from './dom.js';

const icons = { success: '✓', info: 'i', warning: '!', error: '!' };
const TOAST_MS = 5200;

// Parts are strings or { bold: text }. An empty message clears the area.
export function setNotice(areaId, kind, ...parts) {
  const area = $(areaId);
  area.replaceChildren();
  if (parts.every(p => (typeof p === 'string' ? p : p.bold) === '')) return;
  const msg = el('span', 'msg');
  for (const p of parts) msg.append(typeof p === 'string' ? p : el('strong', '', p.bold));
  const notice = el('div', 'notice ' + kind, el('span', 'icon', icons[kind]), msg);
  notice.dataset.kind = kind;
  area.append(notice);
}

export function clearNotice(areaId) {
  $(areaId).replaceChildren();
}

// Success and information toasts leave after a few seconds; an error stays until the player dismisses it.
// The toasts sit in a band of their own between the page and the status strip, so they never cover a form.
export function toast(message, kind = 'error') {
  const t = el('div', 'toast ' + kind, el('span', 'toast-text', message));
  t.dataset.kind = kind;
  if (kind === 'error') {
    t.setAttribute('role', 'alert');
    const close = el('button', 'toast-close', '×');
    close.type = 'button';
    close.setAttribute('aria-label', 'Dismiss');
    close.addEventListener('click', () => t.remove());
    t.append(close);
  } else {
    setTimeout(() => t.remove(), TOAST_MS);
  }
  $('toasts').append(t);
}

// Asks the player in a modal dialog. choices are [value, label] pairs, the last one the primary button;
// resolves with the chosen value, or with cancelValue when the dialog is closed with Escape.
export function ask(title, body, choices, cancelValue) {
  const dialog = $('ask-dialog');
  $('ask-title').textContent = title;
  $('ask-body').textContent = body;
  return new Promise(resolve => {
    const buttons = choices.map(([value, label], i) => {
      const button = el('button', i === choices.length - 1 ? 'primary' : '', label);
      button.type = 'button';
      button.addEventListener('click', () => {
        dialog.close();
        resolve(value);
      });
      return button;
    });
    $('ask-actions').replaceChildren(...buttons);
    dialog.addEventListener('cancel', () => resolve(cancelValue), { once: true });
    dialog.showModal();
    buttons.at(-1).focus();
  });
}
