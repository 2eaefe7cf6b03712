// Notices (one message inside a card) and toasts (pop-up messages at the bottom right).
import { $, el } from './dom.js';

const icons = { success: '✓', warning: '!', error: '!' };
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

export function toast(message, kind = 'error') {
  const t = el('div', 'toast ' + kind, message);
  t.dataset.kind = kind;
  $('toasts').append(t);
  setTimeout(() => t.remove(), TOAST_MS);
}
