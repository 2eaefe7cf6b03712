// The settings object (schema and values) that the Settings and Controls pages share, and what both need
// to know about the install folder.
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
