// The Settings page: the schema's shown rows as switches and drop-downs, one card per section, with
// "Reset to defaults" and "Save settings".
import { $, el, messageOf, holdControls } from './dom.js';
import { setNotice, clearNotice, toast } from './notices.js';
import { markUnsaved } from './nav.js';
import { settingsStore, fetchSettings, loadedValue, saveWith, hasInstallFolder } from './settings_store.js';

let settingsVisit = 0;  // numbers the visits, so that only the newest load is drawn
let resetValues = null;  // the defaults of an unsaved "Reset to defaults", for this page only
let settingsUnsaved = false;

function setSettingsUnsaved(value) {
  settingsUnsaved = value;
  markUnsaved('settings', value);
}

// The value the page shows for a row: the reset's default while a reset is unsaved, else the saved value.
function shownValue(row) {
  return resetValues && Object.hasOwn(resetValues, row.key) ? resetValues[row.key] : loadedValue(row);
}

// Rows the page shows: not hidden, and neither key bindings (the Controls page) nor free text.
function shownSetting(row) {
  return !row.hidden && row.type !== 'key' && row.type !== 'text';
}

function settingControl(row, value, helpId) {
  let control;
  if (row.type === 'bool') {
    control = el('input', 'switch');
    control.type = 'checkbox';
    control.setAttribute('role', 'switch');
    control.checked = value === 'true';
  } else {
    control = el('select');
    let found = false;
    for (const [choice, label] of row.choices || []) {
      const option = new Option(label, choice);
      if (choice === value && !found) option.selected = found = true;
      control.append(option);
    }
    // A value set by hand that is none of the choices stays as it is until the player picks another.
    if (!found) {
      const option = new Option(value + ' (custom)', value);
      option.selected = true;
      control.append(option);
    }
  }
  control.id = 'setting-' + row.key;
  control.dataset.setting = row.key;
  if (helpId) control.setAttribute('aria-describedby', helpId);
  return control;
}

function settingRow(row) {
  const label = el('label', 'setting-label', row.label);
  label.htmlFor = 'setting-' + row.key;
  const text = el('div', 'setting-text', label);
  let helpId = '';
  if (row.help) {
    helpId = 'setting-' + row.key + '-help';
    const help = el('p', 'setting-help muted', row.help);
    help.id = helpId;
    text.append(help);
  }
  return el('div', 'setting-row', text, settingControl(row, shownValue(row), helpId));
}

// Draws every card from the loaded settings, in the schema's order of sections and rows.
function drawSettings() {
  const data = settingsStore.data;
  const sections = new Map();
  for (const row of (data && data.schema) || []) {
    if (!shownSetting(row)) continue;
    if (!sections.has(row.section)) sections.set(row.section, []);
    sections.get(row.section).push(row);
  }
  const cards = [];
  let n = 0;
  for (const [section, rows] of sections) {
    const title = el('h2', '', section);
    title.id = 'settings-section-' + n++;
    const card = el('section', 'card settings-card', title, ...rows.map(settingRow));
    card.setAttribute('aria-labelledby', title.id);
    cards.push(card);
  }
  $('settings-cards').replaceChildren(...cards);
  $('settings-save').disabled = $('settings-reset').disabled = !data;
}

export async function enterSettings() {
  const mine = ++settingsVisit;
  clearNotice('settings-notice');
  holdControls('settings-cards');
  const data = await fetchSettings();
  const installed = await hasInstallFolder();
  if (mine !== settingsVisit) return;
  if (data) settingsStore.data = data;
  resetValues = null;
  setSettingsUnsaved(false);
  drawSettings();
  if (!installed)
    setNotice('settings-notice', 'warning', 'Install the game first - settings are stored in the install folder.');
}

// This page's changes: a switch gives "true" or "false", a drop-down its value; after an unsaved reset every
// other schema name its default too (hidden settings and key bindings included).
function settingsToSave() {
  const out = { ...(resetValues || {}) };
  for (const row of settingsStore.data.schema) {
    const control = document.querySelector(`#settings-cards [data-setting="${row.key}"]`);
    if (control && control.type === 'checkbox') out[row.key] = control.checked ? 'true' : 'false';
    else if (control) out[row.key] = control.value;
  }
  return out;
}

// True when saved.
export async function pressSaveSettings() {
  if (!settingsStore.data) return false;
  try {
    await saveWith(settingsToSave());
  } catch (e) {
    setNotice('settings-notice', 'error', messageOf(e));
    return false;
  }
  resetValues = null;
  setSettingsUnsaved(false);
  setNotice('settings-notice', 'success', 'Saved. Changes apply the next time the game starts.');
  toast('Settings saved', 'success');
  return true;
}

export function settingsDirty() {
  return settingsUnsaved;
}

// Forgets the page's unsaved changes: the controls show the saved values again.
export function discardSettings() {
  resetValues = null;
  setSettingsUnsaved(false);
  clearNotice('settings-notice');
  drawSettings();
}

async function pressResetSettings() {
  if (!settingsStore.data) return;
  let defaults;
  try {
    defaults = await resetSettings();
  } catch (e) {
    setNotice('settings-notice', 'error', messageOf(e));
    return;
  }
  settingsVisit++;  // a load still on its way must not undo the reset
  resetValues = defaults;
  drawSettings();
  setSettingsUnsaved(true);
  setNotice('settings-notice', 'warning', 'Defaults restored - press Save to keep them.');
}

export function setUpSettings() {
  $('settings-save').addEventListener('click', pressSaveSettings);
  $('settings-reset').addEventListener('click', pressResetSettings);
  $('settings-cards').addEventListener('change', () => setSettingsUnsaved(true));
}
