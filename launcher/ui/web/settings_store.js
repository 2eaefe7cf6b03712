// The settings object (schema and values) that the Settings and Controls pages share, and what both need
// to know about the install folder. Its values are the saved ones only: each page keeps its unsaved edits
// to itself, so a page's save writes the saved values plus its own changes, never another page's edits.
import { messageOf } from './dom.js';
import { model } from './model.js';
import { toast } from './notices.js';

export const settingsStore = { data: null };

// Fetches the settings; null after an error, which shows as a toast.
export async function fetchSettings() {
  try {
    return await getSettings();
  } catch (e) {
    toast(messageOf(e));
    return null;
  }
}

// The settings as loaded by any page, fetched only when no page has loaded them yet.
export async function settingsOnce() {
  if (!settingsStore.data) {
    const data = await fetchSettings();
    if (!settingsStore.data) settingsStore.data = data;
  }
  return settingsStore.data;
}

// A setting's current value: the loaded one, else the schema's default.
export function loadedValue(row) {
  const values = (settingsStore.data && settingsStore.data.values) || {};
  return Object.hasOwn(values, row.key) ? values[row.key] : row.default;
}

// Every schema name with its saved value (or default), changed by the page's own edits, then saved; on
// success the written values become the saved ones. Rejects with the launcher's message.
export async function saveWith(edits) {
  const data = settingsStore.data;
  const values = { ...data.values };
  for (const row of data.schema) values[row.key] = loadedValue(row);
  Object.assign(values, edits);
  await saveSettings(values);
  data.values = values;
}

// Whether an install folder is set; asks the launcher when no state has arrived yet.
export async function hasInstallFolder() {
  let s = model.state;
  if (!s) {
    try {
      s = await getState();
    } catch (e) {
      return false;
    }
  }
  return !!(s && s.install_dir);
}
