// The Controls page: one row of keys per key setting, capturing a key, mouse button or wheel direction with
// "+", removing a key with a click (and undoing that), duplicates marked, "Reset to defaults" and "Save
// controls".
import { $, el, messageOf, holdControls } from './dom.js';
import { setNotice, clearNotice, toast } from './notices.js';
import { currentPage, markUnsaved } from './nav.js';
import { settingsStore, settingsOnce, loadedValue, saveWith, hasInstallFolder } from './settings_store.js';
import { keyNameOfCode, mouseButtonName, wheelName, isReservedKey, keyDisplayName, splitKeys } from './keys.js';

// The working list: for every key setting in schema order, its label, default and keys.
let bindings = [];
let capturing = null;        // the binding whose "+" waits for input, or null
let swallowMouse = false;    // the rest of a mouse press that capture took (mouseup, click, context menu)
const heldKeys = new Set();  // codes whose key press capture took, until they are let go
let pendingShift = null;     // the code of a Shift pressed during capture: it binds when let go alone
let controlsVisit = 0;
let controlsUnsaved = false;

function setControlsUnsaved(value) {
  controlsUnsaved = value;
  markUnsaved('controls', value);
}

// Whether a key is being captured now: the gamepad keeps still meanwhile.
export function capturingKey() {
  return capturing !== null && currentPage() === 'controls';
}

export function controlsDirty() {
  return controlsUnsaved;
}

// Menu keys act only in menus, so sharing a key with a game action is no conflict.
function countedForDuplicates(binding) {
  return !binding.key.startsWith('mrf_key_menu_');
}

// Keys bound to more than one action, in order of first appearance, each with the labels of its actions.
function duplicateKeys() {
  const actions = new Map();
  for (const b of bindings) {
    if (!countedForDuplicates(b)) continue;
    for (const k of new Set(b.keys)) actions.set(k, [...(actions.get(k) || []), b.label]);
  }
  return new Map([...actions].filter(([, labels]) => labels.length > 1));
}

// The warning beside a row: "Q is also bound to Switch weapon".
function duplicateNote(b, duplicates) {
  if (!countedForDuplicates(b)) return null;
  const lines = [];
  for (const k of b.keys) {
    const others = (duplicates.get(k) || []).filter(label => label !== b.label);
    if (others.length) lines.push(keyDisplayName(k) + ' is also bound to ' + others.join(', '));
  }
  return lines.length ? el('span', 'dup-note warn', lines.join('; ')) : null;
}

function addKeyLabel(b) {
  return b === capturing ? 'Press a key…' : '+';
}

function bindingRow(b, index, duplicates) {
  const labelId = 'binding-' + index;
  const label = el('span', 'binding-label', b.label);
  label.id = labelId;
  const keys = el('span', 'binding-keys');
  b.keys.forEach((k, i) => {
    const name = keyDisplayName(k);
    const button = el('button', 'key', name);
    button.type = 'button';
    button.setAttribute('aria-label', 'Remove ' + name + ' from ' + b.label);
    button.title = 'Click to remove';
    button.dataset.keyName = k;
    if (countedForDuplicates(b) && duplicates.has(k)) button.classList.add('dup');
    button.addEventListener('click', () => removeKey(b, i));
    keys.append(button);
  });
  const add = el('button', 'add-key', addKeyLabel(b));
  add.type = 'button';
  add.setAttribute('aria-label', (b === capturing ? 'Press a key for ' : 'Add a key to ') + b.label);
  add.setAttribute('aria-pressed', String(b === capturing));
  add.addEventListener('click', () => pressAddKey(b));
  keys.append(add);
  if (b === capturing)
    keys.append(el('span', 'capture-note muted', 'key, mouse button or wheel · Shift+Esc cancels'));
  const row = el('li', 'binding' + (b === capturing ? ' capturing' : ''), label, keys);
  const note = duplicateNote(b, duplicates);
  if (note) row.append(note);
  row.dataset.setting = b.key;
  row.setAttribute('aria-labelledby', labelId);
  return row;
}

// Redraws the rows and the hint; focus then goes to the given row's key at that place, or its "+".
function drawBindings(focus) {
  const duplicates = duplicateKeys();
  $('bindings').replaceChildren(...bindings.map((b, i) => bindingRow(b, i, duplicates)));
  $('controls-hint').textContent =
    duplicates.size ? 'Bound to more than one action: ' + [...duplicates.keys()].map(keyDisplayName).join(', ') : '';
  if (focus) {
    const row = $('bindings').children[bindings.indexOf(focus.binding)];
    const keys = row.querySelectorAll('button.key');
    (focus.index !== undefined && keys[Math.min(focus.index, keys.length - 1)] || row.querySelector('.add-key')).focus();
  }
}

// Removes a key; the notice offers to put it back.
function removeKey(b, index) {
  const [name] = b.keys.splice(index, 1);
  drawBindings({ binding: b, index });
  setControlsUnsaved(true);
  const undo = el('button', 'undo', 'Undo');
  undo.type = 'button';
  undo.addEventListener('click', () => {
    if (!bindings.includes(b)) return;
    if (!b.keys.includes(name)) b.keys.splice(Math.min(index, b.keys.length), 0, name);
    clearNotice('controls-notice');
    drawBindings({ binding: b, index });
  });
  setNotice('controls-notice', 'info', 'Removed ' + keyDisplayName(name) + ' from ' + b.label + '. ');
  $('controls-notice').querySelector('.msg').append(undo);
}

function pressAddKey(b) {
  capturing = capturing === b ? null : b;
  drawBindings({ binding: b });
}

function stopCapture() {
  if (!capturing) return;
  const b = capturing;
  capturing = null;
  drawBindings(currentPage() === 'controls' ? { binding: b } : undefined);
}

// A name from the capture: reserved keys are refused and capture goes on; a key outside the table is
// ignored; any other is added to the row (unless there already) and capture ends.
function offerKey(name) {
  if (!name) return;
  if (isReservedKey(name)) {
    toast(name + " is used by the port and can't be bound");
    return;
  }
  const b = capturing;
  if (!b.keys.includes(name)) {
    b.keys.push(name);
    setControlsUnsaved(true);
  }
  capturing = null;
  drawBindings({ binding: b });
}

// Capture only applies while the Controls page shows and no dialog is over it.
function captureApplies() {
  if (!capturing) return false;
  if (currentPage() !== 'controls' || document.querySelector('dialog[open]')) {
    stopCapture();
    return false;
  }
  return true;
}

function swallow(e) {
  e.preventDefault();
  e.stopImmediatePropagation();
}

// The page sees capture input before anything else (listeners on the window, capture phase).
function captureKeyDown(e) {
  swallowMouse = false;
  if (!captureApplies()) return;
  swallow(e);
  heldKeys.add(e.code);
  // A key already held when capture began (Shift, say) repeats; only new presses count.
  if (e.repeat) return;
  if (e.code === 'Escape' && (e.shiftKey || pendingShift)) {
    pendingShift = null;
    stopCapture();
    return;
  }
  // Shift may be the start of Shift with Escape: it binds only when let go with no other key pressed.
  if (e.code === 'ShiftLeft' || e.code === 'ShiftRight') {
    pendingShift = e.code;
    return;
  }
  pendingShift = null;
  offerKey(keyNameOfCode(e.code));
}

function captureKeyUp(e) {
  if (heldKeys.delete(e.code) || capturing) swallow(e);
  if (pendingShift !== e.code) return;
  pendingShift = null;
  if (captureApplies()) offerKey(keyNameOfCode(e.code));
}

function captureMouseDown(e) {
  swallowMouse = false;
  if (!captureApplies()) return;
  // The add buttons start, switch and stop capture themselves.
  if (e.target instanceof Element && e.target.closest('.add-key')) return;
  swallow(e);
  swallowMouse = true;
  offerKey(mouseButtonName(e.button));
}

function captureMouseRest(e) {
  if (swallowMouse || (e.type === 'contextmenu' && capturing)) swallow(e);
}

function captureWheel(e) {
  if (!captureApplies()) return;
  swallow(e);
  offerKey(wheelName(e.deltaY));
}

export async function enterControls() {
  const mine = ++controlsVisit;
  capturing = null;
  clearNotice('controls-notice');
  holdControls('bindings');
  const data = await settingsOnce();
  const installed = await hasInstallFolder();
  if (mine !== controlsVisit) return;
  loadBindings();
  $('controls-save').disabled = $('controls-reset').disabled = !data;
  if (!installed)
    setNotice('controls-notice', 'warning', 'Install the game first - controls are stored in the install folder.');
}

// The working list from the saved settings: every key setting in schema order, its label, default and keys.
function loadBindings() {
  const data = settingsStore.data;
  bindings = ((data && data.schema) || []).filter(row => row.type === 'key').map(row => ({
    key: row.key, label: row.label, default: row.default, keys: splitKeys(loadedValue(row)),
  }));
  setControlsUnsaved(false);
  drawBindings();
}

// Forgets the page's unsaved changes.
export function discardControls() {
  capturing = null;
  clearNotice('controls-notice');
  loadBindings();
}

function pressResetControls() {
  capturing = null;
  for (const b of bindings) b.keys = splitKeys(b.default);
  drawBindings();
  setControlsUnsaved(true);
  setNotice('controls-notice', 'warning', 'Defaults restored - press Save controls to keep them.');
}

// The saved settings with this page's key bindings; true when saved.
export async function pressSaveControls() {
  if (!settingsStore.data) return false;
  try {
    await saveWith(Object.fromEntries(bindings.map(b => [b.key, b.keys.join(',')])));
  } catch (e) {
    setNotice('controls-notice', 'error', messageOf(e));
    return false;
  }
  setControlsUnsaved(false);
  setNotice('controls-notice', 'success', 'Saved. Applies the next time the game starts.');
  toast('Controls saved', 'success');
  return true;
}

export function setUpControls() {
  $('controls-reset').addEventListener('click', pressResetControls);
  $('controls-save').addEventListener('click', pressSaveControls);
  const opts = { capture: true };
  window.addEventListener('keydown', captureKeyDown, opts);
  window.addEventListener('keyup', captureKeyUp, opts);
  window.addEventListener('mousedown', captureMouseDown, opts);
  for (const type of ['mouseup', 'click', 'auxclick', 'contextmenu'])
    window.addEventListener(type, captureMouseRest, opts);
  window.addEventListener('wheel', captureWheel, { capture: true, passive: false });
}
